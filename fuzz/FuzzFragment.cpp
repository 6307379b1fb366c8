// The fragment reader of a join: any bytes must give a header whose tile
// lengths add up to the file, or a refusal.
#include <sys/stat.h>

#include <cstdlib>

#include "Fragment.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const std::string strPath = WriteFuzzFile("part.frag", pData, nSize);
  fragment::CHeader header;
  if (!fragment::ReadHeader(strPath, header).empty()) return 0;
  uint64_t nBytes = header.nPayloadOffset;
  for (const uint32_t nLength : header.tilePartLengths) nBytes += nLength;
  if (nBytes != nSize || header.tilePartLengths.size() != header.nTiles || header.nPart >= header.nParts) std::abort();
  return 0;
}
