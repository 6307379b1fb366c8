#include "RasterFixtures.h"

#include <Magick++.h>

#include <vector>

namespace {

void InitialiseOnce() {
  static const bool bDone = [] {
    Magick::InitializeMagick(nullptr);
    return true;
  }();
  (void)bDone;
}

}  // namespace

void WriteRasterTile(const std::string& strPath, uint32_t nWidth, uint32_t nHeight,
                     const std::function<CRgb(uint32_t, uint32_t)>& fnPixel, RasterStorage storage) {
  InitialiseOnce();
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  for (uint32_t y = 0; y < nHeight; ++y)
    for (uint32_t x = 0; x < nWidth; ++x) {
      CRgb rgb = fnPixel(x, y);
      if (storage == RasterStorage::Grey8) rgb = {rgb[0], rgb[0], rgb[0]};
      std::copy(rgb.begin(), rgb.end(), pixels.begin() + (static_cast<size_t>(y) * nWidth + x) * 3);
    }
  Magick::Image image;
  image.read(nWidth, nHeight, "RGB", Magick::CharPixel, pixels.data());
  image.depth(8);
  if (storage == RasterStorage::Grey8) image.type(Magick::GrayscaleType);
  if (storage == RasterStorage::Palette) image.type(Magick::PaletteType);
  image.write(strPath);
}

void WriteSolidRasterTile(const std::string& strPath, uint32_t nWidth, uint32_t nHeight, CRgb rgb,
                          RasterStorage storage) {
  WriteRasterTile(strPath, nWidth, nHeight, [rgb](uint32_t, uint32_t) { return rgb; }, storage);
}

void WriteRasterTile16(const std::string& strPath, uint32_t nWidth, uint32_t nHeight,
                       const std::function<CRgb16(uint32_t, uint32_t)>& fnPixel) {
  InitialiseOnce();
  std::vector<uint16_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  for (uint32_t y = 0; y < nHeight; ++y)
    for (uint32_t x = 0; x < nWidth; ++x) {
      const CRgb16 rgb = fnPixel(x, y);
      std::copy(rgb.begin(), rgb.end(), pixels.begin() + (static_cast<size_t>(y) * nWidth + x) * 3);
    }
  Magick::Image image;
  image.read(nWidth, nHeight, "RGB", Magick::ShortPixel, pixels.data());
  image.depth(16);
  image.write(strPath);
}

std::vector<uint8_t> ReadRasterTileRgb(const std::string& strPath, uint32_t& nWidth, uint32_t& nHeight) {
  InitialiseOnce();
  Magick::Image image(strPath);
  nWidth = static_cast<uint32_t>(image.columns());
  nHeight = static_cast<uint32_t>(image.rows());
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  image.write(0, 0, nWidth, nHeight, "RGB", Magick::CharPixel, pixels.data());
  return pixels;
}
