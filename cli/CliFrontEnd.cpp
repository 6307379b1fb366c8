#include "CliFrontEnd.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "LineStatus.h"
#include "ResourceLibrary.h"

namespace {

constexpr int kBarWidth = 30;

std::atomic<bool> g_bCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers need a lock-free flag");

extern "C" void OnCancelSignal(int nSignal) {
  if (g_bCancelRequested.exchange(true)) {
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
}

bool CCancelSignals::Requested() { return g_bCancelRequested.load(); }
void CCancelSignals::Reset() { g_bCancelRequested = false; }

CCliFrontEnd::CCliFrontEnd(ProgressStyle style, FILE* pStream) : m_style(style), m_pStream(pStream) {
  if (m_style == ProgressStyle::Auto) m_style = isatty(fileno(pStream)) ? ProgressStyle::Bar : ProgressStyle::Plain;
}

IProgressThread* CCliFrontEnd::StartProgressThread(unsigned) {
  // No thread is needed: the terminal shows the texts as they come, and the
  // cancel flag is set by the signal handler. The job still gets a progress
  // object, because without one it would never poll for a cancel.
  m_start = m_lastDraw = Clock::now();
  m_nLastPlainTenth = -1;
  return this;
}

void CCliFrontEnd::ShowPathAs(const std::string& strPath, const std::string& strShown) {
  m_strHiddenPath = strPath;
  m_strShownPath = strShown;
}

void CCliFrontEnd::ShowMessage(const std::string& strText) {
  std::string strLine = strText;
  if (!m_strHiddenPath.empty())
    for (size_t nAt = strLine.find(m_strHiddenPath); nAt != std::string::npos;
         nAt = strLine.find(m_strHiddenPath, nAt + m_strShownPath.size()))
      strLine.replace(nAt, m_strHiddenPath.size(), m_strShownPath);
  while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) strLine.pop_back();
  m_strMessages += strLine + "\n";
  EndBarLine();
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
  if (m_style == ProgressStyle::Bar && m_bBarDrawn && !CCancelSignals::Requested()) {
    m_nLine = m_nLines;
    DrawBar();
  }
  EndBarLine();
}

void CCliFrontEnd::ShowLineProgress(const std::string& strText, unsigned nLine, unsigned nLines) {
  m_nLine = nLine;
  m_nLines = nLines;
  // A tile status is shown only while the job keeps sending it.
  m_strStatus.clear();
  if (m_style == ProgressStyle::Plain) {
    // Logs get a line per tenth of the image, not one per ten lines.
    const int nTenth = static_cast<int>(10ull * nLine / nLines);
    if (nTenth != m_nLastPlainTenth) {
      m_nLastPlainTenth = nTenth;
      std::fprintf(m_pStream, "%s (%d%%)\n", strText.c_str(), static_cast<int>(100ull * nLine / nLines));
      std::fflush(m_pStream);
    }
  } else if (m_style == ProgressStyle::Bar) {
    const Clock::time_point now = Clock::now();
    if (!m_bBarDrawn || now - m_lastDraw >= std::chrono::milliseconds(100)) {
      m_lastDraw = now;
      DrawBar();
    }
  }
  // The encoder still finishes the last band of lines after this report,
  // which takes a while on large files: say so instead of standing still.
  if (IsLastLineReport(nLine, nLines)) ShowStatus(resources::LoadResString(kFinishingTextId));
}

void CCliFrontEnd::ShowStatus(const std::string& strText) {
  if (strText == m_strStatus) return;
  m_strStatus = strText;
  if (m_style == ProgressStyle::Plain) {
    std::fprintf(m_pStream, "%s\n", strText.c_str());
    std::fflush(m_pStream);
  } else if (m_style == ProgressStyle::Bar) {
    DrawBar();
  }
}

void CCliFrontEnd::DrawBar() {
  const double dFraction = m_nLines > 0 ? static_cast<double>(m_nLine) / m_nLines : 0.0;
  const int nFilled = static_cast<int>(dFraction * kBarWidth);
  const double dSeconds = std::chrono::duration<double>(Clock::now() - m_start).count();
  const double dRate = dSeconds > 0 ? m_nLine / dSeconds : 0.0;
  const std::string strLeft = dRate > 0 ? FormatDuration((m_nLines - m_nLine) / dRate) : "--:--";
  char szHead[160];
  std::snprintf(szHead, sizeof szHead, "[%s%s] %3d%%  %u/%u lines  %.0f lines/s  %s left",
                std::string(static_cast<size_t>(nFilled), '#').c_str(),
                std::string(static_cast<size_t>(kBarWidth - nFilled), '.').c_str(), static_cast<int>(dFraction * 100),
                m_nLine, m_nLines, dRate, strLeft.c_str());
  std::string strLine = szHead;
  if (!m_strStatus.empty()) strLine += "  " + m_strStatus;
  // A line longer than the terminal would wrap, and the carriage return
  // would then redraw only its last part.
  struct winsize size {};
  const size_t nWidth = ioctl(fileno(m_pStream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
  if (strLine.size() > nWidth) strLine.resize(nWidth);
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
