// The image and tile sizes a JPEG 2000 file declares, read from its
// codestream header before any decoder sees the file. A decoder sizes its
// buffers from these numbers, so a header of a few bytes can ask for more
// memory than the machine has; the checks here turn such a file away first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct Jp2CodestreamSize {
  uint32_t nWidth = 0;  // image area, reference grid minus its offset
  uint32_t nHeight = 0;
  uint32_t nTileWidth = 0;  // one codestream tile, clipped to the image
  uint32_t nTileHeight = 0;
  uint16_t nComponents = 0;
  uint8_t nMaxBits = 0;  // deepest component
  bool bSigned = false;  // some component holds signed samples
};

// Reads nBytes at nOffset into pBuffer; false when fewer are there.
using ByteReader = std::function<bool(uint64_t nOffset, size_t nBytes, uint8_t* pBuffer)>;

// Finds the codestream (bare, or inside a JP2 file's box structure) and reads
// its size marker. False with strReason when there is no readable one.
bool ReadJp2CodestreamSize(const ByteReader& read, Jp2CodestreamSize& size, std::string& strReason);
bool ReadJp2CodestreamSize(const uint8_t* pData, size_t nBytes, Jp2CodestreamSize& size, std::string& strReason);

// No side of a tile image may be longer than this: a mosaic cell that wide
// would need output lines and encoder strips of gigabytes.
constexpr uint32_t kMaxJp2Side = 1u << 20;
// What decoding one codestream tile may cost: the decoder holds each of its
// samples as a 32-bit value.
constexpr uint64_t kMaxJp2TileDecodeBytes = uint64_t{4} << 30;

// "" when a decoder may be given the file; otherwise why not, with the sizes.
std::string Jp2SizeProblem(const Jp2CodestreamSize& size);
