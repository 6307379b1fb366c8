// World-file and GeoTIFF georeferencing of one tile file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Map-coordinate bounds of a tile from its world file, at full precision.
struct WorldFileBounds {
  double left;
  double top;
  double right;
  double bottom;
};

// Bits of CheckGeoTiff's result.
enum GeoTiffCheck : int {
  GEOTIFF_CORNERS_CONVERT = 1,  // both image corners convert to map coordinates
  GEOTIFF_HAS_MODEL_TYPE = 2,   // a model type is declared
};

// Results of GetGeoTiffExtents.
enum GeoTiffExtents : int {
  GEOTIFF_EXTENTS_FAILED = 0,
  GEOTIFF_EXTENTS_READ = 1,
  // The image axes are rotated or sheared against the map axes: an origin
  // and two extents cannot place it, so none are written.
  GEOTIFF_EXTENTS_ROTATED = 2,
};

// What a tile whose georeferencing is rotated or sheared is told with.
std::string RotatedTileMessage(const std::string& strTilePath);

class CGeoRefReader {
 public:
  CGeoRefReader() = default;
  virtual ~CGeoRefReader();

  // --- World files ---
  // The candidate world-file names for a tile, in the order they are tried.
  static std::vector<std::string> WorldFileCandidates(const std::string& strTilePath);
  // Reads the first candidate that opens into text; true if one was found.
  bool LoadWorldFile(const char* szTilePath);
  // The same search without reading; text is left empty.
  bool WorldFileExists(const char* szTilePath);
  bool HasText() const { return !text.empty(); }
  // Parses text into the bounds of a width x height tile; always true.
  bool GetWorldFileBounds(WorldFileBounds& bounds, int32_t nWidth, int32_t nHeight);
  // True when the text read last has rotation or shear terms other than 0.
  bool IsWorldFileRotated() const;
  // Origin and extents of a tile from its world file (extent Y positive when
  // map Y falls downward). False with no output when no world file is found;
  // true without output for an empty one; extents 0 when the tile's pixel
  // size cannot be read.
  bool GetWorldFileGeoref(const char* szTilePath, double& dOriginX, double& dOriginY, double& dExtentX,
                          double& dExtentY);

  // --- GeoTIFF keys ---
  // Bit set of GeoTiffCheck; 0 when the file is no usable GeoTIFF.
  int CheckGeoTiff(const char* szPath);
  // Outer top-left corner, signed extents and pixel size, placed as GDAL
  // places the file (a pixel-is-point tie point names a pixel centre); a
  // GeoTiffExtents value. Width and height are written whenever the TIFF opens.
  int GetGeoTiffExtents(const char* szPath, double& dOriginX, double& dOriginY, double& dExtentX, double& dExtentY,
                        uint32_t& nWidth, uint32_t& nHeight);
  // EPSG code of the coordinate system (the projected system's, or the
  // geographic one's when no projection is declared; 32767 when user
  // defined), Y direction (+1 map Y grows downward, -1 falls) and unit code;
  // appends libgeotiff's key listing (CR LF lines) to strListing.
  // 0: no GeoTIFF; 1: no model type, nothing written; 2: described.
  int DescribeGeoTiff(const char* szPath, std::string& strListing, int32_t& nPCSCode, int32_t& nYDirection,
                      int32_t& nUnitCode);
  // GTIFPrint callback: appends piece to the std::string at target, turning
  // a final LF into CR LF. Returns 1.
  static int AppendPrintText(char* szPiece, void* pTarget);

 private:
  std::string text;       // the whole content of the world file found last
  FILE* file = nullptr;   // candidate being read; closed before every return
};
