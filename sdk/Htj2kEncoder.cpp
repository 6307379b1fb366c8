#include "Htj2kEncoder.h"

// (OpenJPH's headers need its architecture header first.)
#include <openjph/ojph_arch.h>
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_message.h>
#include <openjph/ojph_params.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// A row of tiles handed to a worker: its lines, then its coded bytes or
// why it could not be coded.
struct CRowJob {
  uint32_t nRow = 0;
  std::vector<uint8_t> lines;
  std::vector<uint8_t> coded;
  std::string strError;
  bool bDone = false;
};

// Worker threads that code posted rows, in the order posted. The rows stay
// the poster's; a row is the worker's from Post until WaitFor returns.
class CRowWorkers {
 public:
  using Coder = std::function<std::vector<uint8_t>(const CRowJob&)>;

  CRowWorkers(uint32_t nWorkers, Coder fnCode) : m_fnCode(std::move(fnCode)) {
    for (uint32_t k = 0; k < nWorkers; ++k) m_threads.emplace_back([this] { Work(); });
  }
  // Rows not started are dropped; rows being coded are finished first.
  ~CRowWorkers() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bQuit = true;
    }
    m_cv.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  CRowWorkers(const CRowWorkers&) = delete;
  CRowWorkers& operator=(const CRowWorkers&) = delete;

  void Post(CRowJob& row) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      row.bDone = false;
      row.strError.clear();
      m_pending.push_back(&row);
    }
    m_cv.notify_all();
  }

  void WaitFor(CRowJob& row) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return row.bDone; });
  }

 private:
  void Work() {
    for (;;) {
      CRowJob* pRow = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_bQuit || !m_pending.empty(); });
        if (m_bQuit) return;
        pRow = m_pending.front();
        m_pending.pop_front();
      }
      std::vector<uint8_t> coded;
      std::string strError;
      // Nothing may leave a worker thread: it would end the program.
      try {
        coded = m_fnCode(*pRow);
      } catch (const std::exception& error) {
        strError = error.what();
      } catch (...) {
        strError = "unknown failure";
      }
      if (strError.empty() && coded.empty()) strError = "row " + std::to_string(pRow->nRow) + " gave no codestream";
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        pRow->coded = std::move(coded);
        pRow->strError = std::move(strError);
        pRow->bDone = true;
      }
      m_cv.notify_all();
    }
  }

  Coder m_fnCode;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<CRowJob*> m_pending;
  bool m_bQuit = false;
  std::vector<std::thread> m_threads;
};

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

// The row of tiles nRow, its lines held in lines, coded at the step found.
std::vector<uint8_t> CHtj2kEncoder::EncodeRow(uint32_t nRow, const std::vector<uint8_t>& lines) const {
  const CHtj2kSettings& s = m_settings;
  const size_t nLineBytes = static_cast<size_t>(s.nWidth) * s.nBands;
  const uint32_t nY0 = nRow * s.nTileSize;
  const uint32_t nY1 = std::min(s.nHeight, nY0 + s.nTileSize);
  return EncodeStrip(nY0, nY1, m_fStep, [&](uint32_t nLine, uint8_t* pPlanes) {
    std::memcpy(pPlanes, lines.data() + (nLine - nY0) * nLineBytes, nLineBytes);
    return true;
  });
}

// The step that brings the first row, held in firstRow, to its share of the
// budget. Tiles are coded independently, so whole tiles sampled across the
// row code exactly as they will in the row: trial encodes of a quarter of
// the row's tiles (at least two) stand for the row at a fraction of its cost.
float CHtj2kEncoder::FindStep(const std::vector<uint8_t>& firstRow, uint32_t nRowHeight) const {
  const CHtj2kSettings& s = m_settings;
  const size_t nLineBytes = static_cast<size_t>(s.nWidth) * s.nBands;
  const double dRaw = static_cast<double>(nLineBytes) * s.nHeight;
  const double dBudget = std::max(dRaw / s.nRatio - static_cast<double>(s.nContainerBytes), dRaw / s.nRatio / 4);
  const double dRowBudget = dBudget * nRowHeight / s.nHeight;

  // Sample tile columns among the full-width ones, spread over the row; a
  // row of few tiles is its own sample.
  const uint32_t nFull = s.nWidth / s.nTileSize;
  const uint32_t nSampled = std::max(2u, (m_nTilesX + 3) / 4);
  std::vector<uint32_t> columns;
  if (m_nTilesX > 2 && nFull >= nSampled)
    for (uint32_t k = 0; k < nSampled; ++k) columns.push_back(static_cast<uint32_t>((2ull * k + 1) * nFull / (2 * nSampled)));
  const uint32_t nSampleWidth = columns.empty() ? s.nWidth : static_cast<uint32_t>(columns.size()) * s.nTileSize;

  // Each sampled tile is coded as an image of its own, so that the trials
  // share out over the jobs; their sizes, hence the step, do not depend on
  // how many jobs there are.
  CHtj2kSettings sampleSettings = s;
  sampleSettings.nWidth = columns.empty() ? s.nWidth : s.nTileSize;
  sampleSettings.nHeight = nRowHeight;
  const CHtj2kEncoder sampleEncoder(sampleSettings);
  const size_t nSamples = std::max<size_t>(1, columns.size());
  auto codeSample = [&](size_t nSample, float fStep) {
    return sampleEncoder.EncodeStrip(0, nRowHeight, fStep, [&](uint32_t nLine, uint8_t* pPlanes) {
      const uint8_t* pLine = firstRow.data() + nLine * nLineBytes;
      if (columns.empty()) {
        std::memcpy(pPlanes, pLine, nLineBytes);
        return true;
      }
      for (uint32_t b = 0; b < s.nBands; ++b)
        std::memcpy(pPlanes + b * size_t{s.nTileSize}, pLine + b * size_t{s.nWidth} + size_t{columns[nSample]} * s.nTileSize,
                    s.nTileSize);
      return true;
    }).size();
  };
  const size_t nThreads = std::min<size_t>(std::max(1u, s.nJobs), nSamples);
  StepSearch search;
  SearchStep(search, dRowBudget * nSampleWidth / s.nWidth, 0.02, 5, [&](float fStep) {
    std::vector<size_t> sizes(nSamples, 0);
    std::atomic<size_t> nNext{0};
    std::exception_ptr pFailure;
    std::mutex failureMutex;
    auto work = [&] {
      try {
        for (size_t k; (k = nNext.fetch_add(1)) < nSamples;) sizes[k] = codeSample(k, fStep);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        pFailure = std::current_exception();
      }
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < nThreads; ++k) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    if (pFailure) std::rethrow_exception(pFailure);
    size_t nBytes = 0;
    for (size_t nSize : sizes) nBytes += nSize;
    return nBytes;
  });
  return ClampStep(search.dStep);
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
  const uint32_t nWorkers = std::clamp(s.nJobs, 1u, m_nTilesY);
  try {
    // OpenJPH picks its transforms for the processor on first use; that is
    // done once here, before several threads could race to do it.
    static std::once_flag s_warmedUp;
    std::call_once(s_warmedUp, [] {
      for (uint32_t nRatio : {1u, 10u}) {
        CHtj2kSettings tiny;
        tiny.nWidth = tiny.nHeight = tiny.nTileSize = 16;
        tiny.nLevels = 1;
        tiny.nRatio = nRatio;
        CHtj2kEncoder(tiny).EncodeStrip(0, 16, 1.0f / 64, [](uint32_t, uint8_t* pPlanes) {
          std::memset(pPlanes, 0, 16 * 3);
          return true;
        });
      }
    });
    CCodestreamSplicer splicer(pFile.get(), s.nHeight, m_nTilesX, m_nTilesX * m_nTilesY);
    // One row more than there are workers: the next row's lines are taken
    // while every worker codes.
    std::vector<CRowJob> rows(nWorkers + 1);
    CRowWorkers workers(nWorkers, [this](const CRowJob& row) { return EncodeRow(row.nRow, row.lines); });
    uint32_t nNextAppended = 0;
    auto appendNext = [&] {
      CRowJob& row = rows[nNextAppended % rows.size()];
      workers.WaitFor(row);
      if (!row.strError.empty()) throw std::runtime_error(row.strError);
      splicer.Append(nNextAppended, row.coded);
      std::vector<uint8_t>().swap(row.coded);
      ++nNextAppended;
    };
    for (uint32_t nRow = 0; nRow < m_nTilesY; ++nRow) {
      while (nNextAppended + rows.size() <= nRow) appendNext();
      CRowJob& row = rows[nRow % rows.size()];
      const uint32_t nY0 = nRow * s.nTileSize;
      const uint32_t nY1 = std::min(s.nHeight, nY0 + s.nTileSize);
      row.nRow = nRow;
      row.lines.resize(nLineBytes * (nY1 - nY0));
      for (uint32_t y = nY0; y < nY1; ++y)
        if (!fnLine(y, row.lines.data() + (y - nY0) * nLineBytes)) return false;
      if (nRow == 0 && !bLossless) m_fStep = FindStep(row.lines, nY1 - nY0);
      workers.Post(row);
    }
    while (nNextAppended < m_nTilesY) appendNext();
    splicer.Finish();
  } catch (const std::exception& error) {
    strError = std::string("the HTJ2K encoder failed: ") + error.what();
    return false;
  }
  if (std::fflush(pFile.get()) != 0) {
    strError = strPath + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
