// One decoded raster tile of the loaded grid row, kept as three 8-bit
// planes (red, green, blue). The image library's own pixels take 8 bytes
// each here; a row of large tiles held that way would cost more than twice
// as much as the output can ever use.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <memory>

class CRasterTile {
 public:
  // Keeps only the top-left nMaxWidth x nMaxHeight window of the image:
  // the rest of a larger tile never reaches the output. Of that window,
  // only rows nFirstRow .. nEndRow - 1 when given (a band of a tile).
  static std::unique_ptr<CRasterTile> FromImage(const Magick::Image& image, uint32_t nMaxWidth, uint32_t nMaxHeight,
                                                uint32_t nFirstRow = 0, uint32_t nEndRow = UINT32_MAX);

  uint32_t Width() const { return m_nWidth; }
  // The rows kept: FirstRow() .. EndRow() - 1 of the image.
  uint32_t FirstRow() const { return m_nFirstRow; }
  uint32_t EndRow() const { return m_nFirstRow + m_nHeight; }
  // Band 0 red, 1 green, 2 blue; Width() samples of image row y, one of
  // those kept.
  const uint8_t* Row(unsigned nBand, uint32_t y) const {
    return m_samples.get() + (size_t{nBand} * m_nHeight + (y - m_nFirstRow)) * m_nWidth;
  }

 private:
  CRasterTile(uint32_t nWidth, uint32_t nFirstRow, uint32_t nHeight);
  uint8_t* Row(unsigned nBand, uint32_t y) {
    return m_samples.get() + (size_t{nBand} * m_nHeight + (y - m_nFirstRow)) * m_nWidth;
  }

  uint32_t m_nWidth = 0;
  uint32_t m_nFirstRow = 0;
  uint32_t m_nHeight = 0;
  std::unique_ptr<uint8_t[]> m_samples;
};
