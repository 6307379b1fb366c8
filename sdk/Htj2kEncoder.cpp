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

#include "CodestreamAssembly.h"

namespace {

using namespace codestream;

// Coarse levels are small; a precinct under this side only adds packets.
constexpr uint32_t kMinPrecinctSide = 32;

// Quantisation steps are relative to the sample range; outside these the
// encoder either codes noise or leaves nothing.
constexpr float kMinStep = 1.0f / 8192;
constexpr float kMaxStep = 1.0f;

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

// Appends strips to one codestream file: the first strip's main header (with
// the whole image's height), then every strip's tile-parts, renumbered.
class CCodestreamSplicer {
 public:
  CCodestreamSplicer(FILE* pFile, uint32_t nHeight, uint32_t nTilesX, uint32_t nTiles)
      : m_assembler(pFile, nTiles), m_nHeight(nHeight), m_nTilesX(nTilesX) {}

  void Append(uint32_t nRow, const std::vector<uint8_t>& strip) {
    const std::vector<MarkerSegment> header = MainHeaderSegments(strip);
    const size_t nHeaderEnd = header.back().nOffset + header.back().nLength;
    if (nRow == 0) WriteMainHeader(strip, header, nHeaderEnd);

    size_t nPos = nHeaderEnd;
    while (nPos + 2 <= strip.size() && Be16(&strip[nPos]) != kEOC) {
      if (nPos + kSotBytes > strip.size() || Be16(&strip[nPos]) != kSOT)
        throw std::runtime_error("the encoder's tile-part at byte " + std::to_string(nPos) + " has no SOT marker");
      uint32_t nPartLength = Be32(&strip[nPos + 6]);
      if (nPartLength == 0) nPartLength = static_cast<uint32_t>(strip.size() - 2 - nPos);
      if (nPartLength < 14 || nPos + nPartLength > strip.size())
        throw std::runtime_error("the encoder's tile-part at byte " + std::to_string(nPos) + " has a bad length");
      m_assembler.AppendTilePart(nRow * m_nTilesX + Be16(&strip[nPos + 4]), &strip[nPos], nPartLength);
      nPos += nPartLength;
    }
  }

  void Finish() { m_assembler.Finish(); }

 private:
  void WriteMainHeader(const std::vector<uint8_t>& strip, const std::vector<MarkerSegment>& header, size_t nEnd) {
    std::vector<uint8_t> main(strip.begin(), strip.begin() + static_cast<ptrdiff_t>(nEnd));
    auto siz = std::find_if(header.begin(), header.end(), [](const MarkerSegment& s) { return s.nMarker == kSIZ; });
    if (siz == header.end() || siz->nLength < 38) throw std::runtime_error("the encoder wrote no image size");
    PutBe32(&main[siz->nOffset + 10], m_nHeight);
    m_assembler.WriteMainHeader(main.data(), main.size());
  }

  CCodestreamAssembler m_assembler;
  const uint32_t m_nHeight;
  const uint32_t m_nTilesX;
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
