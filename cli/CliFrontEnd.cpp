#include "CliFrontEnd.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "LineStatus.h"
#include "ResourceLibrary.h"
#include "SafeFile.h"

namespace {

constexpr int kBarWidth = 30;

std::atomic<bool> g_bCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

extern "C" void OnCancelSignal(int nSignal) {
  if (g_bCancelRequested.exchange(true)) {
    // Ending at once must not leave a half-written output or the image
    // library's spill files behind.
    safe_file::RemoveTemporariesNow();
    signal(nSignal, SIG_DFL);
    raise(nSignal);
    return;
  }
  const char szNote[] = "\ncompressor-cli: cancelling (press Ctrl-C again to stop at once)\n";
  ssize_t nIgnored = write(STDERR_FILENO, szNote, sizeof szNote - 1);
  (void)nIgnored;
}

// "h:mm:ss" or "m:ss".
std::string FormatDuration(double dSeconds) {
  if (dSeconds < 0 || dSeconds > 359999) return "--:--";
  const long nTotal = static_cast<long>(dSeconds + 0.5);
  char szText[32];
  if (nTotal >= 3600)
    std::snprintf(szText, sizeof szText, "%ld:%02ld:%02ld", nTotal / 3600, nTotal / 60 % 60, nTotal % 60);
  else
    std::snprintf(szText, sizeof szText, "%ld:%02ld", nTotal / 60, nTotal % 60);
  return szText;
}

}  // namespace

void CCancelSignals::Install() {
  struct sigaction action {};
  action.sa_handler = OnCancelSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A reader that went away ("| head") is a failed write to report, not a
  // reason to end without removing the temporary files.
  signal(SIGPIPE, SIG_IGN);
}

bool CCancelSignals::Requested() { return g_bCancelRequested.load(); }
void CCancelSignals::Reset() { g_bCancelRequested = false; }

CCliFrontEnd::CCliFrontEnd(ProgressStyle style, FILE* pStream, bool bVerbose)
    : m_style(style), m_pStream(pStream), m_bVerbose(bVerbose) {
  if (m_style == ProgressStyle::Auto) m_style = isatty(fileno(pStream)) ? ProgressStyle::Bar : ProgressStyle::Plain;
}

IProgressThread* CCliFrontEnd::StartProgressThread(unsigned) {
  // No thread is needed: the terminal shows the texts as they come, and the
  // cancel flag is set by the signal handler. The job still gets a progress
  // object, because without one it would never poll for a cancel.
  m_start = m_lastDraw = Clock::now();
  m_nTicks = 0;
  m_nLine = m_nLines = 0;
  m_bFinishing = m_bFinished = false;
  return this;
}

void CCliFrontEnd::ShowMessage(const std::string& strText) {
  std::string strLine = strText;
  while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) strLine.pop_back();
  m_strMessages += strLine + "\n";
  EndBarLine();
  EndTickLine();
  std::fprintf(m_pStream, "compressor-cli: %s\n", strLine.c_str());
  std::fflush(m_pStream);
}

void CCliFrontEnd::SetText(const std::string& strText) {
  unsigned nLine = 0;
  unsigned nLines = 0;
  // Any text other than the line progress is a status of its own.
  if (ParseLineStatus(strText, nLine, nLines))
    ShowLineProgress(strText, nLine, nLines);
  else
    ShowStatus(strText);
}

bool CCliFrontEnd::IsCancelled() { return CCancelSignals::Requested(); }

void CCliFrontEnd::PostQuit() {
  // The outcome is not known yet: Finish completes or ends the display.
}

void CCliFrontEnd::Finish(bool bWritten) {
  if (m_bFinished) return;
  m_bFinished = true;
  if (m_style == ProgressStyle::Plain && bWritten) {
    AdvanceTicks(40);
    return;
  }
  if (m_style == ProgressStyle::Bar && bWritten && m_bBarDrawn) {
    m_nLine = m_nLines;
    m_bFinishing = false;
    m_strStatus.clear();
    DrawBar();
  }
  EndBarLine();
  EndTickLine();
}

void CCliFrontEnd::ShowLineProgress(const std::string&, unsigned nLine, unsigned nLines) {
  m_nLine = nLine;
  m_nLines = nLines;
  // A tile status is shown only while the job keeps sending it.
  m_strStatus.clear();
  // The encoder still finishes the last band of lines after this report,
  // which takes a while on large files: say so instead of standing still.
  m_bFinishing = IsLastLineReport(nLine, nLines);
  if (m_style == ProgressStyle::Plain) {
    // 2.5 % per tick; the last one ("100 - done.") waits for the file.
    AdvanceTicks(std::min(39, static_cast<int>(40ull * nLine / nLines)));
    if (m_bFinishing && m_bVerbose) ShowStatus(resources::LoadResString(kFinishingTextId));
  } else if (m_style == ProgressStyle::Bar) {
    const Clock::time_point now = Clock::now();
    if (!m_bBarDrawn || m_bFinishing || now - m_lastDraw >= std::chrono::milliseconds(100)) {
      m_lastDraw = now;
      DrawBar();
    }
  }
}

void CCliFrontEnd::ShowStatus(const std::string& strText) {
  // Per-tile texts come by the thousand on a large grid: only asked for.
  if (!m_bVerbose || strText == m_strStatus) return;
  m_strStatus = strText;
  if (m_style == ProgressStyle::Plain) {
    EndTickLine();
    std::fprintf(m_pStream, "%s\n", strText.c_str());
    std::fflush(m_pStream);
  } else if (m_style == ProgressStyle::Bar) {
    DrawBar();
  }
}

// GDAL's progress line: "0...10...20...30...40...50...60...70...80...90...100 - done."
void CCliFrontEnd::AdvanceTicks(int nTicks) {
  bool bPrinted = false;
  for (; m_nTicks <= nTicks && m_nTicks <= 40; ++m_nTicks) {
    if (m_nTicks == 40)
      std::fputs("100 - done.\n", m_pStream);
    else if (m_nTicks % 4 == 0)
      std::fprintf(m_pStream, "%d", m_nTicks / 4 * 10);
    else
      std::fputc('.', m_pStream);
    bPrinted = true;
  }
  if (!bPrinted) return;
  m_bTickLineOpen = m_nTicks <= 40;
  std::fflush(m_pStream);
}

void CCliFrontEnd::EndTickLine() {
  if (!m_bTickLineOpen) return;
  std::fputc('\n', m_pStream);
  std::fflush(m_pStream);
  m_bTickLineOpen = false;
}

void CCliFrontEnd::DrawBar() {
  const double dSeconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  // The parts of the line, most important first; those that do not fit the
  // terminal are left out whole rather than cut.
  std::vector<std::string> parts;
  double dFraction = -1;  // no bar before the first line
  if (m_nLines == 0) {
    // Before the first line: the tiles are being examined.
    parts = {"starting", FormatDuration(dSeconds) + " elapsed"};
  } else {
    dFraction = static_cast<double>(m_nLine) / m_nLines;
    const double dRate = dSeconds > 0 ? m_nLine / dSeconds : 0.0;
    char szPercent[16];
    std::snprintf(szPercent, sizeof szPercent, "%3d%%", static_cast<int>(dFraction * 100));
    parts.push_back(szPercent);
    if (m_bFinishing) {
      parts.push_back(resources::LoadResString(kFinishingTextId));
      parts.push_back(FormatDuration(dSeconds) + " elapsed");
    } else if (m_nLine >= m_nLines) {
      parts.push_back("done in " + FormatDuration(dSeconds));
      parts.push_back(std::to_string(m_nLines) + " lines");
    } else {
      parts.push_back(dRate > 0 ? FormatDuration((m_nLines - m_nLine) / dRate) + " left" : "--:-- left");
      parts.push_back(std::to_string(m_nLine) + "/" + std::to_string(m_nLines) + " lines");
      char szRate[32];
      std::snprintf(szRate, sizeof szRate, "%.0f lines/s", dRate);
      parts.push_back(szRate);
    }
  }
  if (!m_strStatus.empty()) parts.push_back(m_strStatus);

  // A line longer than the terminal would wrap, and the carriage return
  // would then redraw only its last part. The bar gives way to the first two
  // parts; later parts that do not fit are left out whole rather than cut.
  struct winsize size {};
  const size_t nWidth = ioctl(fileno(m_pStream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  std::string strLine;
  if (dFraction >= 0) {
    size_t nEssential = parts[0].size() + 2 + parts[1].size();
    const int nBarWidth = static_cast<int>(std::min<size_t>(kBarWidth, nWidth > nEssential + 4 ? nWidth - nEssential - 4 : 0));
    if (nBarWidth >= 10) {
      const int nFilled = static_cast<int>(dFraction * nBarWidth);
      strLine = "[" + std::string(static_cast<size_t>(nFilled), '#') +
                std::string(static_cast<size_t>(nBarWidth - nFilled), '.') + "]";
    }
  }
  for (const std::string& strPart : parts) {
    const std::string strJoined = strLine.empty() ? strPart : strLine + "  " + strPart;
    if (strJoined.size() <= nWidth) strLine = strJoined;
  }
  const size_t nDrawn = strLine.size();
  if (strLine.size() < m_nBarLength) strLine.append(m_nBarLength - strLine.size(), ' ');
  m_nBarLength = nDrawn;
  std::fprintf(m_pStream, "\r%s", strLine.c_str());
  std::fflush(m_pStream);
  m_bBarDrawn = true;
}

void CCliFrontEnd::EndBarLine() {
  if (!m_bBarDrawn) return;
  std::fputc('\n', m_pStream);
  std::fflush(m_pStream);
  m_bBarDrawn = false;
  m_nBarLength = 0;
}
