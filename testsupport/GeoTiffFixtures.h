// Small GeoTIFF tiles with chosen keys, written through libtiff and
// libgeotiff, for tests that read georeferencing back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Everything a fixture tile may carry. Unset optionals are simply not
// written, so a test can build a file that lacks exactly one key.
class CGeoTiffSpec {
 public:
  uint32_t m_nWidth = 100;
  uint32_t m_nHeight = 50;

  // false: a plain TIFF without any GeoTIFF tag or key.
  bool m_bGeoKeys = true;
  std::optional<int> m_nModelType;    // GTModelTypeGeoKey: 1 projected, 2 geographic, 32767 user defined
  std::optional<int> m_nPCSCode;      // ProjectedCSTypeGeoKey (EPSG code, 32767 user defined)
  std::optional<int> m_nGCSCode;      // GeographicTypeGeoKey (EPSG code)
  std::optional<int> m_nLinearUnits;  // ProjLinearUnitsGeoKey: 9001 metre, 9002 foot, ...
  std::optional<int> m_nRasterType = 1;  // GTRasterTypeGeoKey: 1 pixel is area, 2 pixel is point

  // Tie point of image point (0, 0) and the pixel scale, as the tags store
  // them: a positive scale Y means that map Y falls downward (north up).
  std::optional<std::array<double, 2>> m_tiePoint;
  std::optional<std::array<double, 2>> m_pixelScale;

  // RGB of pixel (x, y); the default is a pattern that shows misplaced
  // pixels: red = x, green = y (both modulo 256), blue = 128.
  std::function<std::array<uint8_t, 3>(uint32_t nX, uint32_t nY)> m_fnPixel;
};

// A north-up projected tile: outer top-left corner (dOriginX, dOriginY),
// square pixels of dPixelSize metres, EPSG:nPCSCode (default UTM zone 11N
// on WGS 84), linear units metres.
CGeoTiffSpec NorthUpGeoTiff(uint32_t nWidth, uint32_t nHeight, double dOriginX, double dOriginY, double dPixelSize,
                           int nPCSCode = 32611);

// Writes the tile (8-bit RGB, uncompressed). Returns false and says why in
// *pError when the file cannot be written.
bool WriteGeoTiff(const std::string& strPath, const CGeoTiffSpec& fixture, std::string* pError = nullptr);

}  // namespace testsupport
