#include "MagickEnvironment.h"

#include <malloc.h>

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

void ReuseFreedTileMemory() {
  // Blocks up to 64 MiB come from the heap rather than from mappings of
  // their own, and up to 128 MiB freed at its top stay there.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}
