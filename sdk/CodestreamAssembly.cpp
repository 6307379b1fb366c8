/*
 * Builds one JPEG 2000 codestream in a file from a main header and tile-parts coded apart, with a
 * TLM index of tile-part lengths straight after the header. WriteMainHeader writes the header and
 * zero-filled TLM segments sized for every tile-part. Each AppendTilePart rewrites the tile-part's
 * SOT with its tile number and length, seeks back to fill its TLM entry, returns to the end and
 * appends the data. m_nWritten always holds the end of the file, which is where those seeks return
 * to. Finish appends EOC and checks that the promised number of tile-parts arrived.
 */
#include "CodestreamAssembly.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace codestream {

namespace {

// One TLM marker segment holds at most this many tile-parts (16-bit tile
// numbers, 32-bit lengths: 6 bytes each in a segment of at most 65535).
constexpr uint32_t kTlmEntriesPerSegment = (65535 - 4) / 6;

}  // namespace

// Big-endian reads and writes; PutBe16 keeps only the low 16 bits of n.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void PutBe16(uint8_t* p, uint32_t n) {
  p[0] = static_cast<uint8_t>(n >> 8);
  p[1] = static_cast<uint8_t>(n);
}
void PutBe32(uint8_t* p, uint32_t n) {
  PutBe16(p, n >> 16);
  PutBe16(p + 2, n);
}

// Walks the segments from just past SOC; each length field counts itself but not the two marker
// bytes, hence the 2 +. It stops at the first SOT, and throws when a segment overruns the bytes or
// they end before any SOT.
std::vector<MarkerSegment> MainHeaderSegments(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4 || Be16(bytes.data()) != kSOC) throw std::runtime_error("the codestream has no start marker");
  std::vector<MarkerSegment> segments;
  size_t nPos = 2;
  while (nPos + 4 <= bytes.size()) {
    const uint16_t nMarker = Be16(&bytes[nPos]);
    if (nMarker == kSOT) return segments;
    const size_t nLength = 2 + Be16(&bytes[nPos + 2]);
    if (nPos + nLength > bytes.size()) break;
    segments.push_back({nMarker, nPos, nLength});
    nPos += nLength;
  }
  throw std::runtime_error("the codestream's main header has no end");
}

// Six header bytes per segment plus six per entry: 10922 tile-parts need two segments, 12 + 65532
// = 65544 bytes; zero tile-parts need none.
uint64_t TlmBytes(uint32_t nTileParts) {
  const uint64_t nSegments = (uint64_t{nTileParts} + kTlmEntriesPerSegment - 1) / kTlmEntriesPerSegment;
  return nSegments * 6 + uint64_t{nTileParts} * 6;
}

CCodestreamAssembler::CCodestreamAssembler(FILE* pFile, uint32_t nTileParts)
    : m_pFile(pFile), m_nTileParts(nTileParts) {}

// m_nWritten advances only after a complete write, so it stays the true end of the file.
void CCodestreamAssembler::Write(const void* pData, size_t nSize) {
  if (std::fwrite(pData, 1, nSize, m_pFile) != nSize)
    throw std::runtime_error(std::string("cannot write the codestream: ") + std::strerror(errno));
  m_nWritten += nSize;
}

void CCodestreamAssembler::WriteMainHeader(const uint8_t* pHeader, size_t nBytes) {
  if (m_bHeaderWritten) throw std::runtime_error("the codestream's main header was already written");
  Write(pHeader, nBytes);
  // The index is filled in as the tile-parts are written.
  m_nTlmOffset = m_nWritten;
  // Each segment holds up to kTlmEntriesPerSegment entries: 25000 tile-parts give segments of
  // 10921, 10921 and 3158 entries, numbered 0, 1 and 2.
  for (uint32_t nFirst = 0, nIndex = 0; nFirst < m_nTileParts; nFirst += kTlmEntriesPerSegment, ++nIndex) {
    const uint32_t nEntries = std::min(kTlmEntriesPerSegment, m_nTileParts - nFirst);
    std::vector<uint8_t> tlm(6 + 6 * nEntries, 0);
    PutBe16(&tlm[0], kTLM);
    // The length field counts itself, the two index bytes and the entries, but not the marker.
    PutBe16(&tlm[2], 4 + 6 * nEntries);
    tlm[4] = static_cast<uint8_t>(nIndex);
    tlm[5] = 0x60;  // 16-bit tile numbers, 32-bit lengths
    Write(tlm.data(), tlm.size());
  }
  m_bHeaderWritten = true;
}

void CCodestreamAssembler::AppendTilePart(uint32_t nTile, const uint8_t* pPart, size_t nBytes) {
  if (!m_bHeaderWritten) throw std::runtime_error("a tile-part came before the main header");
  // The part must hold a whole SOT segment plus at least two bytes, begin with the SOT marker, and
  // have a length that fits the 32-bit field.
  if (nBytes < kSotBytes + 2 || Be16(pPart) != kSOT || nBytes > UINT32_MAX)
    throw std::runtime_error("tile-part " + std::to_string(m_nWrittenParts) + " has no SOT marker or a bad length");
  if (nTile >= m_nTileParts || nTile > 0xFFFE) throw std::runtime_error("tile number " + std::to_string(nTile) + " out of range");
  uint8_t sot[kSotBytes];
  std::memcpy(sot, pPart, sizeof sot);
  // Tile number into bytes 4-5 and the whole tile-part length into bytes 6-9; the rest of the
  // copied SOT stays as the encoder wrote it.
  PutBe16(sot + 4, nTile);
  PutBe32(sot + 6, static_cast<uint32_t>(nBytes));
  // The index entry is filled before the data goes out; RecordTilePart moves the file position
  // back to the end.
  RecordTilePart(nTile, static_cast<uint32_t>(nBytes));
  Write(sot, sizeof sot);
  Write(pPart + kSotBytes, nBytes - kSotBytes);
}

void CCodestreamAssembler::RecordTilePart(uint32_t nTile, uint32_t nLength) {
  if (m_nWrittenParts >= m_nTileParts) throw std::runtime_error("more tile-parts than tiles were written");
  const uint32_t nSegment = m_nWrittenParts / kTlmEntriesPerSegment;
  const uint32_t nInSegment = m_nWrittenParts % kTlmEntriesPerSegment;
  // Full segments take 6 + 6 x 10921 = 65532 bytes, so tile-part 10921 (segment 1, entry 0) lands
  // at offset m_nTlmOffset + 65532 + 6.
  const uint64_t nAt = m_nTlmOffset + nSegment * (6 + 6ull * kTlmEntriesPerSegment) + 6 + 6ull * nInSegment;
  uint8_t entry[6];
  PutBe16(entry, nTile);
  PutBe32(entry + 2, nLength);
  // m_nWritten is the end of the file, where the next Write must append.
  const uint64_t nEnd = m_nWritten;
  if (fseeko(m_pFile, static_cast<off_t>(nAt), SEEK_SET) != 0 || std::fwrite(entry, 1, 6, m_pFile) != 6 ||
      fseeko(m_pFile, static_cast<off_t>(nEnd), SEEK_SET) != 0)
    throw std::runtime_error(std::string("cannot write the tile-part index: ") + std::strerror(errno));
  ++m_nWrittenParts;
}

// EOC is written before the count check, so the file ends with the marker even when Finish throws.
void CCodestreamAssembler::Finish() {
  uint8_t eoc[2];
  PutBe16(eoc, kEOC);
  Write(eoc, 2);
  if (m_nWrittenParts != m_nTileParts)
    throw std::runtime_error(std::to_string(m_nWrittenParts) + " tile-parts were written for " +
                             std::to_string(m_nTileParts) + " tiles");
}

}  // namespace codestream
