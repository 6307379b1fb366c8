/*
 * Runs startup and shutdown around the main dialog. InitInstance loads the resource library,
 * reporting a missing one on stderr and, where a screen is usable, in a message box. It points
 * ImageMagick at a bundled modules folder, initialises the image library and runs the dialog
 * modally inside a QApplication. ExitInstance tears down only what was loaded and returns
 * m_nExitCode, which each path sets beforehand.
 */
#include "CompressorApp.h"

#include <Magick++.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "CompressorDlg.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"

namespace {

const char* const kStartFailureText = "ResourceDll.dll not found";
const char* const kStartFailureCaption = "Cannot start Compressor";

std::string ExecutablePath(const char* szArgv0) {
  char szPath[4096];
  // One byte is kept free for the terminator, which readlink does not write; on failure the path
  // falls back to argv[0], or to an empty string.
  const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
  if (nLength <= 0) return szArgv0 ? szArgv0 : "";
  szPath[nLength] = '\0';
  return szPath;
}

bool IsDirectory(const std::string& strPath) {
  struct stat info {};
  return stat(strPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A message box needs a screen; the offscreen and minimal platforms have
// none a user could read, and without a display Qt cannot start at all.
bool CanShowMessageBox() {
  const char* szPlatform = std::getenv("QT_QPA_PLATFORM");
  const std::string strPlatform = szPlatform ? szPlatform : "";
  // Prefix checks also match platform names that carry options after a colon; an unset variable is
  // treated like xcb, which accepts either display variable.
  if (strPlatform.rfind("offscreen", 0) == 0 || strPlatform.rfind("minimal", 0) == 0) return false;
  if (strPlatform.rfind("wayland", 0) == 0) return std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (strPlatform.empty() || strPlatform.rfind("xcb", 0) == 0)
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  return true;
}

}  // namespace

std::string CCompressorApp::ProgramDirectory(const std::string& strExePath) {
  const size_t nSlash = strExePath.rfind('/');
  const size_t nBackslash = strExePath.rfind('\\');
  size_t nCut = std::string::npos;
  // With mixed separators, "C:/app\bin\prog" is cut at the later backslash, giving "C:/app\bin".
  if (nSlash != std::string::npos && nBackslash != std::string::npos)
    nCut = std::max(nSlash, nBackslash);
  else
    nCut = nSlash != std::string::npos ? nSlash : nBackslash;
  return nCut == std::string::npos ? strExePath : strExePath.substr(0, nCut);
}

bool CCompressorApp::SetMagickModulePaths(const std::string& strProgramDir) {
  const std::string strModules = strProgramDir + "/modules";
  if (!IsDirectory(strModules)) return false;
  setenv("MAGICK_CODER_MODULE_PATH", (strModules + "/coders").c_str(), 1);
  setenv("MAGICK_FILTER_MODULE_PATH", (strModules + "/filters").c_str(), 1);
  return true;
}

int CCompressorApp::Run(int argc, char** argv) {
  try {
    InitInstance(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Compressor: out of memory\n", stderr);
    m_nExitCode = 1;
  }
  return ExitInstance();
}

bool CCompressorApp::InitInstance(int& argc, char** argv) {
  m_hResourceDll = resources::LoadResourceLibrary();
  if (!m_hResourceDll) {
    ReportMissingResourceLibrary(argc, argv);
    m_nExitCode = 1;
    return false;
  }
  SetMagickModulePaths(ProgramDirectory(ExecutablePath(argc > 0 ? argv[0] : nullptr)));
  InitialiseImageLibrary(argc > 0 ? argv[0] : nullptr);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Compressor"));
  QApplication::setApplicationDisplayName(QStringLiteral("Compressor"));
  CCompressorDlg dialog;
  app.setWindowIcon(dialog.windowIcon());
  // "compressor JOB.txt" opens with a saved job loaded.
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() > 1) dialog.LoadSettingsFile(arguments.at(1));
  dialog.exec();
  m_nExitCode = 0;
  // Run ignores this result; the exit status travels only through m_nExitCode.
  return false;
}

void CCompressorApp::ReportMissingResourceLibrary(int& argc, char** argv) {
  std::fprintf(stderr, "%s: %s (%s)\n", kStartFailureCaption, kStartFailureText,
               resources::ResourceLibraryError().c_str());
  if (!CanShowMessageBox()) return;
  QApplication app(argc, argv);
  QMessageBox::critical(nullptr, QString::fromLatin1(kStartFailureCaption), QString::fromLatin1(kStartFailureText));
}

int CCompressorApp::ExitInstance() {
  // Both teardown steps depend on the load flag, so a failed start skips them; clearing the flag
  // makes a repeated call skip them too.
  if (m_hResourceDll) Magick::TerminateMagick();
  if (m_hResourceDll) resources::FreeResourceLibrary();
  m_hResourceDll = false;
  return m_nExitCode;
}
