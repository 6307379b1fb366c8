// The hand-over between the thread that produces the image line by line and
// the encoder that consumes it in bands of lines: a ring of two strips, each
// as tall as an encoder tile. The producer fills one strip while the encoder
// reads the other, so memory stays at two strips whatever the image height.
// One consumer reads windows (Read); several consumers may instead share
// whole strips (WaitForStrip, ReleaseStrip).
#pragma once

#include <gdal.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CStripQueue {
 public:
  CStripQueue(uint32_t nWidth, uint32_t nHeight, uint32_t nBands, uint32_t nStripHeight);

  // Lines before nFirstLine (the first of a strip) are never produced: a
  // part of a split job starts there. Call before anything else.
  void StartAt(uint32_t nFirstLine);
  uint32_t FirstLine() const { return m_nFirstLine; }
  uint32_t Height() const { return m_nHeight; }

  // Producer side. WaitForRoom blocks until line nLine may be written,
  // asking fnCancel about every 100 ms while it waits; false when the queue
  // was aborted or fnCancel said so.
  bool WaitForRoom(uint32_t nLine, const std::function<bool()>& fnCancel);
  uint8_t* LinePointer(uint32_t nLine, uint32_t nBand);
  void LineDone(uint32_t nLine);
  // Waits until every strip before nStrip was released, asking fnCancel
  // about every 100 ms; false when the queue was aborted or fnCancel said so.
  bool WaitUntilReleased(uint32_t nStrip, const std::function<bool()>& fnCancel);
  // Ends the hand-over: waiting calls return and later reads fail.
  void Abort(const std::string& strReason);
  bool IsAborted();

  // Consumer side: copies a window of byte samples, waiting for its lines.
  // Reads must not go back above the strip of an earlier read: a strip is
  // released once a read starts below it.
  bool Read(int nX, int nY, int nWidth, int nHeight, int nBandCount, const int* panBands, uint8_t* pDst,
            GSpacing nPixelSpace, GSpacing nLineSpace, GSpacing nBandSpace);
  // Consumer side, whole strips: waits until strip nStrip is complete, whose
  // lines are then read through LinePointer; false when the queue was
  // aborted. Every consumer of a strip reads it until it is released; a
  // strip is reused by the producer once it and every strip before it were
  // released.
  bool WaitForStrip(uint32_t nStrip);
  void ReleaseStrip(uint32_t nStrip);
  // Why the hand-over failed ("" while it has not).
  std::string GetFailure();
  uint32_t GetStripHeight() const { return m_nStripHeight; }

 private:
  static constexpr uint32_t kSlots = 2;
  uint8_t* SlotOf(uint32_t nStrip) { return m_slots[nStrip % kSlots].data(); }
  void FailLocked(const std::string& strReason);

  const uint32_t m_nWidth;
  const uint32_t m_nHeight;
  const uint32_t m_nBands;
  const uint32_t m_nStripHeight;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  uint32_t m_nFirstLine = 0;
  uint32_t m_nProduced = 0;       // lines 0 .. m_nProduced - 1 are complete
  uint32_t m_nFirstHeldStrip = 0;  // strips before this one are released
  std::vector<bool> m_released;   // per strip, for ReleaseStrip
  bool m_bAborted = false;
  std::string m_strFailure;
  // Each slot holds one strip, line by line, the bands of a line one after
  // the other.
  std::vector<uint8_t> m_slots[kSlots];
};
