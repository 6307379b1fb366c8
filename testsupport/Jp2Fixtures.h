// Small JPEG 2000 tiles for tests, written through the codec layer itself,
// so that every reader of tiles can be tested against real files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NCSFile.h"

using CRgb = std::array<uint8_t, 3>;

// What the tile holds and how it is georeferenced. The defaults make a
// 16 x 16 lossless, ungeoreferenced ("RAW") tile of Jp2GradientPixel.
class CJp2TileSpec {
 public:
  uint32_t m_nWidth = 16;
  uint32_t m_nHeight = 16;
  // Pixel (x, y) -> red, green, blue. Used when m_pixels is empty; when both
  // are empty the tile holds Jp2GradientPixel.
  std::function<CRgb(uint32_t nX, uint32_t nY)> m_fnPixel;
  // Or the pixels themselves: width x height x 3 bytes, row by row, RGB.
  std::vector<uint8_t> m_pixels;
  double m_dOriginX = 0.0;  // top-left corner of the top-left cell
  double m_dOriginY = 0.0;
  double m_dCellIncrementX = 1.0;
  double m_dCellIncrementY = -1.0;  // negative: north up
  std::string m_strProjection = "RAW";  // e.g. "UTM zone 32N", "GEOGRAPHIC"
  std::string m_strDatum = "RAW";      // e.g. "WGS 84", "ETRS89"
  int32_t m_nUnits = ECW_CELL_UNITS_METERS;
  uint16_t m_nCompressionRate = 1;  // 1 = lossless: pixels read back exactly
};

// The default pattern: red = x, green = y, blue = x + y (all mod 256).
CRgb Jp2GradientPixel(uint32_t nX, uint32_t nY);

// Writes the tile to strPath (JPEG 2000 content whatever the extension).
// Returns the codec layer's error (0 on success).
CNCSError WriteJp2Tile(const std::string& strPath, const CJp2TileSpec& fixture);
