#include <cstring>
#include <strings.h>

#include "NCSFile.h"

namespace {

bool HasExtension(const std::string& strPath, const char* szExtension) {
  const size_t nDot = strPath.rfind('.');
  const size_t nSlash = strPath.rfind('/');
  if (nDot == std::string::npos || (nSlash != std::string::npos && nSlash > nDot)) return false;
  return strcasecmp(strPath.c_str() + nDot + 1, szExtension) == 0;
}

}  // namespace

OutputCodec CodecForName(const std::string& strPath) {
  return HasExtension(strPath, "jph") ? OutputCodec::Htj2k : OutputCodec::Jpeg2000;
}

std::string CodecNameConflict(OutputCodec eCodec, const std::string& strPath) {
  const bool bJph = HasExtension(strPath, "jph");
  if (eCodec == OutputCodec::Htj2k && !bJph)
    return strPath + ": HTJ2K output is a .jph file; give the output a .jph name";
  if (eCodec == OutputCodec::Jpeg2000 && bJph)
    return strPath + ": a .jph file holds HTJ2K; choose the HTJ2K codec or give the output a .jp2 name";
  return "";
}

bool IsEcwOrJp2Name(const char* szPath) {
  if (szPath == nullptr) return false;
  const char* szDot = std::strrchr(szPath, '.');
  if (szDot == nullptr) return false;
  // Only the text after the last dot counts, even when that dot belongs to a
  // folder name: the tile is then read as a raster image.
  return strcasecmp(szDot + 1, "ecw") == 0 || strcasecmp(szDot + 1, "jp2") == 0;
}
