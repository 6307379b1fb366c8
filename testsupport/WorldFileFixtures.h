// World files beside raster tiles, for tests that read georeferencing back.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The six values of a world file, in file order. The centre is that of the
// upper-left pixel; pixel height is negative for the usual north-up tile.
class CWorldFileValues {
 public:
  double m_dPixelWidth = 1.0;
  double m_dRotationY = 0.0;
  double m_dRotationX = 0.0;
  double m_dPixelHeight = -1.0;
  double m_dCentreX = 0.0;
  double m_dCentreY = 0.0;
};

// The values for a tile whose outer top-left corner is (dLeft, dTop).
CWorldFileValues WorldFileForCorner(double dLeft, double dTop, double dPixelWidth, double dPixelHeight);

// Writes the values one per line, LF line ends, in the classic number format.
bool WriteWorldFile(const std::string& strPath, const CWorldFileValues& values, std::string* pError = nullptr);
// Writes the bytes exactly as given (for malformed or unusual files).
bool WriteWorldFileText(const std::string& strPath, const std::string& strText, std::string* pError = nullptr);

// A raster tile of nWidth x nHeight through Magick++ (the format follows the
// extension: .png, .jpg, ...; red = x, green = y, blue = 128) with a world
// file beside it named strWorldFileSuffix replacing the tile's extension
// (".pgw", ".jgw", ".wld", ...).
bool WriteWorldFileTile(const std::string& strTilePath, uint32_t nWidth, uint32_t nHeight,
                        const CWorldFileValues& values, const std::string& strWorldFileSuffix,
                        std::string* pError = nullptr);

}  // namespace testsupport
