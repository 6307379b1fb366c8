// Rows of codestream tiles whose lines the line source holds in memory (a
// row of decoded tiles, which strips would hold a second time on a wide
// mosaic): the tile coders read them in place and the strip queue skips
// them. The source holds one run of lines at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Jp2Writer.h"
#include "TileParallelEncoder.h"

class CJ2kTileCoder;
class CStripQueue;

class CHeldRowFeed {
 public:
  CHeldRowFeed(const CJ2kTileCoder& coder, CStripQueue& queue, const CLineCallbacks& callbacks);
  CHeldRowFeed(const CHeldRowFeed&) = delete;
  CHeldRowFeed& operator=(const CHeldRowFeed&) = delete;

  // The tile coders' side (CTileParallelEncoder::Run).
  const CTileParallelEncoder::CHeldRows& Rows() const { return m_rows; }
  // The line hand-over's side, asked at the start of the strip of tile row
  // nRow on the thread that reads lines: held by the source, or to be
  // read into the queue; Stopped when waiting for the rows before it to be
  // copied out was cancelled or the queue aborted.
  StripSource SourceOf(uint32_t nRow);

 private:
  const CJ2kTileCoder& m_coder;
  CStripQueue& m_queue;
  const CLineCallbacks& m_callbacks;
  std::mutex m_mutex;
  std::vector<std::shared_ptr<const CHeldLines>> m_heldRows;  // per tile row, until copied out
  std::shared_ptr<const CHeldLines> m_pLastHeld;              // the line-reading thread's
  CTileParallelEncoder::CHeldRows m_rows;
};
