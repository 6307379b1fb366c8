/*
 * Writes world files, either from six values or as raw text, and raster tiles with a world file
 * beside them. WriteWorldFileTile builds an RGB gradient, writes it through Magick++, derives the
 * sidecar path and passes it to WriteWorldFile, which formats the values and hands the text to
 * WriteWorldFileText. Failures return false and, when pError is given, store a reason there.
 */
#include "WorldFileFixtures.h"

#include <Magick++.h>

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

bool Fail(std::string* pError, const std::string& strWhy) {
  if (pError) *pError = strWhy;
  return false;
}

}  // namespace

CWorldFileValues WorldFileForCorner(double dLeft, double dTop, double dPixelWidth, double dPixelHeight) {
  CWorldFileValues values;
  values.m_dPixelWidth = dPixelWidth;
  values.m_dPixelHeight = dPixelHeight;
  // A world file holds the centre of the upper-left pixel: with dLeft 100, dTop 200 and pixel size
  // 2 by -2, the centre is (101, 199).
  values.m_dCentreX = dLeft + dPixelWidth * 0.5;
  values.m_dCentreY = dTop + dPixelHeight * 0.5;
  return values;
}

bool WriteWorldFileText(const std::string& strPath, const std::string& strText, std::string* pError) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out.write(strText.data(), static_cast<std::streamsize>(strText.size()));
  out.close();
  // The stream state after close also reflects a failed open or a failed flush, not only a failed
  // write.
  return out ? true : Fail(pError, "cannot write world file " + strPath);
}

bool WriteWorldFile(const std::string& strPath, const CWorldFileValues& values, std::string* pError) {
  // Tests run under foreign locales on purpose; the file must not follow them.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  // 17 significant digits let every double read back as the same value.
  text.precision(17);
  for (double d : {values.m_dPixelWidth, values.m_dRotationY, values.m_dRotationX, values.m_dPixelHeight, values.m_dCentreX,
                   values.m_dCentreY})
    text << d << '\n';
  return WriteWorldFileText(strPath, text.str(), pError);
}

bool WriteWorldFileTile(const std::string& strTilePath, uint32_t nWidth, uint32_t nHeight,
                        const CWorldFileValues& values, const std::string& strWorldFileSuffix, std::string* pError) {
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  for (uint32_t y = 0; y < nHeight; ++y)
    for (uint32_t x = 0; x < nWidth; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * nWidth + x) * 3];
      // Red and green repeat every 256 pixels in tiles wider or taller than that.
      p[0] = static_cast<uint8_t>(x & 0xFF);
      p[1] = static_cast<uint8_t>(y & 0xFF);
      p[2] = 128;
    }
  try {
    Magick::Image image(nWidth, nHeight, "RGB", Magick::CharPixel, pixels.data());
    image.quality(95);
    image.write(strTilePath);
  } catch (const Magick::Exception& e) {
    return Fail(pError, "cannot write tile " + strTilePath + ": " + e.what());
  }
  // The extension is cut only when the last dot follows the last slash, so "dir.v1/tile" with
  // ".pgw" becomes "dir.v1/tile.pgw".
  size_t nDot = strTilePath.find_last_of('.');
  size_t nSlash = strTilePath.find_last_of('/');
  std::string strBase =
      (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash)) ? strTilePath
                                                                                    : strTilePath.substr(0, nDot);
  return WriteWorldFile(strBase + strWorldFileSuffix, values, pError);
}

}  // namespace testsupport
