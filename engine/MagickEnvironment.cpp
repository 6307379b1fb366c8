#include "MagickEnvironment.h"

#include <cstdlib>

void SetMagickTmpDirFor(const std::string& strOutputPath) {
  const size_t nSlash = strOutputPath.rfind('/');
  const size_t nBackslash = strOutputPath.rfind('\\');
  size_t nLast = std::string::npos;
  if (nSlash != std::string::npos) nLast = nSlash;
  if (nBackslash != std::string::npos && (nLast == std::string::npos || nBackslash > nLast)) nLast = nBackslash;
  if (nLast == std::string::npos || nLast == 0) return;
  ::setenv("MAGICK_TMPDIR", strOutputPath.substr(0, nLast).c_str(), 1);
}
