/*
 * Codes a range of tiles on m_nJobs worker threads and hands the tile-parts out in tile order from
 * the thread that calls Run. Workers take tile numbers from a shared counter and wait for the
 * tile's strip. They copy its pixels into per-band planes, release the strip once every tile of
 * its row is copied, code the tile and park the result in a map keyed by tile number. The calling
 * thread takes tiles from that map in order and passes each to fnPart, which lets the workers run
 * further ahead. The first failure is recorded and aborts the queue, so every waiting thread
 * stops.
 */
#include "TileParallelEncoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "J2kTileCoder.h"
#include "NCSFile.h"
#include "StripQueue.h"

namespace {

// How often waiting threads look at the stop flag.
constexpr std::chrono::milliseconds kStopPoll{100};

// Reads only the calling thread's CPU clock; each worker measures its own coding time.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

CTileParallelEncoder::CTileParallelEncoder(const CJ2kTileCoder& coder, uint32_t nJobs)
    : m_coder(coder), m_nJobs(std::max(1u, nJobs)) {}

bool CTileParallelEncoder::Run(CStripQueue& queue, const CHeldRows& held, const PartSink& fnPart,
                               const std::atomic<bool>& bStop, std::string& strError, uint32_t nFirstTile,
                               uint32_t nEndTile) {
  // Clamping makes the default end of UINT32_MAX mean every tile.
  const uint32_t nTiles = std::min(nEndTile, m_coder.TileCount()), nAcross = m_coder.TilesAcross();
  // Coded tiles wait for the ones before them; a worker takes no tile more
  // than this far ahead of the next one written, so they stay few.
  const uint32_t nWindow = 2 * m_nJobs;
  std::mutex mutex;
  std::condition_variable cv;
  uint32_t nNextTile = nFirstTile, nNextWritten = nFirstTile;
  std::map<uint32_t, std::vector<uint8_t>> coded;
  // There is one counter per row of the whole image, each starting at the tiles across; rows
  // outside the range are never touched.
  std::vector<uint32_t> tilesLeftToCopy(m_coder.TilesDown(), nAcross);
  bool bFailed = false;
  std::string strFailure;
  // The CPU time spent in the tile coder: the benchmark's measure of the
  // work that runs in parallel (everything else is serial).
  double dCodingSeconds = 0;

  // Aborting the queue also wakes workers blocked in WaitForStrip and the producer waiting for
  // room.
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
        // The tile's pixels are copied out first, so that its row can be
        // let go of while the tile is coded.
        const CJ2kTileRect rect = m_coder.TileRect(nTile);
        const size_t nPlane = size_t{rect.Width()} * rect.Height();
        std::vector<uint8_t> planes(nPlane * m_coder.Image().nBands);
        std::shared_ptr<const CHeldLines> pHeld = held.fnHeld ? held.fnHeld(nRow) : nullptr;
        for (uint32_t b = 0; b < m_coder.Image().nBands; ++b)
          for (uint32_t y = rect.nY0; y < rect.nY1; ++y) {
            // Planes are band after band. A 256 by 256 tile has planes of 65536 bytes, so band 2
            // starts at byte 131072.
            uint8_t* pDst = planes.data() + b * nPlane + size_t{y - rect.nY0} * rect.Width();
            if (pHeld)
              pHeld->Read(y, b, rect.nX0, rect.Width(), pDst);
            else
              std::memcpy(pDst, queue.LinePointer(y, b) + rect.nX0, rect.Width());
          }
        pHeld.reset();
        bool bRowCopied = false;
        {
          std::lock_guard lock(mutex);
          // Only the worker that copies a row's last tile calls fnCopied and then releases the
          // strip.
          bRowCopied = --tilesLeftToCopy[nRow] == 0;
        }
        if (bRowCopied) {
          if (held.fnCopied) held.fnCopied(nRow);
          queue.ReleaseStrip(nRow);
        }
        const double dStart = ThreadCpuSeconds();
        std::vector<uint8_t> part = m_coder.EncodeTilePlanes(nTile, planes);
        {
          std::lock_guard lock(mutex);
          coded.emplace(nTile, std::move(part));
          // Workers add their coding time under the lock because they finish concurrently.
          dCodingSeconds += ThreadCpuSeconds() - dStart;
        }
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
        // Leaving here skips the remaining tiles; the check after the loop records the failure.
        if (stopped()) break;
        auto it = coded.find(nNextWritten);
        part = std::move(it->second);
        coded.erase(it);
      }
      // fnPart runs without the lock, so workers keep coding while a tile-part is written.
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
  // Any early exit is recorded as a failure and aborts the queue before the join, so no worker
  // stays blocked on a strip.
  if (nNextWritten < nTiles) fail("stopped");
  for (std::thread& worker : workers) worker.join();
  if (std::getenv("COMPRESSOR_TILE_TIMES"))
    std::fprintf(stderr, "tile coding: %u tiles on %u workers, CPU seconds %.3f\n", nTiles, m_nJobs, dCodingSeconds);
  // bFailed is read without the lock because every worker has been joined.
  if (!bFailed) return true;
  strError = strFailure;
  return false;
}
