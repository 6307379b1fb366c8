#include "Htj2kEncoder.h"

// (OpenJPH's headers need its architecture header first.)
#include <openjph/ojph_arch.h>
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_message.h>
#include <openjph/ojph_params.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// Codestream markers the splicing reads or writes.
constexpr uint16_t kSOC = 0xFF4F;
constexpr uint16_t kSIZ = 0xFF51;
constexpr uint16_t kTLM = 0xFF55;
constexpr uint16_t kSOT = 0xFF90;
constexpr uint16_t kEOC = 0xFFD9;

// One TLM marker segment holds at most this many tile-parts (16-bit tile
// numbers, 32-bit lengths: 6 bytes each in a segment of at most 65535).
constexpr uint32_t kTlmEntriesPerSegment = (65535 - 4) / 6;

// Coarse levels are small; a precinct under this side only adds packets.
constexpr uint32_t kMinPrecinctSide = 32;

// Quantisation steps are relative to the sample range; outside these the
// encoder either codes noise or leaves nothing.
constexpr float kMinStep = 1.0f / 8192;
constexpr float kMaxStep = 1.0f;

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

// OpenJPH reports errors through a global callback that prints and throws;
// this one throws the text alone, for the caller's message, and keeps the
// library's warnings off the terminal.
class CErrorToException : public ojph::message_error {
 public:
  void operator()(int, const char*, int, const char* szFormat, ...) override {
    char szText[512];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szText, sizeof szText, szFormat, args);
    va_end(args);
    throw std::runtime_error(szText);
  }
};
class CQuietWarning : public ojph::message_warning {
 public:
  void operator()(int, const char*, int, const char*, ...) override {}
};
class CQuietInfo : public ojph::message_info {
 public:
  void operator()(int, const char*, int, const char*, ...) override {}
};

void ConfigureMessages() {
  static CErrorToException s_error;
  static CQuietWarning s_warning;
  static CQuietInfo s_info;
  static const bool s_bConfigured = [] {
    ojph::configure_error(&s_error);
    ojph::configure_warning(&s_warning);
    ojph::configure_info(&s_info);
    return true;
  }();
  (void)s_bConfigured;
}

// The codestream of one strip, in memory (one row of tiles' coded bytes).
// OpenJPH closes its output when the codestream closes; closing here keeps
// the bytes.
class CVectorOutfile : public ojph::outfile_base {
 public:
  size_t write(const void* pData, size_t nSize) override {
    const auto* p = static_cast<const uint8_t*>(pData);
    m_bytes.insert(m_bytes.end(), p, p + nSize);
    return nSize;
  }
  ojph::si64 tell() override { return static_cast<ojph::si64>(m_bytes.size()); }
  std::vector<uint8_t> m_bytes;
};

struct MarkerSegment {
  uint16_t nMarker;
  size_t nOffset;  // of the marker
  size_t nLength;  // marker included
};

// The main header's marker segments, up to the first tile-part.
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

// Appends strips to one codestream file: the first strip's main header (with
// the whole image's height and room for the tile-part lengths), then every
// strip's tile-parts, renumbered.
class CCodestreamSplicer {
 public:
  CCodestreamSplicer(FILE* pFile, uint32_t nHeight, uint32_t nTilesX, uint32_t nTiles)
      : m_pFile(pFile), m_nHeight(nHeight), m_nTilesX(nTilesX), m_nTiles(nTiles) {}

  void Append(uint32_t nRow, const std::vector<uint8_t>& strip) {
    const std::vector<MarkerSegment> header = MainHeaderSegments(strip);
    const size_t nHeaderEnd = header.back().nOffset + header.back().nLength;
    if (nRow == 0) WriteMainHeader(strip, header, nHeaderEnd);

    size_t nPos = nHeaderEnd;
    while (nPos + 2 <= strip.size() && Be16(&strip[nPos]) != kEOC) {
      if (nPos + 12 > strip.size() || Be16(&strip[nPos]) != kSOT)
        throw std::runtime_error("the encoder's tile-part at byte " + std::to_string(nPos) + " has no SOT marker");
      uint8_t sot[12];
      std::memcpy(sot, &strip[nPos], sizeof sot);
      uint32_t nPartLength = Be32(sot + 6);
      if (nPartLength == 0) nPartLength = static_cast<uint32_t>(strip.size() - 2 - nPos);
      if (nPartLength < 14 || nPos + nPartLength > strip.size())
        throw std::runtime_error("the encoder's tile-part at byte " + std::to_string(nPos) + " has a bad length");
      const uint32_t nTile = nRow * m_nTilesX + Be16(sot + 4);
      if (nTile >= m_nTiles || nTile > 0xFFFF) throw std::runtime_error("tile number " + std::to_string(nTile) + " out of range");
      PutBe16(sot + 4, nTile);
      PutBe32(sot + 6, nPartLength);
      Write(sot, sizeof sot);
      Write(&strip[nPos + 12], nPartLength - 12);
      RecordTilePart(nTile, nPartLength);
      nPos += nPartLength;
    }
  }

  void Finish() {
    uint8_t eoc[2];
    PutBe16(eoc, kEOC);
    Write(eoc, 2);
    if (m_nTileParts != m_nTiles)
      throw std::runtime_error(std::to_string(m_nTileParts) + " tile-parts were written for " +
                               std::to_string(m_nTiles) + " tiles");
  }

  uint64_t BytesWritten() const { return m_nWritten; }

 private:
  void Write(const void* pData, size_t nSize) {
    if (std::fwrite(pData, 1, nSize, m_pFile) != nSize)
      throw std::runtime_error(std::string("cannot write the codestream: ") + std::strerror(errno));
    m_nWritten += nSize;
  }

  void WriteMainHeader(const std::vector<uint8_t>& strip, const std::vector<MarkerSegment>& header, size_t nEnd) {
    std::vector<uint8_t> main(strip.begin(), strip.begin() + static_cast<ptrdiff_t>(nEnd));
    auto siz = std::find_if(header.begin(), header.end(), [](const MarkerSegment& s) { return s.nMarker == kSIZ; });
    if (siz == header.end() || siz->nLength < 38) throw std::runtime_error("the encoder wrote no image size");
    PutBe32(&main[siz->nOffset + 10], m_nHeight);
    Write(main.data(), main.size());
    // Room for the length of every tile-part, filled in as they are written:
    // a reader finds any tile without walking the ones before it.
    m_nTlmOffset = m_nWritten;
    for (uint32_t nFirst = 0, nIndex = 0; nFirst < m_nTiles; nFirst += kTlmEntriesPerSegment, ++nIndex) {
      const uint32_t nEntries = std::min(kTlmEntriesPerSegment, m_nTiles - nFirst);
      std::vector<uint8_t> tlm(6 + 6 * nEntries, 0);
      PutBe16(&tlm[0], kTLM);
      PutBe16(&tlm[2], 4 + 6 * nEntries);
      tlm[4] = static_cast<uint8_t>(nIndex);
      tlm[5] = 0x60;  // 16-bit tile numbers, 32-bit lengths
      Write(tlm.data(), tlm.size());
    }
  }

  void RecordTilePart(uint32_t nTile, uint32_t nLength) {
    if (m_nTileParts >= m_nTiles) throw std::runtime_error("the encoder wrote more tile-parts than tiles");
    const uint32_t nSegment = m_nTileParts / kTlmEntriesPerSegment;
    const uint32_t nInSegment = m_nTileParts % kTlmEntriesPerSegment;
    const uint64_t nAt = m_nTlmOffset + nSegment * (6 + 6ull * kTlmEntriesPerSegment) + 6 + 6ull * nInSegment;
    uint8_t entry[6];
    PutBe16(entry, nTile);
    PutBe32(entry + 2, nLength);
    const uint64_t nEnd = m_nWritten;
    if (fseeko(m_pFile, static_cast<off_t>(nAt), SEEK_SET) != 0 || std::fwrite(entry, 1, 6, m_pFile) != 6 ||
        fseeko(m_pFile, static_cast<off_t>(nEnd), SEEK_SET) != 0)
      throw std::runtime_error(std::string("cannot write the tile-part index: ") + std::strerror(errno));
    ++m_nTileParts;
  }

  FILE* m_pFile;
  const uint32_t m_nHeight;
  const uint32_t m_nTilesX;
  const uint32_t m_nTiles;
  uint64_t m_nWritten = 0;
  uint64_t m_nTlmOffset = 0;
  uint32_t m_nTileParts = 0;
};

float ClampStep(double dStep) { return static_cast<float>(std::clamp(dStep, double{kMinStep}, double{kMaxStep})); }

// Secant steps on log(bytes) against log(step) towards dTarget bytes, from
// search.dStep; fnBytes codes at a step and gives the size. The last step
// tried is left in search.dStep, the slope seen in search.dSlope.
struct StepSearch {
  double dStep = 1.0 / 256;
  // Bytes fall about as fast as the step grows, until measured.
  double dSlope = -1.0;
};

template <typename BytesAt>
void SearchStep(StepSearch& search, double dTarget, double dTolerance, int nMaxTrials, BytesAt fnBytes) {
  double dLastLogStep = 0, dLastLogBytes = 0;
  for (int nTrial = 0; nTrial < nMaxTrials; ++nTrial) {
    const double dBytes = std::max(1.0, static_cast<double>(fnBytes(ClampStep(search.dStep))));
    const double dLogStep = std::log(search.dStep), dLogBytes = std::log(dBytes);
    if (nTrial > 0 && dLogStep != dLastLogStep) {
      const double dMeasured = (dLogBytes - dLastLogBytes) / (dLogStep - dLastLogStep);
      // A flat or rising pair (an image the step hardly changes) keeps the
      // slope known so far.
      if (dMeasured < -0.05) search.dSlope = std::max(dMeasured, -4.0);
    }
    if (std::abs(dBytes / dTarget - 1.0) < dTolerance || nTrial + 1 == nMaxTrials) return;
    dLastLogStep = dLogStep;
    dLastLogBytes = dLogBytes;
    const double dNext = ClampStep(std::exp(dLogStep + (std::log(dTarget) - dLogBytes) / search.dSlope));
    if (dNext == search.dStep) return;
    search.dStep = dNext;
  }
}

}  // namespace

CHtj2kEncoder::CHtj2kEncoder(const CHtj2kSettings& settings) : m_settings(settings) {
  m_settings.nTileSize = std::max(1u, m_settings.nTileSize);
  m_nTilesX = (m_settings.nWidth + m_settings.nTileSize - 1) / m_settings.nTileSize;
  m_nTilesY = (m_settings.nHeight + m_settings.nTileSize - 1) / m_settings.nTileSize;
}

// Encodes lines nY0 .. nY1 - 1 (at most one row of tiles) as a codestream of
// their own, placed at their height on the reference grid.
std::vector<uint8_t> CHtj2kEncoder::EncodeStrip(uint32_t nY0, uint32_t nY1, float fStep,
                                                const LineSource& fnLine) const {
  const CHtj2kSettings& s = m_settings;
  const bool bLossless = s.nRatio <= 1;
  ojph::codestream codestream;
  ojph::param_siz siz = codestream.access_siz();
  siz.set_image_extent(ojph::point(s.nWidth, nY1));
  siz.set_image_offset(ojph::point(0, nY0));
  siz.set_tile_size(ojph::size(std::min(s.nWidth, s.nTileSize), s.nTileSize));
  siz.set_tile_offset(ojph::point(0, nY0));
  siz.set_num_components(s.nBands);
  for (uint32_t c = 0; c < s.nBands; ++c) siz.set_component(c, ojph::point(1, 1), 8, false);
  ojph::param_cod cod = codestream.access_cod();
  cod.set_num_decomposition(s.nLevels);
  cod.set_block_dims(64, 64);
  cod.set_progression_order(s.szProgression);
  if (!s.precinctSides.empty()) {
    // OpenJPH takes them from the coarsest resolution up.
    std::vector<ojph::size> precincts(s.nLevels + 1);
    for (uint32_t nFromFull = 0; nFromFull <= s.nLevels; ++nFromFull) {
      const size_t nLast = s.precinctSides.size() - 1;
      const uint32_t nSide = nFromFull <= nLast ? s.precinctSides[nFromFull]
                                                : std::max(s.precinctSides[nLast] >> (nFromFull - nLast), kMinPrecinctSide);
      precincts[s.nLevels - nFromFull] = ojph::size(nSide, nSide);
    }
    cod.set_precinct_size(static_cast<int>(precincts.size()), precincts.data());
  }
  cod.set_color_transform(s.nBands == 3);
  cod.set_reversible(bLossless);
  if (!bLossless) codestream.access_qcd().set_irrev_quant(fStep);
  codestream.set_planar(false);

  CVectorOutfile out;
  codestream.write_headers(&out);
  std::vector<uint8_t> planes(static_cast<size_t>(s.nWidth) * s.nBands);
  ojph::ui32 nNextComponent = 0;
  ojph::line_buf* pLine = codestream.exchange(nullptr, nNextComponent);
  for (uint32_t y = nY0; y < nY1; ++y) {
    if (!fnLine(y, planes.data())) return {};
    for (uint32_t c = 0; c < s.nBands; ++c) {
      const uint8_t* pSrc = planes.data() + static_cast<size_t>(nNextComponent) * s.nWidth;
      ojph::si32* pDst = pLine->i32;
      for (uint32_t x = 0; x < s.nWidth; ++x) pDst[x] = pSrc[x];
      pLine = codestream.exchange(pLine, nNextComponent);
    }
  }
  codestream.flush();
  codestream.close();
  return std::move(out.m_bytes);
}

// Codes the first row, held in firstRow, at the step that brings it to its
// share of the budget. Trial encodes of a sample of strips come close
// cheaply; short strips code a little differently from whole tiles, so the
// row itself is then coded, and coded again once if it missed.
std::vector<uint8_t> CHtj2kEncoder::EncodeFirstRow(const std::vector<uint8_t>& firstRow, uint32_t nRowHeight) {
  const CHtj2kSettings& s = m_settings;
  const size_t nLineBytes = static_cast<size_t>(s.nWidth) * s.nBands;
  const double dRaw = static_cast<double>(nLineBytes) * s.nHeight;
  const double dBudget = std::max(dRaw / s.nRatio - static_cast<double>(s.nContainerBytes), dRaw / s.nRatio / 4);
  StepSearch search;

  // Four strips of 64 lines spread over the row; a short row is coded whole.
  constexpr uint32_t kStripLines = 64, kStrips = 4;
  const bool bSampled = nRowHeight > kStripLines * kStrips;
  if (bSampled) {
    std::vector<uint32_t> sampleLines;
    for (uint32_t k = 0; k < kStrips; ++k) {
      const uint32_t nStart = static_cast<uint32_t>(uint64_t{k} * (nRowHeight - kStripLines) / (kStrips - 1));
      for (uint32_t y = 0; y < kStripLines; ++y) sampleLines.push_back(nStart + y);
    }
    const uint32_t nSampleHeight = static_cast<uint32_t>(sampleLines.size());
    CHtj2kSettings sampleSettings = s;
    sampleSettings.nHeight = nSampleHeight;
    const CHtj2kEncoder sampleEncoder(sampleSettings);
    auto fnSample = [&](uint32_t nLine, uint8_t* pPlanes) {
      std::memcpy(pPlanes, firstRow.data() + sampleLines[nLine] * nLineBytes, nLineBytes);
      return true;
    };
    SearchStep(search, dBudget * nSampleHeight / s.nHeight, 0.03, 4,
               [&](float fStep) { return sampleEncoder.EncodeStrip(0, nSampleHeight, fStep, fnSample).size(); });
  }
  std::vector<uint8_t> strip;
  auto fnRow = [&](uint32_t nLine, uint8_t* pPlanes) {
    std::memcpy(pPlanes, firstRow.data() + nLine * nLineBytes, nLineBytes);
    return true;
  };
  SearchStep(search, dBudget * nRowHeight / s.nHeight, 0.03, bSampled ? 2 : 5,
             [&](float fStep) {
               strip = EncodeStrip(0, nRowHeight, fStep, fnRow);
               return strip.size();
             });
  m_fStep = ClampStep(search.dStep);
  return strip;
}

bool CHtj2kEncoder::Encode(const std::string& strPath, const LineSource& fnLine, std::string& strError) {
  ConfigureMessages();
  const CHtj2kSettings& s = m_settings;
  if (s.nWidth == 0 || s.nHeight == 0 || s.nBands == 0) {
    strError = "the image is empty";
    return false;
  }
  if (uint64_t{m_nTilesX} * m_nTilesY > 0xFFFF) {
    strError = "the image needs more than 65535 tiles of " + std::to_string(s.nTileSize) + " pixels";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(strPath.c_str(), "wb"), &std::fclose);
  if (!pFile) {
    strError = strPath + ": " + std::strerror(errno);
    return false;
  }
  m_fStep = 0.0f;
  const bool bLossless = s.nRatio <= 1;
  const size_t nLineBytes = static_cast<size_t>(s.nWidth) * s.nBands;
  bool bSourceFailed = false;
  try {
    CCodestreamSplicer splicer(pFile.get(), s.nHeight, m_nTilesX, m_nTilesX * m_nTilesY);
    for (uint32_t nRow = 0; nRow < m_nTilesY; ++nRow) {
      const uint32_t nY0 = nRow * s.nTileSize;
      const uint32_t nY1 = std::min(s.nHeight, nY0 + s.nTileSize);
      const uint64_t nRowRaw = uint64_t{nLineBytes} * (nY1 - nY0);
      std::vector<uint8_t> strip;
      auto fnCounted = [&](uint32_t nLine, uint8_t* pPlanes) {
        if (!fnLine(nLine, pPlanes)) {
          bSourceFailed = true;
          return false;
        }
        return true;
      };
      if (bLossless) {
        strip = EncodeStrip(nY0, nY1, 0.0f, fnCounted);
      } else if (nRow == 0) {
        // The first row is held for the trial encodes, then coded from memory.
        std::vector<uint8_t> firstRow(nRowRaw);
        for (uint32_t y = nY0; y < nY1; ++y)
          if (!fnCounted(y, firstRow.data() + (y - nY0) * nLineBytes)) return false;
        strip = EncodeFirstRow(firstRow, nY1 - nY0);
      } else {
        strip = EncodeStrip(nY0, nY1, m_fStep, fnCounted);
      }
      if (bSourceFailed) return false;
      splicer.Append(nRow, strip);
    }
    splicer.Finish();
  } catch (const std::exception& error) {
    if (bSourceFailed) return false;
    strError = std::string("the HTJ2K encoder failed: ") + error.what();
    return false;
  }
  if (std::fflush(pFile.get()) != 0) {
    strError = strPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
