// A fragment: one part of a codestream encoded apart (a band of rows of
// codestream tiles, on another process or machine), to be joined with the
// other parts into the file one run would have written. It names the job it
// belongs to by a fingerprint, so that parts of different jobs or settings
// are never joined.
//
// Layout: a text header of "key value" lines ending with an empty line,
// then the band's tile-parts, one per tile, in codestream order:
//
//   mosaic-compressor fragment 1
//   job <64 hex digits>
//   part <K> of <N>
//   tiles <index of the first tile> <count>
//
// Each tile-part's own header (its SOT marker) gives its tile index and
// length, which the reader checks: a fragment cut short or holding other
// tiles is refused.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "NCSFile.h"

namespace fragment {

struct CHeader {
  std::string strJob;  // the job's fingerprint
  uint32_t nParts = 0;
  uint32_t nPart = 0;
  uint32_t nFirstTile = 0;
  uint32_t nTiles = 0;
  // Read from the tile-parts: their lengths, and where the first begins.
  std::vector<uint32_t> tilePartLengths;
  uint64_t nPayloadOffset = 0;
};

// The header's text, empty line included (tilePartLengths are not part of it).
std::string HeaderText(const CHeader& header);

// True when the file begins as a fragment does.
bool IsFragment(const std::string& strPath);

// Reads a fragment's header and checks it against the file: "" when the
// file is a whole fragment, else why not.
std::string ReadHeader(const std::string& strPath, CHeader& header);

// The rows of codestream tiles [first, end) of part nPart of nParts, out of
// nTileRows: bands as even as whole rows allow, none empty while
// nParts <= nTileRows.
std::pair<uint32_t, uint32_t> PartTileRows(uint32_t nTileRows, uint32_t nParts, uint32_t nPart);

// Rows of codestream tiles of an image of nWidth x nHeight.
uint32_t TileRowsOf(uint32_t nWidth, uint32_t nHeight);
// The image lines [first, end) that part nPart of nParts codes.
std::pair<uint32_t, uint32_t> PartLines(uint32_t nWidth, uint32_t nHeight, uint32_t nParts, uint32_t nPart);

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& strBytes);

// The fingerprint of a job: its own description (strJobText: the settings'
// values and the tile list, as the front end sees them), the output's
// description and the codestream's parameters. Fragments join only under
// the same fingerprint.
std::string JobFingerprint(const NCSFileViewFileInfoEx& info, OutputCodec eCodec, const std::string& strJobText);

}  // namespace fragment
