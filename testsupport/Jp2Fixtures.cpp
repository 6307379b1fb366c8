/*
 * Writes small JPEG 2000 tiles for tests by running the codec layer's own writer. WriteJp2Tile
 * checks the pixel buffer size and fills a three-band 8-bit sRGB file description from the spec.
 * It then calls SetFileInfo, Open and Write in that order, stops at the first failure, and always
 * calls Close. During Write, the codec pulls each line from CJp2TileWriter, which splits the
 * pixels into one array per band.
 */
#include "Jp2Fixtures.h"

#include <cstring>

namespace {

// Feeds the fixture's pixels to the codec layer's writer line by line.
class CJp2TileWriter : public CNCSFile {
 public:
  explicit CJp2TileWriter(const CJp2TileSpec& fixture) : m_spec(fixture) {}

 protected:
  CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray) override {
    for (uint32_t x = 0; x < m_spec.m_nWidth; ++x) {
      CRgb rgb = PixelAt(x, nNextLine);
      for (int b = 0; b < 3; ++b) static_cast<uint8_t*>(ppInputArray[b])[x] = rgb[b];
    }
    return CNCSError();
  }

 private:
  // Explicit bytes take precedence over the callback, and the callback over the gradient; with
  // width 16, pixel (2, 1) starts at byte (1 x 16 + 2) x 3 = 54.
  CRgb PixelAt(uint32_t nX, uint32_t nY) const {
    if (!m_spec.m_pixels.empty()) {
      const uint8_t* p = &m_spec.m_pixels[(static_cast<size_t>(nY) * m_spec.m_nWidth + nX) * 3];
      return {p[0], p[1], p[2]};
    }
    if (m_spec.m_fnPixel) return m_spec.m_fnPixel(nX, nY);
    return Jp2GradientPixel(nX, nY);
  }

  // Held as a reference, so the spec must outlive the writer, as it does inside WriteJp2Tile.
  const CJp2TileSpec& m_spec;
};

}  // namespace

CRgb Jp2GradientPixel(uint32_t nX, uint32_t nY) {
  // Each channel is cut to its low byte, so x = 300 gives red 44.
  return {static_cast<uint8_t>(nX), static_cast<uint8_t>(nY), static_cast<uint8_t>(nX + nY)};
}

CNCSError WriteJp2Tile(const std::string& strPath, const CJp2TileSpec& fixture) {
  if (!fixture.m_pixels.empty() &&
      fixture.m_pixels.size() != static_cast<size_t>(fixture.m_nWidth) * fixture.m_nHeight * 3)
    return CNCSError(NCS_INVALID_ARGUMENT, "tile pixel buffer does not hold width x height x 3 bytes");
  NCSFileViewFileInfoEx info{};
  NCSFileBandInfo bands[3] = {{8, 0, "Red"}, {8, 0, "Green"}, {8, 0, "Blue"}};
  info.nSizeX = fixture.m_nWidth;
  info.nSizeY = fixture.m_nHeight;
  info.nBands = 3;
  info.nCompressionRate = fixture.m_nCompressionRate;
  info.eCellSizeUnits = fixture.m_nUnits;
  info.fCellIncrementX = fixture.m_dCellIncrementX;
  info.fCellIncrementY = fixture.m_dCellIncrementY;
  info.fOriginX = fixture.m_dOriginX;
  info.fOriginY = fixture.m_dOriginY;
  info.szDatum = fixture.m_strDatum.c_str();
  info.szProjection = fixture.m_strProjection.c_str();
  info.eColorSpace = NCSCS_sRGB;
  info.eCellType = NCSCT_UINT8;
  info.pBands = bands;

  CJp2TileWriter writer(fixture);
  CNCSError error = writer.SetFileInfo(info);
  if (error.Success()) error = writer.Open(strPath.c_str(), false, true);
  if (error.Success()) error = writer.Write();
  CNCSError closeError = writer.Close(true);
  // The error of the first failing step wins; a close error is returned only when every earlier
  // step succeeded.
  return error.Success() ? closeError : error;
}
