// Small raster tiles with known pixels, written through ImageMagick, for the
// tests of everything that loads tiles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using CRgb = std::array<uint8_t, 3>;
using CRgb16 = std::array<uint16_t, 3>;

// How the file stores its pixels. The format itself follows the extension
// of the path (".png", ".tif", ".gif", ".jpg", ...).
enum class RasterStorage {
  Rgb8,     // 8-bit red, green, blue
  Grey8,    // 8-bit grey: fnPixel's red is the grey value
  Palette,  // colour-mapped (up to 256 colours)
  Bilevel,  // 1 bit per pixel: fnPixel's red from 128 up is white, below black
  Cmyk,     // cyan, magenta, yellow, black (TIFF or JPEG)
  GreyAlpha,  // 8-bit grey and an opaque alpha channel: fnPixel's red is the grey value
};

// Writes a width x height tile whose pixel (x, y) is fnPixel(x, y).
void WriteRasterTile(const std::string& strPath, uint32_t nWidth, uint32_t nHeight,
                     const std::function<CRgb(uint32_t nX, uint32_t nY)>& fnPixel,
                     RasterStorage storage = RasterStorage::Rgb8);

// A tile of one colour.
void WriteSolidRasterTile(const std::string& strPath, uint32_t nWidth, uint32_t nHeight, CRgb rgb,
                          RasterStorage storage = RasterStorage::Rgb8);

// A tile with 16-bit samples (PNG or TIFF), for checks of the 8-bit rounding.
void WriteRasterTile16(const std::string& strPath, uint32_t nWidth, uint32_t nHeight,
                       const std::function<CRgb16(uint32_t nX, uint32_t nY)>& fnPixel);

// Reads the tile back through ImageMagick as 8-bit RGB, row by row.
std::vector<uint8_t> ReadRasterTileRgb(const std::string& strPath, uint32_t& nWidth, uint32_t& nHeight);

// A PNG whose header declares 0 x 0 pixels: the image library "reads" it with
// only a warning and no image.
void WriteZeroSizePng(const std::string& strPath);

// A solid PNG whose comment chunk has a broken checksum: the image library
// reads every pixel but raises a warning.
void WritePngWithWarning(const std::string& strPath, uint32_t nWidth, uint32_t nHeight, CRgb rgb);
