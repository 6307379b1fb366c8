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
  // the rest of a larger tile never reaches the output.
  static std::unique_ptr<CRasterTile> FromImage(const Magick::Image& image, uint32_t nMaxWidth,
                                                uint32_t nMaxHeight);

  uint32_t Width() const { return m_nWidth; }
  uint32_t Height() const { return m_nHeight; }
  // Band 0 red, 1 green, 2 blue; Width() samples.
  const uint8_t* Row(unsigned nBand, uint32_t y) const {
    return m_samples.get() + (size_t{nBand} * m_nHeight + y) * m_nWidth;
  }

 private:
  CRasterTile(uint32_t nWidth, uint32_t nHeight);
  uint8_t* Row(unsigned nBand, uint32_t y) { return m_samples.get() + (size_t{nBand} * m_nHeight + y) * m_nWidth; }

  uint32_t m_nWidth = 0;
  uint32_t m_nHeight = 0;
  std::unique_ptr<uint8_t[]> m_samples;
};
