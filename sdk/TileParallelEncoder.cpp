#include "TileParallelEncoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "J2kTileCoder.h"
#include "StripQueue.h"

namespace {

// How often waiting threads look at the stop flag.
constexpr std::chrono::milliseconds kStopPoll{100};

}  // namespace

CTileParallelEncoder::CTileParallelEncoder(const CJ2kTileCoder& coder, uint32_t nJobs)
    : m_coder(coder), m_nJobs(std::max(1u, nJobs)) {}

bool CTileParallelEncoder::Run(CStripQueue& queue, const PartSink& fnPart, const std::atomic<bool>& bStop,
                               std::string& strError, uint32_t nFirstTile, uint32_t nEndTile) {
  const uint32_t nTiles = std::min(nEndTile, m_coder.TileCount()), nAcross = m_coder.TilesAcross();
  // Coded tiles wait for the ones before them; a worker takes no tile more
  // than this far ahead of the next one written, so they stay few.
  const uint32_t nWindow = 2 * m_nJobs;
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t nNextTile = nFirstTile, nNextWritten = nFirstTile;
  std::map<uint32_t, std::vector<uint8_t>> coded;
  std::vector<uint32_t> tilesLeftInRow(m_coder.TilesDown(), nAcross);
  bool bFailed = false;
  std::string strFailure;

  auto fail = [&](const std::string& strWhy) {
    {
      std::lock_guard lock(mutex);
      if (!bFailed) strFailure = strWhy;
      bFailed = true;
    }
    queue.Abort(strWhy);
    cv.notify_all();
  };
  auto stopped = [&] { return bFailed || bStop; };

  auto work = [&] {
    try {
      for (;;) {
        uint32_t nTile = 0;
        {
          std::unique_lock lock(mutex);
          while (!stopped() && nNextTile < nTiles && nNextTile >= nNextWritten + nWindow) cv.wait_for(lock, kStopPoll);
          if (stopped() || nNextTile >= nTiles) return;
          nTile = nNextTile++;
        }
        const uint32_t nRow = nTile / nAcross;
        if (!queue.WaitForStrip(nRow)) {
          const std::string strQueue = queue.GetFailure();
          fail(strQueue.empty() ? "the line source stopped" : strQueue);
          return;
        }
        const CJ2kTileRect rect = m_coder.TileRect(nTile);
        std::vector<uint8_t> part = m_coder.EncodeTile(nTile, [&](uint32_t nLine, uint32_t nBand, uint8_t* pDst) {
          std::memcpy(pDst, queue.LinePointer(nLine, nBand) + rect.nX0, rect.Width());
        });
        bool bRowDone = false;
        {
          std::lock_guard lock(mutex);
          coded.emplace(nTile, std::move(part));
          bRowDone = --tilesLeftInRow[nRow] == 0;
        }
        if (bRowDone) queue.ReleaseStrip(nRow);
        cv.notify_all();
      }
    } catch (const std::exception& error) {
      fail(error.what());
    } catch (...) {
      fail("a tile could not be coded");
    }
  };

  std::vector<std::thread> workers;
  try {
    for (uint32_t n = 0; n < m_nJobs; ++n) workers.emplace_back(work);
    // The tile-parts leave in order, from this thread.
    while (nNextWritten < nTiles) {
      std::vector<uint8_t> part;
      {
        std::unique_lock lock(mutex);
        while (!stopped() && coded.find(nNextWritten) == coded.end()) cv.wait_for(lock, kStopPoll);
        if (stopped()) break;
        auto it = coded.find(nNextWritten);
        part = std::move(it->second);
        coded.erase(it);
      }
      fnPart(nNextWritten, part);
      {
        std::lock_guard lock(mutex);
        ++nNextWritten;
      }
      cv.notify_all();
    }
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("a tile-part could not be written");
  }
  if (nNextWritten < nTiles) fail("stopped");
  for (std::thread& worker : workers) worker.join();
  if (!bFailed) return true;
  strError = strFailure;
  return false;
}
