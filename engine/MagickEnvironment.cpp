#include "MagickEnvironment.h"

#include <cstdlib>

#include "SafeFile.h"

void SetMagickTmpDirFor(const std::string& strOutputPath) {
  const size_t nSlash = strOutputPath.rfind('/');
  const size_t nBackslash = strOutputPath.rfind('\\');
  size_t nLast = std::string::npos;
  if (nSlash != std::string::npos) nLast = nSlash;
  if (nBackslash != std::string::npos && (nLast == std::string::npos || nBackslash > nLast)) nLast = nBackslash;
  if (nLast != std::string::npos && nLast != 0)
    ::setenv("MAGICK_TMPDIR", strOutputPath.substr(0, nLast).c_str(), 1);
  // The library's pixel cache files are removed with our own temporary
  // files when a second interrupt ends the program at once.
  const char* szFolder = std::getenv("MAGICK_TMPDIR");
  if (szFolder == nullptr || *szFolder == '\0') szFolder = std::getenv("TMPDIR");
  safe_file::SetSpillFiles(szFolder != nullptr && *szFolder != '\0' ? szFolder : "/tmp", "magick-");
}
