/*
 * Records, per tile row, the held run of lines that serves it. SourceOf, on the line-reading
 * thread, keeps the last run while it covers the row; otherwise it drops the run, waits for
 * earlier rows to be copied out and asks for a new one. The coders fetch and release rows through
 * the two callbacks, under the mutex.
 */
#include "HeldRowFeed.h"

#include "J2kTileCoder.h"
#include "StripQueue.h"

CHeldRowFeed::CHeldRowFeed(const CJ2kTileCoder& coder, CStripQueue& queue, const CLineCallbacks& callbacks)
    : m_coder(coder), m_queue(queue), m_callbacks(callbacks), m_heldRows(coder.TilesDown()) {
  m_rows.fnHeld = [this](uint32_t nRow) {
    std::lock_guard lock(m_mutex);
    return nRow < m_heldRows.size() ? m_heldRows[nRow] : nullptr;
  };
  m_rows.fnCopied = [this](uint32_t nRow) {
    std::lock_guard lock(m_mutex);
    if (nRow < m_heldRows.size()) m_heldRows[nRow].reset();
  };
}

StripSource CHeldRowFeed::SourceOf(uint32_t nRow) {
  if (!m_callbacks.fnHoldLines || nRow >= m_heldRows.size()) return StripSource::Queue;
  const CJ2kTileRect rect = m_coder.TileRect(nRow * m_coder.TilesAcross());
  const auto holds = [&] {
    // One run may serve several rows: any row whose lines [nY0, nY1) lie inside it.
    return m_pLastHeld && m_pLastHeld->FirstLine() <= rect.nY0 && rect.nY1 <= m_pLastHeld->EndLine();
  };
  if (!holds()) {
    if (m_pLastHeld) {
      // The rows before must be copied out before the source goes on.
      m_pLastHeld.reset();
      if (!m_queue.WaitUntilReleased(nRow, m_callbacks.fnCancel)) return StripSource::Stopped;
    }
    m_pLastHeld = m_callbacks.fnHoldLines(rect.nY0, rect.nY1);
    if (!holds()) {
      m_pLastHeld.reset();
      return StripSource::Queue;
    }
  }
  std::lock_guard lock(m_mutex);
  m_heldRows[nRow] = m_pLastHeld;
  return StripSource::Held;
}
