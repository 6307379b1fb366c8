/*
 * Finds and keeps the GDT folder path, taken from COMPRESSOR_GDT_PATH when it is set and not
 * empty, else a gdt folder beside the running program, and passes EPSG lookups on to
 * NamesFromEpsg.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "GdtCatalogue.h"
#include "NCSFile.h"

namespace {

std::string g_strGDTPath;

// Strips every trailing slash or backslash but keeps a lone one: "/data/gdt//" gives "/data/gdt",
// and "/" stays "/".
std::string WithoutTrailingSeparators(std::string strPath) {
  while (strPath.size() > 1 && (strPath.back() == '/' || strPath.back() == '\\')) strPath.pop_back();
  return strPath;
}

std::string FolderOfRunningProgram() {
  char szExe[PATH_MAX];
  // readlink does not end its text with a NUL, so the returned length bounds the string; a failure
  // or an empty result falls back to the current folder.
  ssize_t nLength = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
  if (nLength <= 0) return ".";
  std::string strExe(szExe, static_cast<size_t>(nLength));
  size_t nSlash = strExe.rfind('/');
  return nSlash == std::string::npos ? "." : strExe.substr(0, nSlash);
}

}  // namespace

void CNCSJP2FileView::DetectGDTPath() {
  const char* szEnv = std::getenv("COMPRESSOR_GDT_PATH");
  if (szEnv && *szEnv)
    g_strGDTPath = WithoutTrailingSeparators(szEnv);
  else
    g_strGDTPath = FolderOfRunningProgram() + "/gdt";
}

const char* CNCSJP2FileView::GetGDTPath() { return g_strGDTPath.c_str(); }

CNCSError CNCSJP2FileView::GetProjectionAndDatum(int32_t nEPSGCode, std::string& strProjection,
                                                 std::string& strDatum) {
  return NamesFromEpsg(nEPSGCode, strProjection, strDatum);
}
