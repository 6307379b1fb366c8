// Codestream tiles coded on several threads at once, each worker with an
// encoder of its own running single-threaded, while the producer of the
// lines goes on filling the next strip. A single encoder's own threads
// cover only the code-block coding (the wavelet, rate allocation and packet
// writing stay on one thread); whole tiles on their own threads leave far
// less serial work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CHeldLines;
class CJ2kTileCoder;
class CStripQueue;

class CTileParallelEncoder {
 public:
  // Handed every tile-part in tile order, on the thread that runs Run.
  using PartSink = std::function<void(uint32_t nTile, const std::vector<uint8_t>& part)>;

  // nJobs worker threads (at least one). The queue's strips are the
  // coder's rows of tiles.
  CTileParallelEncoder(const CJ2kTileCoder& coder, uint32_t nJobs);

  // Where a row of tiles' lines are held in memory instead of the queue's
  // strip (null: in the strip), asked once the strip is complete; and told
  // when every tile of a row has its pixels copied out (before the strip is
  // released).
  struct CHeldRows {
    std::function<std::shared_ptr<const CHeldLines>(uint32_t nRow)> fnHeld;
    std::function<void(uint32_t nRow)> fnCopied;
  };

  // Codes every tile as its strip completes and hands the tile-parts over
  // in order. A strip is released once all its tiles are copied out of it.
  // Memory: the queue's strips, the tiles being coded and at most twice
  // nJobs coded tiles waiting for their turn. False with strError when a
  // tile could not be coded, fnPart threw, the queue was aborted or bStop
  // was set; the queue is then aborted too.
  // Only tiles [nFirstTile, nEndTile) when given (whole rows of tiles: a
  // part of a split job, whose queue starts at their first line).
  bool Run(CStripQueue& queue, const CHeldRows& held, const PartSink& fnPart, const std::atomic<bool>& bStop,
           std::string& strError, uint32_t nFirstTile = 0, uint32_t nEndTile = UINT32_MAX);

 private:
  const CJ2kTileCoder& m_coder;
  const uint32_t m_nJobs;
};
