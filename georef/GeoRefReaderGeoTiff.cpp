// The GeoTIFF half of CGeoRefReader: every query opens the file, answers
// and closes it again, so nothing is cached between calls.
#include <geo_normalize.h>
#include <geotiff.h>
#include <geovalues.h>
#include <proj.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "GeoRefReader.h"
#include "LibraryMessages.h"
#include "RegularFile.h"

namespace {

void GeoTiffMessage(GTIF*, int nLevel, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  GeorefLibraryMessage(nLevel == LIBGEOTIFF_WARNING ? "libgeotiff warning" : "libgeotiff error", nullptr, szFormat,
                       args);
  va_end(args);
}

void ProjMessage(void*, int, const char* szMessage) {
  if (GeorefLibraryMessagesVerbose()) std::fprintf(stderr, "PROJ: %s\n", szMessage);
}

// One open GeoTIFF: the TIFF handle, its key parser, its pixel size and, when
// it has keys, the normalised definition. Closing order is the key parser
// first, then the TIFF.
class CGeoTiffFile {
 public:
  explicit CGeoTiffFile(const char* szPath) {
    // Opening a named pipe would wait for a writer.
    if (!szPath || !NotRegularFileReason(szPath).empty()) return;
    m_pTiff = XTIFFOpen(szPath, "r");
    if (!m_pTiff) return;
    // libgeotiff asks PROJ to name codes while it normalises the keys; PROJ
    // would print its own complaints about unknown codes.
    m_pProj = proj_context_create();
    if (m_pProj) proj_log_func(m_pProj, nullptr, ProjMessage);
    m_pGtif = GTIFNewEx(m_pTiff, GeoTiffMessage, nullptr);
    if (!m_pGtif) return;
    if (m_pProj) GTIFAttachPROJContext(m_pGtif, m_pProj);
    TIFFGetField(m_pTiff, TIFFTAG_IMAGEWIDTH, &m_nWidth);
    TIFFGetField(m_pTiff, TIFFTAG_IMAGELENGTH, &m_nHeight);
    m_pDefn = GTIFAllocDefn();
    m_bHasDefn = m_pDefn && GTIFGetDefn(m_pGtif, m_pDefn);
    // A pixel-is-point tie point names the centre of a pixel; GDAL, and
    // every tool that follows it, puts the outer corner half a pixel up and
    // to the left of it.
    unsigned short nRasterType = RasterPixelIsArea;
    if (GTIFKeyGet(m_pGtif, GTRasterTypeGeoKey, &nRasterType, 0, 1) == 1 && nRasterType == RasterPixelIsPoint)
      m_dPixelShift = -0.5;
  }

  ~CGeoTiffFile() {
    if (m_pDefn) GTIFFreeDefn(m_pDefn);
    if (m_pGtif) GTIFFree(m_pGtif);
    if (m_pTiff) XTIFFClose(m_pTiff);
    if (m_pProj) proj_context_destroy(m_pProj);
  }

  CGeoTiffFile(const CGeoTiffFile&) = delete;
  CGeoTiffFile& operator=(const CGeoTiffFile&) = delete;

  // The TIFF and its key parser opened: the pixel size is known.
  bool IsOpen() const { return m_pGtif != nullptr; }
  bool HasDefn() const { return m_bHasDefn; }
  const GTIFDefn& Defn() const { return *m_pDefn; }
  uint32_t Width() const { return m_nWidth; }
  uint32_t Height() const { return m_nHeight; }
  GTIF* Gtif() { return m_pGtif; }

  bool ToMap(double dImageX, double dImageY, double& dMapX, double& dMapY) {
    dMapX = dImageX + m_dPixelShift;
    dMapY = dImageY + m_dPixelShift;
    return GTIFImageToPCS(m_pGtif, &dMapX, &dMapY) != 0;
  }
  bool TopLeft(double& dX, double& dY) { return ToMap(0.0, 0.0, dX, dY); }
  bool BottomRight(double& dX, double& dY) { return ToMap(m_nWidth, m_nHeight, dX, dY); }

  // True when moving along an image row changes map Y, or down a column
  // changes map X: the axes are rotated or sheared.
  bool IsRotated() {
    double dX0 = 0.0, dY0 = 0.0, dRightX = 0.0, dRightY = 0.0, dDownX = 0.0, dDownY = 0.0;
    if (!ToMap(0.0, 0.0, dX0, dY0) || !ToMap(m_nWidth, 0.0, dRightX, dRightY) ||
        !ToMap(0.0, m_nHeight, dDownX, dDownY))
      return false;
    // Rounding in the transformation is no rotation: a millionth of a pixel is.
    const double dTolerance = 1e-6 * std::max(std::fabs(dRightX - dX0), std::fabs(dDownY - dY0)) /
                              std::max<double>(1.0, std::max(m_nWidth, m_nHeight));
    return std::fabs(dRightY - dY0) > dTolerance || std::fabs(dDownX - dX0) > dTolerance;
  }

  bool IsGeographic() const { return m_pDefn->Model == ModelTypeGeographic; }
  bool ModelTypeDeclared() const { return m_pDefn->Model < KvUserDefined; }

 private:
  CQuietTiffMessages m_quiet;  // first in, last out: covers opening and closing
  TIFF* m_pTiff = nullptr;
  PJ_CONTEXT* m_pProj = nullptr;
  GTIF* m_pGtif = nullptr;
  GTIFDefn* m_pDefn = nullptr;
  bool m_bHasDefn = false;
  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  double m_dPixelShift = 0.0;
};

int32_t UnitCodeOf(int nLinearUnit) {
  switch (nLinearUnit) {
    case Linear_Meter:
      return 1;
    case Angular_Degree:
      return 2;
    case Linear_Foot:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

std::string RotatedTileMessage(const std::string& strTilePath) {
  return "the georeferencing of " + strTilePath +
         " is rotated or sheared; the output holds no rotation, so this tile cannot place the mosaic";
}

int CGeoRefReader::CheckGeoTiff(const char* szPath) {
  CGeoTiffFile geoTiff(szPath);
  if (!geoTiff.IsOpen()) return 0;
  // A tie point or transformation without any keys (GDAL writes such files
  // for rasters without a coordinate system) still places the tile.
  int nResult = 0;
  double dX = 0.0;
  double dY = 0.0;
  if (geoTiff.TopLeft(dX, dY) && geoTiff.BottomRight(dX, dY)) nResult |= GEOTIFF_CORNERS_CONVERT;
  if (geoTiff.HasDefn() && geoTiff.ModelTypeDeclared()) nResult |= GEOTIFF_HAS_MODEL_TYPE;
  return nResult;
}

int CGeoRefReader::GetGeoTiffExtents(const char* szPath, double& dOriginX, double& dOriginY, double& dExtentX,
                                     double& dExtentY, uint32_t& nWidth, uint32_t& nHeight) {
  CGeoTiffFile geoTiff(szPath);
  if (!geoTiff.IsOpen()) return 0;
  nWidth = geoTiff.Width();
  nHeight = geoTiff.Height();

  double dX = 0.0;
  double dY = 0.0;
  if (!geoTiff.TopLeft(dX, dY)) return GEOTIFF_EXTENTS_FAILED;
  if (geoTiff.IsRotated()) return GEOTIFF_EXTENTS_ROTATED;
  dOriginX = dX;
  dOriginY = dY;
  if (!geoTiff.BottomRight(dX, dY)) return GEOTIFF_EXTENTS_FAILED;
  dExtentX = dX - dOriginX;
  dExtentY = dY - dOriginY;
  return GEOTIFF_EXTENTS_READ;
}

int CGeoRefReader::DescribeGeoTiff(const char* szPath, std::string& strListing, int32_t& nPCSCode,
                                   int32_t& nYDirection, int32_t& nUnitCode) {
  CGeoTiffFile geoTiff(szPath);
  if (!geoTiff.HasDefn()) return 0;
  if (!geoTiff.ModelTypeDeclared()) return 1;

  // A geographic file declares no projected system; its geographic one
  // names it.
  const GTIFDefn& defn = geoTiff.Defn();
  const bool bGeographic = geoTiff.IsGeographic() && defn.GCS > 0 && defn.GCS < KvUserDefined;
  nPCSCode = bGeographic ? static_cast<int16_t>(defn.GCS) : static_cast<int16_t>(defn.PCS);
  GTIFPrint(geoTiff.Gtif(), AppendPrintText, &strListing);
  if (geoTiff.IsGeographic())
    nUnitCode = std::fabs(defn.UOMAngleInDegrees - 1.0) < 1e-12 ? UnitCodeOf(Angular_Degree) : UnitCodeOf(KvUserDefined);
  else
    nUnitCode = UnitCodeOf(defn.UOMLength);

  double dTopX = 0.0;
  double dTopY = 0.0;
  double dBottomX = 0.0;
  double dBottomY = 0.0;
  if (geoTiff.TopLeft(dTopX, dTopY) && geoTiff.BottomRight(dBottomX, dBottomY))
    nYDirection = dBottomY >= dTopY ? 1 : -1;
  return 2;
}

int CGeoRefReader::AppendPrintText(char* szPiece, void* pTarget) {
  auto* pText = static_cast<std::string*>(pTarget);
  if (szPiece) pText->append(szPiece);
  // The listing is shown in a multi-line text control, which wants CR LF.
  if (!pText->empty() && pText->back() == '\n') {
    pText->back() = '\r';
    pText->push_back('\n');
  }
  return 1;
}
