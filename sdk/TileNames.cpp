#include <cstring>
#include <strings.h>

#include "NCSFile.h"

bool IsEcwOrJp2Name(const char* szPath) {
  if (szPath == nullptr) return false;
  const char* szDot = std::strrchr(szPath, '.');
  if (szDot == nullptr) return false;
  // Only the text after the last dot counts, even when that dot belongs to a
  // folder name: the tile is then read as a raster image.
  return strcasecmp(szDot + 1, "ecw") == 0 || strcasecmp(szDot + 1, "jp2") == 0;
}
