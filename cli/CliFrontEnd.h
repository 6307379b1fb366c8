// The job's front end on a terminal: progress on stderr, cancel by Ctrl-C or
// SIGTERM, messages collected for the exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "CliOptions.h"
#include "JobFrontEnd.h"

// Cancel requests from signal handlers. Install once; a second Ctrl-C ends
// the program at once, as users expect when a cancel seems stuck, after
// removing the run's temporary files. SIGPIPE is ignored.
class CCancelSignals {
 public:
  static void Install();
  static bool Requested();
  // Clears a request (tests and repeated runs in one process).
  static void Reset();
};

class CCliFrontEnd : public IJobFrontEnd, public IProgressThread, public ICompressionOwner {
 public:
  // Auto becomes Bar when pStream is a terminal, Plain otherwise. Per-tile
  // status texts are shown only when bVerbose.
  CCliFrontEnd(ProgressStyle style, FILE* pStream, bool bVerbose = false);

  // IJobFrontEnd
  IProgressThread* StartProgressThread(unsigned textId) override;
  void ShowMessage(const std::string& strText) override;
  // IProgressThread
  void SetText(const std::string& strText) override;
  bool IsCancelled() override;
  void PostQuit() override;
  // ICompressionOwner
  void OnCompressionDone() override { m_bDone = true; }
  void PostCompressionDone() override { m_bDone = true; }

  // Ends the progress display once the run's outcome is known: a written
  // file completes it ("100 - done."), anything else just ends the line.
  void Finish(bool bWritten);

  // The messages the job showed, one per line.
  const std::string& Messages() const { return m_strMessages; }
  bool Done() const { return m_bDone; }

 private:
  using Clock = std::chrono::steady_clock;

  void ShowLineProgress(const std::string& strText, unsigned nLine, unsigned nLines);
  void ShowStatus(const std::string& strText);
  void AdvanceTicks(int nTicks);
  void DrawBar();
  void EndBarLine();
  void EndTickLine();

  ProgressStyle m_style;
  FILE* m_pStream;
  std::string m_strMessages;
  std::string m_strStatus;       // last status text that was not a line count
  bool m_bVerbose = false;
  unsigned m_nLine = 0;
  unsigned m_nLines = 0;        // 0 until the first line progress
  bool m_bFinishing = false;    // all lines handed over; the encoder finishes
  bool m_bFinished = false;
  int m_nTicks = 0;             // GDAL-style ticks printed: 0..40, 2.5 % each
  bool m_bTickLineOpen = false;  // ticks printed on the current line
  bool m_bBarDrawn = false;
  size_t m_nBarLength = 0;  // characters of the bar line on screen
  bool m_bDone = false;
  Clock::time_point m_start;
  Clock::time_point m_lastDraw;
};
