// Raster tiles read through the image library. A tile is a file: it is
// opened here and never named to the library, whose name syntax ("text:x",
// "msl:x", "fd:0", "logo:", "x.png[10x10]") would read something else, run a
// script or make up pixels. The library decodes the bytes only, with the
// coder that the content's signature picks among common raster formats.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <string>

// The largest raster tile side the program loads; the image library's
// limits are set so that such a tile fits, its pixel cache going to disk
// where memory is short.
constexpr uint32_t kMaxRasterTileSide = 32768;

// Sets up the image library once per process: our resource limits (found in
// the "magick" folder beside the program, which must be read before the
// library starts) and the memory it may use before its pixel cache spills to
// disk. Every user of the library calls this first; later calls do nothing.
void InitialiseImageLibrary(const char* szProgram = nullptr);

enum class RasterRead { HeaderOnly, Pixels };

// Reads the tile at strPath: its size only, or its pixels too. False with
// strReason when the tile cannot be used: not a regular file, not a format
// read here, signed samples, larger than kMaxRasterTileSide, damaged (a
// corrupt-image warning counts), or refused by the library. Harmless warnings
// (an unknown TIFF tag) still give the image. Never throws library errors.
bool ReadRasterTile(const std::string& strPath, RasterRead what, Magick::Image& image, std::string& strReason);

// The image library's coder for a file starting with these bytes, or nullptr
// when it is none of the formats read here.
const char* RasterFormatOf(const uint8_t* pHead, size_t nBytes);
