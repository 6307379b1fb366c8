/*
 * Hands image lines from one producer thread to encoder threads through a ring of two strip slots,
 * guarded by one mutex and condition variable. The producer calls WaitForRoom, writes through
 * LinePointer, then LineDone, which advances m_nProduced. Consumers either copy windows with Read,
 * or wait for whole strips with WaitForStrip and give them back with ReleaseStrip.
 * m_nFirstHeldStrip only moves forward, and a line may be written only while its strip is less
 * than two past it. Abort or an out-of-order request records the first failure reason and wakes
 * and fails every waiter.
 */
#include "StripQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

// A strip height of 0 becomes 1, so the divisions below never divide by zero.
CStripQueue::CStripQueue(uint32_t nWidth, uint32_t nHeight, uint32_t nBands, uint32_t nStripHeight)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_nBands(nBands), m_nStripHeight(std::max(1u, nStripHeight)) {}

void CStripQueue::StartAt(uint32_t nFirstLine) {
  std::lock_guard lock(m_mutex);
  m_nFirstHeldStrip = nFirstLine / m_nStripHeight;
  m_nFirstLine = m_nProduced = m_nFirstHeldStrip * m_nStripHeight;
  // There is one flag per strip, rounded up (1000 lines in strips of 64 give 16). Strips before
  // the start are marked released so the ReleaseStrip loop can step past them.
  m_released.assign((m_nHeight + m_nStripHeight - 1) / m_nStripHeight, false);
  std::fill(m_released.begin(), m_released.begin() + std::min<size_t>(m_nFirstHeldStrip, m_released.size()), true);
}

bool CStripQueue::WaitForRoom(uint32_t nLine, const std::function<bool()>& fnCancel) {
  const uint32_t nStrip = nLine / m_nStripHeight;
  std::unique_lock lock(m_mutex);
  // The loop waits while both slots hold unreleased strips. Every 100 ms it asks fnCancel with the
  // lock dropped, so a slow callback does not block the consumers.
  while (!m_bAborted && nStrip >= m_nFirstHeldStrip + kSlots) {
    if (m_cv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
      lock.unlock();
      bool bCancel = fnCancel();
      lock.lock();
      if (bCancel) return false;
    }
  }
  if (m_bAborted) return false;
  // A slot's memory is taken when its first strip starts, and only as much
  // as that strip needs: an image of one strip never holds two, and a short
  // last strip (the only one that is short) holds only its own lines.
  std::vector<uint8_t>& slot = m_slots[nStrip % kSlots];
  // For example, 150 lines in strips of 64: strip 0 sizes slot 0 for 64 lines, strip 1 sizes slot
  // 1, and strip 2 reuses slot 0.
  if (slot.empty()) {
    uint32_t nLines = std::min(m_nStripHeight, m_nHeight - nStrip * m_nStripHeight);
    slot.resize(static_cast<size_t>(m_nWidth) * nLines * m_nBands);
  }
  return true;
}

uint8_t* CStripQueue::LinePointer(uint32_t nLine, uint32_t nBand) {
  const uint32_t nStrip = nLine / m_nStripHeight;
  size_t nRow = static_cast<size_t>(nLine - nStrip * m_nStripHeight) * m_nBands + nBand;
  return SlotOf(nStrip) + nRow * m_nWidth;
}

void CStripQueue::LineDone(uint32_t nLine) {
  {
    std::lock_guard lock(m_mutex);
    // max keeps the count from moving back if an earlier line is reported late.
    m_nProduced = std::max(m_nProduced, nLine + 1);
  }
  m_cv.notify_all();
}

void CStripQueue::Abort(const std::string& strReason) {
  {
    std::lock_guard lock(m_mutex);
    FailLocked(strReason);
  }
  m_cv.notify_all();
}

bool CStripQueue::IsAborted() {
  std::lock_guard lock(m_mutex);
  return m_bAborted;
}

std::string CStripQueue::GetFailure() {
  std::lock_guard lock(m_mutex);
  return m_strFailure;
}

void CStripQueue::FailLocked(const std::string& strReason) {
  // Only the first reason is kept; later aborts just keep the flag set.
  if (!m_bAborted) m_strFailure = strReason;
  m_bAborted = true;
}

bool CStripQueue::Read(int nX, int nY, int nWidth, int nHeight, int nBandCount, const int* panBands, uint8_t* pDst,
                       GSpacing nPixelSpace, GSpacing nLineSpace, GSpacing nBandSpace) {
  if (nX < 0 || nY < 0 || nWidth <= 0 || nHeight <= 0 || static_cast<uint32_t>(nX + nWidth) > m_nWidth ||
      static_cast<uint32_t>(nY + nHeight) > m_nHeight)
    return false;
  const uint32_t nFirstStrip = static_cast<uint32_t>(nY) / m_nStripHeight;
  const uint32_t nLastStrip = static_cast<uint32_t>(nY + nHeight - 1) / m_nStripHeight;
  {
    std::unique_lock lock(m_mutex);
    if (m_bAborted) return false;
    // A read may not start above the first held strip and may reach at most kSlots strips from its
    // start. With strip 3 held first, strips 3 to 4 pass, while 3 to 5 and anything starting at 2
    // fail.
    if (nFirstStrip < m_nFirstHeldStrip || nLastStrip >= std::max(nFirstStrip, m_nFirstHeldStrip) + kSlots) {
      FailLocked("the encoder asked for lines " + std::to_string(nY) + " to " + std::to_string(nY + nHeight - 1) +
                 " out of order");
      m_cv.notify_all();
      return false;
    }
    // Starting lower releases every strip above at once, which lets the producer's WaitForRoom go
    // on.
    if (nFirstStrip > m_nFirstHeldStrip) {
      m_nFirstHeldStrip = nFirstStrip;
      m_cv.notify_all();
    }
    // There is no cancel polling here; only LineDone or an abort wakes this wait.
    m_cv.wait(lock, [&] { return m_bAborted || m_nProduced >= static_cast<uint32_t>(nY + nHeight); });
    if (m_bAborted) return false;
  }
  // The producer writes only strips after the ones held for this read, so
  // the copy needs no lock.
  for (int b = 0; b < nBandCount; ++b) {
    for (int r = 0; r < nHeight; ++r) {
      // panBands holds GDAL's 1-based band numbers, hence the minus one.
      const uint8_t* pSrc = LinePointer(static_cast<uint32_t>(nY + r), static_cast<uint32_t>(panBands[b] - 1)) + nX;
      uint8_t* pRow = pDst + b * nBandSpace + r * nLineSpace;
      if (nPixelSpace == 1) {
        std::memcpy(pRow, pSrc, static_cast<size_t>(nWidth));
      } else {
        for (int x = 0; x < nWidth; ++x) pRow[x * nPixelSpace] = pSrc[x];
      }
    }
  }
  return true;
}

bool CStripQueue::WaitForStrip(uint32_t nStrip) {
  // The end is clamped to the height, so a short last strip is complete once all the lines are
  // produced.
  const uint32_t nEnd = std::min(m_nHeight, (nStrip + 1) * m_nStripHeight);
  std::unique_lock lock(m_mutex);
  // A strip below the first held one may already be refilled with later lines.
  if (nStrip < m_nFirstHeldStrip) {
    FailLocked("the encoder asked for strip " + std::to_string(nStrip) + " after it was released");
    m_cv.notify_all();
    return false;
  }
  // A strip after the held ones is filled once those were released.
  m_cv.wait(lock, [&] { return m_bAborted || m_nProduced >= nEnd; });
  return !m_bAborted;
}

void CStripQueue::ReleaseStrip(uint32_t nStrip) {
  {
    std::lock_guard lock(m_mutex);
    // The flags are sized here if StartAt was never called.
    if (m_released.empty()) m_released.assign((m_nHeight + m_nStripHeight - 1) / m_nStripHeight, false);
    if (nStrip >= m_released.size()) return;
    m_released[nStrip] = true;
    while (m_nFirstHeldStrip < m_released.size() && m_released[m_nFirstHeldStrip]) ++m_nFirstHeldStrip;
  }
  m_cv.notify_all();
}

bool CStripQueue::WaitUntilReleased(uint32_t nStrip, const std::function<bool()>& fnCancel) {
  std::unique_lock lock(m_mutex);
  // Waits in the same way as WaitForRoom, polling fnCancel every 100 ms without the lock.
  while (!m_bAborted && m_nFirstHeldStrip < nStrip) {
    if (m_cv.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
      lock.unlock();
      const bool bCancel = fnCancel();
      lock.lock();
      if (bCancel) return false;
    }
  }
  return !m_bAborted;
}
