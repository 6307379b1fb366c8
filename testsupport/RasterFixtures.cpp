/*
 * Writes and reads test rasters through Magick++, and builds two PNG files byte by byte.
 * WriteRasterTile fills an interleaved 8-bit RGB buffer from a per-pixel callback, adjusting
 * colours to the requested storage first. It then lets Magick++ store the buffer with the matching
 * image type or colour space; WriteSolidRasterTile and WritePngWithWarning build on it.
 * WriteRasterTile16 does the same at 16 bits, and ReadRasterTileRgb returns any image it reads as
 * 8-bit RGB. WriteZeroSizePng and WritePngWithWarning assemble chunks with AppendPngChunk, which
 * adds the length and CRC-32 that each chunk carries.
 */
#include "RasterFixtures.h"

#include <Magick++.h>

#include <fstream>
#include <vector>

#include "RasterFile.h"

namespace {

void InitialiseOnce() {
  InitialiseImageLibrary();
}

}  // namespace

void WriteRasterTile(const std::string& strPath, uint32_t nWidth, uint32_t nHeight,
                     const std::function<CRgb(uint32_t, uint32_t)>& fnPixel, RasterStorage storage) {
  // Every entry point in this file calls this before touching Magick++.
  InitialiseOnce();
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  for (uint32_t y = 0; y < nHeight; ++y)
    for (uint32_t x = 0; x < nWidth; ++x) {
      CRgb rgb = fnPixel(x, y);
      // Grey storages keep only the red channel, copied into all three channels, so the written
      // grey values are known.
      if (storage == RasterStorage::Grey8 || storage == RasterStorage::GreyAlpha) rgb = {rgb[0], rgb[0], rgb[0]};
      // Bilevel storage thresholds red at 128: red 127 becomes black and red 128 becomes white.
      if (storage == RasterStorage::Bilevel) rgb.fill(rgb[0] >= 128 ? 255 : 0);
      std::copy(rgb.begin(), rgb.end(), pixels.begin() + (static_cast<size_t>(y) * nWidth + x) * 3);
    }
  Magick::Image image;
  image.read(nWidth, nHeight, "RGB", Magick::CharPixel, pixels.data());
  image.depth(8);
  if (storage == RasterStorage::Grey8) image.type(Magick::GrayscaleType);
  if (storage == RasterStorage::Palette) image.type(Magick::PaletteType);
  if (storage == RasterStorage::Bilevel) image.type(Magick::BilevelType);
  if (storage == RasterStorage::Cmyk) image.colorSpace(Magick::CMYKColorspace);
  if (storage == RasterStorage::GreyAlpha) {
    image.type(Magick::GrayscaleMatteType);
    image.matte(true);
  }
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

// Width and height come back through the references, and the result holds width x height x 3
// bytes, row by row.
std::vector<uint8_t> ReadRasterTileRgb(const std::string& strPath, uint32_t& nWidth, uint32_t& nHeight) {
  InitialiseOnce();
  Magick::Image image(strPath);
  nWidth = static_cast<uint32_t>(image.columns());
  nHeight = static_cast<uint32_t>(image.rows());
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
  image.write(0, 0, nWidth, nHeight, "RGB", Magick::CharPixel, pixels.data());
  return pixels;
}

namespace {

uint32_t Crc32(const std::string& strBytes) {
  uint32_t nCrc = 0xFFFFFFFFu;
  for (unsigned char c : strBytes) {
    nCrc ^= c;
    // The mask 0u - (nCrc & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is XORed in only for odd values; this is the bitwise CRC-32 that PNG checksums
    // use.
    for (int k = 0; k < 8; ++k) nCrc = (nCrc >> 1) ^ (0xEDB88320u & (0u - (nCrc & 1u)));
  }
  return ~nCrc;
}

// Appends one chunk: the data length as four big-endian bytes, then the four type bytes and the
// data, then the CRC-32 of type and data; an empty IEND chunk comes to 12 bytes.
void AppendPngChunk(std::string& strPng, const char* szType, const std::string& strData) {
  auto appendBigEndian = [&](uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) strPng += static_cast<char>((n >> shift) & 0xFF);
  };
  appendBigEndian(static_cast<uint32_t>(strData.size()));
  const std::string strTyped = std::string(szType, 4) + strData;
  strPng += strTyped;
  appendBigEndian(Crc32(strTyped));
}

}  // namespace

void WriteZeroSizePng(const std::string& strPath) {
  std::string strPng("\x89PNG\r\n\x1a\n", 8);
  // Width 0, height 0, 8-bit RGB, default methods.
  AppendPngChunk(strPng, "IHDR", std::string("\0\0\0\0\0\0\0\0\x08\x02\0\0\0", 13));
  AppendPngChunk(strPng, "IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8));  // deflate of nothing
  AppendPngChunk(strPng, "IEND", "");
  // Binary mode keeps the bytes exactly as built.
  std::ofstream(strPath, std::ios::binary) << strPng;
}

void WritePngWithWarning(const std::string& strPath, uint32_t nWidth, uint32_t nHeight, CRgb rgb) {
  WriteSolidRasterTile(strPath, nWidth, nHeight, rgb);
  std::string strPng;
  {
    std::ifstream in(strPath, std::ios::binary);
    strPng.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string strChunk;
  // The text is the keyword "Comment", a null separator and "broken", 14 bytes in all, so the
  // length must be given explicitly.
  AppendPngChunk(strChunk, "tEXt", std::string("Comment\0broken", 14));
  // Flipping the low bit of the last CRC byte makes the checksum wrong while the length stays
  // right.
  strChunk.back() = static_cast<char>(strChunk.back() ^ 1);  // spoil the checksum
  // rfind lands on the IEND type field; four bytes back is its length field, so the bad chunk goes
  // just before IEND.
  const size_t nEnd = strPng.rfind("IEND") - 4;              // before the length of IEND
  strPng.insert(nEnd, strChunk);
  // Truncates, so the longer file fully replaces the one Magick++ wrote.
  std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strPng;
}
