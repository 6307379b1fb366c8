/*
 * Reads a JPEG 2000 codestream's size marker through a caller-supplied ByteReader, so the same
 * parsing serves a file descriptor and a memory buffer. FindCodestream decides between a bare
 * codestream and a JP2 file, whose top-level boxes it walks. ReadJp2CodestreamSize then decodes
 * the image, tile and component fields, and Jp2SizeProblem judges them against the header's
 * limits.
 */
#include "Jp2Header.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
// A JP2 file puts its codestream box after a handful of header boxes; a file
// that needs more is not worth walking.
constexpr int kMaxBoxes = 64;

// Offset of the codestream: 0 for a bare one, the content of the first
// "jp2c" box for a JP2 file.
bool FindCodestream(const ByteReader& read, uint64_t& nOffset, std::string& strReason) {
  uint8_t abyHead[12] = {};
  if (!read(0, 4, abyHead)) {
    strReason = "the file is too short for a JPEG 2000 header";
    return false;
  }
  if (std::memcmp(abyHead, kCodestreamStart, 4) == 0) {
    nOffset = 0;
    return true;
  }
  if (!read(0, 12, abyHead) || std::memcmp(abyHead, kJp2Signature, 12) != 0) {
    strReason = "no JPEG 2000 signature";
    return false;
  }
  uint64_t nBox = 0;
  for (int i = 0; i < kMaxBoxes; ++i) {
    uint8_t abyBox[16] = {};
    if (!read(nBox, 8, abyBox)) break;
    uint64_t nLength = Be32(abyBox);
    uint64_t nHeader = 8;
    if (nLength == 1) {
      if (!read(nBox, 16, abyBox)) break;
      nLength = uint64_t{Be32(abyBox + 8)} << 32 | Be32(abyBox + 12);
      nHeader = 16;
    }
    // The codestream box is taken before its length is checked, so one whose length field is 0,
    // running to the end, is accepted.
    if (std::memcmp(abyBox + 4, "jp2c", 4) == 0) {
      nOffset = nBox + nHeader;
      return true;
    }
    // Length 0 runs to the end of the file: nothing can follow it.
    if (nLength < nHeader || nLength > UINT64_MAX - nBox) break;
    nBox += nLength;
  }
  strReason = "no codestream box in the JPEG 2000 file";
  return false;
}

}  // namespace

bool ReadJp2CodestreamSize(const ByteReader& read, Jp2CodestreamSize& size, std::string& strReason) {
  size = {};
  strReason.clear();
  uint64_t nStart = 0;
  if (!FindCodestream(read, nStart, strReason)) return false;
  // SOC, then SIZ: marker, length, capabilities, 8 sizes, component count.
  uint8_t abySiz[42] = {};
  // For a JP2 file, the codestream box's content must itself begin with the same four bytes a bare
  // codestream starts with.
  if (!read(nStart, sizeof(abySiz), abySiz) || std::memcmp(abySiz, kCodestreamStart, 4) != 0) {
    strReason = "the codestream does not start with its size marker";
    return false;
  }
  const uint16_t nLength = Be16(abySiz + 4);
  const uint32_t nXsiz = Be32(abySiz + 8), nYsiz = Be32(abySiz + 12);
  const uint32_t nXOsiz = Be32(abySiz + 16), nYOsiz = Be32(abySiz + 20);
  const uint32_t nXTsiz = Be32(abySiz + 24), nYTsiz = Be32(abySiz + 28);
  const uint16_t nComponents = Be16(abySiz + 40);
  // The length must equal 38 plus 3 per component: counting from the length field, the fixed
  // fields take 2 + 2 + 32 + 2 bytes, then each component takes 3; with 3 components it is 47.
  if (nXsiz <= nXOsiz || nYsiz <= nYOsiz || nXTsiz == 0 || nYTsiz == 0 || nComponents == 0 ||
      nLength != 38 + 3 * uint32_t{nComponents}) {
    strReason = "the codestream's size marker is inconsistent";
    return false;
  }
  size.nWidth = nXsiz - nXOsiz;
  size.nHeight = nYsiz - nYOsiz;
  // Tiles are clipped to the image so that a small image declaring large tiles is judged by what
  // it holds: a tile width of 4096 on a 1000-pixel-wide image counts as 1000.
  size.nTileWidth = std::min(nXTsiz, size.nWidth);
  size.nTileHeight = std::min(nYTsiz, size.nHeight);
  size.nComponents = nComponents;
  uint8_t abyComponent[3] = {};
  for (uint16_t c = 0; c < nComponents; ++c) {
    if (!read(nStart + sizeof(abySiz) + 3 * uint64_t{c}, 3, abyComponent)) {
      strReason = "the codestream's size marker is cut short";
      return false;
    }
    // The low 7 bits hold the depth minus one and the top bit the sign: 0x07 is 8-bit unsigned,
    // 0x8F is 16-bit signed; nMaxBits keeps the deepest.
    size.nMaxBits = std::max<uint8_t>(size.nMaxBits, static_cast<uint8_t>((abyComponent[0] & 0x7F) + 1));
    if (abyComponent[0] & 0x80) size.bSigned = true;
  }
  return true;
}

bool ReadJp2CodestreamSize(const uint8_t* pData, size_t nBytes, Jp2CodestreamSize& size, std::string& strReason) {
  return ReadJp2CodestreamSize(
      [pData, nBytes](uint64_t nOffset, size_t nCount, uint8_t* pBuffer) {
        // nOffset is compared with nBytes first, so that nBytes - nOffset cannot wrap.
        if (nOffset > nBytes || nCount > nBytes - nOffset) return false;
        std::memcpy(pBuffer, pData + nOffset, nCount);
        return true;
      },
      size, strReason);
}

std::string Jp2SizeProblem(const Jp2CodestreamSize& size) {
  const std::string strSize = std::to_string(size.nWidth) + " x " + std::to_string(size.nHeight) + " pixels";
  if (size.nWidth > kMaxJp2Side || size.nHeight > kMaxJp2Side)
    return "the header claims " + strSize + ", more than the " + std::to_string(kMaxJp2Side) +
           " pixels a side that any mosaic cell can use";
  // At four bytes per sample, a 1024 x 1024 x 3 tile costs 12 MiB; 32768 x 32768 x 1 is exactly 4
  // GiB and passes, while one line more is refused.
  const uint64_t nDecodeBytes = uint64_t{size.nTileWidth} * size.nTileHeight * size.nComponents * 4;
  if (nDecodeBytes > kMaxJp2TileDecodeBytes)
    return "the header claims " + strSize + " in codestream tiles of " + std::to_string(size.nTileWidth) + " x " +
           std::to_string(size.nTileHeight) + " x " + std::to_string(size.nComponents) +
           " samples; decoding one would take " + std::to_string(nDecodeBytes >> 20) + " MiB, more than the " +
           std::to_string(kMaxJp2TileDecodeBytes >> 20) + " MiB allowed";
  return std::string();
}
