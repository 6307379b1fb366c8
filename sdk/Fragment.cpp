/*
 * Writes and checks the plain-text header of a fragment file (one part of a split compression) and
 * computes how an image's tile rows are shared among parts, along with a fingerprint of the job's
 * settings. A fragment is a signature line, "job" with a 64-character text, "part N of M", "tiles
 * FIRST COUNT" and an empty line, followed by that many tile-parts end to end. ReadHeader checks
 * each header line and then walks the tile-parts by their SOT headers, so a short, padded or
 * misnumbered fragment is rejected with a reason. JobFingerprint hashes the job text together with
 * every setting that the codestream layout and encoder draw on.
 */
#include "Fragment.h"

#include <openjpeg.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "CodestreamLayout.h"
#include "WriterMetadata.h"

namespace fragment {
namespace {

// First line of every fragment; IsFragment and ReadHeader both require an exact match.
constexpr const char* kSignature = "mosaic-compressor fragment 1";
// Longer than any line of a fragment's header.
constexpr size_t kMaxLineBytes = 200;

// Accepts only a whole unsigned decimal that fits 32 bits: from_chars takes no sign or spaces,
// overflow sets an error, trailing text fails the end check, and "" fails.
bool ParseNumber(const std::string& strText, uint32_t& nValue) {
  const char* szEnd = strText.data() + strText.size();
  const auto result = std::from_chars(strText.data(), szEnd, nValue);
  return result.ec == std::errc() && result.ptr == szEnd && !strText.empty();
}

// "key rest": the rest when the line starts with the key, else nothing.
bool TakeKey(const std::string& strLine, const char* szKey, std::string& strRest) {
  // The key must be followed by one space: key "part" on "part 0 of 2" gives "0 of 2", while
  // "parts 0" is rejected.
  const std::string strKey = std::string(szKey) + ' ';
  if (strLine.compare(0, strKey.size(), strKey) != 0) return false;
  strRest = strLine.substr(strKey.size());
  return true;
}

// Splits at each single space, so "0  of" (two spaces) yields an empty middle word and fails the
// word-count checks; one trailing space adds no word.
std::vector<std::string> Words(const std::string& strText) {
  std::vector<std::string> words;
  size_t nAt = 0;
  while (nAt < strText.size()) {
    const size_t nEnd = std::min(strText.find(' ', nAt), strText.size());
    words.push_back(strText.substr(nAt, nEnd - nAt));
    nAt = nEnd + 1;
  }
  return words;
}

}  // namespace

// Ends with the empty line ReadHeader expects, so the tile-parts can follow directly.
std::string HeaderText(const CHeader& header) {
  return std::string(kSignature) + "\njob " + header.strJob + "\npart " + std::to_string(header.nPart) + " of " +
         std::to_string(header.nParts) + "\ntiles " + std::to_string(header.nFirstTile) + ' ' +
         std::to_string(header.nTiles) + "\n\n";
}

// Reads exactly the signature and its newline; a shorter file fails the read and returns false.
bool IsFragment(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::string strLine(std::strlen(kSignature) + 1, '\0');
  return in.read(strLine.data(), static_cast<std::streamsize>(strLine.size())) &&
         strLine == std::string(kSignature) + '\n';
}

// Returns "" on success, otherwise a phrase describing the file; header may be partly filled when
// parsing fails.
std::string ReadHeader(const std::string& strPath, CHeader& header) {
  struct stat info {};
  if (stat(strPath.c_str(), &info) != 0) return "cannot be read: " + std::string(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  std::ifstream in(strPath, std::ios::binary);
  if (!in) return "cannot be opened: " + std::string(std::strerror(errno));
  // Fails on a line longer than kMaxLineBytes and on end of file before the newline, so every
  // header line must end in '\n'.
  const auto readLine = [&](std::string& strLine) {
    strLine.clear();
    char c = 0;
    while (in.get(c) && c != '\n') {
      if (strLine.size() >= kMaxLineBytes) return false;
      strLine += c;
    }
    return static_cast<bool>(in);
  };
  std::string strLine;
  if (!readLine(strLine) || strLine != kSignature) return "is not a fragment of a split compression";
  header = CHeader();
  std::string strRest;
  std::vector<std::string> words;
  // The job field must be exactly 64 characters, as long as a JobFingerprint result.
  if (!readLine(strLine) || !TakeKey(strLine, "job", strRest) || strRest.size() != 64) return "has a damaged header";
  header.strJob = strRest;
  if (!readLine(strLine) || !TakeKey(strLine, "part", strRest) || (words = Words(strRest)).size() != 3 ||
      words[1] != "of" || !ParseNumber(words[0], header.nPart) || !ParseNumber(words[2], header.nParts) ||
      header.nParts == 0 || header.nPart >= header.nParts)
    return "has a damaged header";
  if (!readLine(strLine) || !TakeKey(strLine, "tiles", strRest) || (words = Words(strRest)).size() != 2 ||
      !ParseNumber(words[0], header.nFirstTile) || !ParseNumber(words[1], header.nTiles))
    return "has a damaged header";
  if (!readLine(strLine) || !strLine.empty()) return "has a damaged header";
  // The payload starts right after the empty line.
  header.nPayloadOffset = static_cast<uint64_t>(in.tellg());

  // Walks the tile-parts by their SOT markers (FF90, length 10, tile index,
  // tile-part length, part 0 of 1).
  const uint64_t nSize = static_cast<uint64_t>(info.st_size);
  uint64_t nAt = header.nPayloadOffset;
  // Each tile-part must start where the previous one ended and belong to the next tile in order.
  for (uint32_t i = 0; i < header.nTiles; ++i) {
    unsigned char sot[12] = {};
    in.seekg(static_cast<std::streamoff>(nAt));
    // The size check runs first, so a file ending inside an SOT is reported as cut short.
    if (nAt + sizeof sot > nSize || !in.read(reinterpret_cast<char*>(sot), sizeof sot))
      return "is cut short: tile " + std::to_string(i + 1) + " of " + std::to_string(header.nTiles) + " is missing";
    const uint32_t nTile = (uint32_t{sot[4]} << 8) | sot[5];
    const uint32_t nLength = (uint32_t{sot[6]} << 24) | (uint32_t{sot[7]} << 16) | (uint32_t{sot[8]} << 8) | sot[9];
    // Requires the SOT marker, Lsot 10, the expected tile number, tile-part index 0, a count of 0
    // or 1, and a length covering at least the SOT itself, so nAt always advances.
    if (sot[0] != 0xFF || sot[1] != 0x90 || sot[2] != 0 || sot[3] != 10 || nTile != header.nFirstTile + i ||
        sot[10] != 0 || sot[11] > 1 || nLength < sizeof sot)
      return "is damaged: tile " + std::to_string(i + 1) + " of " + std::to_string(header.nTiles) +
             " does not begin as a tile-part of tile " + std::to_string(header.nFirstTile + i);
    if (nAt + nLength > nSize)
      return "is cut short: tile " + std::to_string(i + 1) + " of " + std::to_string(header.nTiles) + " is incomplete";
    header.tilePartLengths.push_back(nLength);
    nAt += nLength;
  }
  // Bytes after the last tile-part are rejected and counted in the message.
  if (nAt != nSize) return "is longer than its tiles (" + std::to_string(nSize - nAt) + " bytes more)";
  return std::string();
}

// Edges sit at floor(rows x k / parts) in 64 bits: 10 rows in 3 parts give rows 0-3, 3-6 and 6-10;
// 2 rows in 3 parts leave part 0 empty. An invalid part gets the empty range 0-0.
std::pair<uint32_t, uint32_t> PartTileRows(uint32_t nTileRows, uint32_t nParts, uint32_t nPart) {
  if (nParts == 0 || nPart >= nParts) return {0, 0};
  const auto edge = [&](uint32_t k) { return static_cast<uint32_t>(uint64_t{nTileRows} * k / nParts); };
  return {edge(nPart), edge(nPart + 1)};
}

// Rounds up, so a partial last row of tiles counts as a row.
uint32_t TileRowsOf(uint32_t nWidth, uint32_t nHeight) {
  const uint32_t nSide = codestream::TileSideFor(nWidth, nHeight);
  return static_cast<uint32_t>((uint64_t{nHeight} + nSide - 1) / nSide);
}

std::pair<uint32_t, uint32_t> PartLines(uint32_t nWidth, uint32_t nHeight, uint32_t nParts, uint32_t nPart) {
  const uint64_t nSide = codestream::TileSideFor(nWidth, nHeight);
  const auto [nFirstRow, nEndRow] = PartTileRows(TileRowsOf(nWidth, nHeight), nParts, nPart);
  return {static_cast<uint32_t>(std::min<uint64_t>(nFirstRow * nSide, nHeight)),
          static_cast<uint32_t>(std::min<uint64_t>(nEndRow * nSide, nHeight))};
}

// Lower-case hex, high nibble first: 64 characters for SHA-256, or "" when EVP_Digest fails.
std::string Sha256Hex(const std::string& strBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int nDigest = 0;
  if (EVP_Digest(strBytes.data(), strBytes.size(), digest, &nDigest, EVP_sha256(), nullptr) != 1) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string strHex;
  for (unsigned int i = 0; i < nDigest; ++i) {
    strHex += kHex[digest[i] >> 4];
    strHex += kHex[digest[i] & 15];
  }
  return strHex;
}

// Appends one "key=value" line per setting to the job text, so a change in size, rate,
// georeferencing, bands, codestream layout or OpenJPEG version changes the hash.
std::string JobFingerprint(const NCSFileViewFileInfoEx& info, OutputCodec eCodec, const std::string& strJobText) {
  const uint32_t nTileSide = codestream::TileSideFor(info.nSizeX, info.nSizeY);
  // Tiles are cut to the image the same way the encoder cuts them: a 300 x 200 image gets one 300
  // x 200 tile.
  const uint32_t nTileWidth = std::min(info.nSizeX, nTileSide), nTileHeight = std::min(info.nSizeY, nTileSide);
  std::string strText = strJobText;
  const auto add = [&](const char* szKey, const std::string& strValue) {
    strText += std::string("\n") + szKey + '=' + strValue;
  };
  add("codec", eCodec == OutputCodec::Htj2k ? "htj2k" : "jpeg2000");
  add("size", std::to_string(info.nSizeX) + 'x' + std::to_string(info.nSizeY) + 'x' + std::to_string(info.nBands));
  add("rate", std::to_string(info.nCompressionRate));
  add("units", std::to_string(info.eCellSizeUnits));
  add("cell", MetadataNumberText(info.fCellIncrementX) + ' ' + MetadataNumberText(info.fCellIncrementY));
  add("origin", MetadataNumberText(info.fOriginX) + ' ' + MetadataNumberText(info.fOriginY));
  add("datum", info.szDatum ? info.szDatum : "");
  add("projection", info.szProjection ? info.szProjection : "");
  // Skipped entirely when pBands is null.
  for (uint16_t b = 0; b < info.nBands && info.pBands; ++b)
    add("band", std::to_string(info.pBands[b].nBits) + ' ' + (info.pBands[b].szDesc ? info.pBands[b].szDesc : ""));
  add("tile", std::to_string(nTileWidth) + 'x' + std::to_string(nTileHeight));
  // For 24000 x 12000 in 1024-pixel tiles this is 6: 24000 / 64 = 375 is the first level side at
  // most 512, well under the tile limit of 10.
  add("levels", std::to_string(codestream::DecompositionLevelsFor(info.nSizeX, info.nSizeY, nTileWidth, nTileHeight)));
  add("progression", codestream::kProgression);
  std::string strPrecincts;
  // Each side is followed by a space, giving "256 256 128 ".
  for (const uint32_t nSide : codestream::kPrecinctSides) strPrecincts += std::to_string(nSide) + ' ';
  add("precincts", strPrecincts);
  add("layers", std::to_string(codestream::kQualityLayers));
  add("indexes", std::string(codestream::kWriteTlm ? "tlm " : "") + (codestream::kWritePlt ? "plt " : "") +
                     (codestream::kTilePartPerResolution ? "resolution-parts " : ""));
  add("bypass", codestream::kCodeBlockBypass ? "yes" : "no");
  // Another encoder build may code the same pixels into other bytes.
  add("encoder", std::string("OpenJPEG ") + opj_version());
  return Sha256Hex(strText);
}

}  // namespace fragment
