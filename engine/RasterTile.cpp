#include "RasterTile.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// The image library here keeps 16-bit samples; the output takes 8 bits,
// rounded to the nearest value: q / 257 rounded, computed without a
// division (the same result for every 16-bit q).
using MagickCore::Quantum;
static_assert(QuantumRange == 65535, "16-bit samples expected");
inline uint8_t ToByte(Quantum q) {
  const uint32_t n = static_cast<uint32_t>(q) + 128u;
  return static_cast<uint8_t>((n - (n >> 8)) >> 8);
}

}  // namespace

// The samples are left uninitialised: FromImage writes every one.
CRasterTile::CRasterTile(uint32_t nWidth, uint32_t nFirstRow, uint32_t nHeight)
    : m_nWidth(nWidth),
      m_nFirstRow(nFirstRow),
      m_nHeight(nHeight),
      m_samples(new uint8_t[size_t{3} * nWidth * nHeight]) {}

std::unique_ptr<CRasterTile> CRasterTile::FromImage(const Magick::Image& image, uint32_t nMaxWidth,
                                                    uint32_t nMaxHeight, uint32_t nFirstRow, uint32_t nEndRow) {
  const uint32_t nWidth = static_cast<uint32_t>(std::min<size_t>(image.columns(), nMaxWidth));
  const uint32_t nEnd = static_cast<uint32_t>(std::min<size_t>({image.rows(), nMaxHeight, nEndRow}));
  const uint32_t nFirst = std::min(nFirstRow, nEnd);
  std::unique_ptr<CRasterTile> pTile(new CRasterTile(nWidth, nFirst, nEnd - nFirst));
  // Row by row: asking for the whole window at once would make the library
  // copy it into a second buffer of its own 8-byte pixels.
  for (uint32_t y = nFirst; y < nEnd; ++y) {
    const Magick::PixelPacket* pPixels = image.getConstPixels(0, y, nWidth, 1);
    if (pPixels == nullptr) throw std::runtime_error("pixel row " + std::to_string(y) + " unavailable");
    uint8_t* pRed = pTile->Row(0, y);
    uint8_t* pGreen = pTile->Row(1, y);
    uint8_t* pBlue = pTile->Row(2, y);
    for (uint32_t p = 0; p < nWidth; ++p) {
      pRed[p] = ToByte(pPixels[p].red);
      pGreen[p] = ToByte(pPixels[p].green);
      pBlue[p] = ToByte(pPixels[p].blue);
    }
  }
  return pTile;
}
