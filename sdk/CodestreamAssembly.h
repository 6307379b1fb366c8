// Joining JPEG 2000 tile-parts that were coded apart into one codestream:
// a main header, an index of every tile-part's length (TLM) so a reader
// finds any tile without walking the ones before it, the tile-parts in
// order, and the end marker. Both encoders behind the writer code tiles
// (or rows of tiles) on their own and meet here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace codestream {

// Codestream markers the assembly reads or writes.
inline constexpr uint16_t kSOC = 0xFF4F;
inline constexpr uint16_t kSIZ = 0xFF51;
inline constexpr uint16_t kTLM = 0xFF55;
inline constexpr uint16_t kSOT = 0xFF90;
inline constexpr uint16_t kEOC = 0xFFD9;

// A tile-part header's SOT segment: marker, length, tile number, tile-part
// length, tile-part number, tile-part count.
inline constexpr size_t kSotBytes = 12;

uint16_t Be16(const uint8_t* p);
uint32_t Be32(const uint8_t* p);
void PutBe16(uint8_t* p, uint32_t n);
void PutBe32(uint8_t* p, uint32_t n);

struct MarkerSegment {
  uint16_t nMarker;
  size_t nOffset;  // of the marker
  size_t nLength;  // marker included
};

// The main header's marker segments, up to the first tile-part (SOC not
// listed). Throws std::runtime_error when there is no main header.
std::vector<MarkerSegment> MainHeaderSegments(const std::vector<uint8_t>& bytes);

// Bytes of the TLM segments that index nTileParts tile-parts.
uint64_t TlmBytes(uint32_t nTileParts);

// Writes one codestream to pFile: WriteMainHeader, then every tile-part in
// order, then Finish. Throws std::runtime_error on a write error or a
// tile-part that does not fit.
class CCodestreamAssembler {
 public:
  CCodestreamAssembler(FILE* pFile, uint32_t nTileParts);

  // The main header without any TLM segment (SOC up to the first SOT);
  // room for the index of all tile-parts follows it.
  void WriteMainHeader(const uint8_t* pHeader, size_t nBytes);
  // One tile-part, SOT first, written as tile nTile whatever its SOT says;
  // nBytes is its whole length.
  void AppendTilePart(uint32_t nTile, const uint8_t* pPart, size_t nBytes);
  // The end marker; throws unless every tile-part was written.
  void Finish();
  uint64_t BytesWritten() const { return m_nWritten; }

 private:
  void Write(const void* pData, size_t nSize);
  void RecordTilePart(uint32_t nTile, uint32_t nLength);

  FILE* m_pFile;
  const uint32_t m_nTileParts;
  uint64_t m_nWritten = 0;
  uint64_t m_nTlmOffset = 0;
  uint32_t m_nWrittenParts = 0;
  bool m_bHeaderWritten = false;
};

}  // namespace codestream
