/*
 * Gives each process one scratch folder, made on the first call to FuzzFolder and removed by an
 * exit handler, and writes each input into it under a fixed name, replacing the previous content.
 */
#include "FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Outlives every static object: the exit handler still needs it.
char g_szFolder[] = "/tmp/mc-fuzz-XXXXXX";

std::string MakeFolder() {
  // mkdtemp fills in the XXXXXX of g_szFolder in place, so the array must stay writable.
  if (::mkdtemp(g_szFolder) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(g_szFolder, error);
  });
  return g_szFolder;
}

}  // namespace

const std::string& FuzzFolder() {
  static const std::string strFolder = MakeFolder();
  return strFolder;
}

std::string WriteFuzzFile(const std::string& strName, const uint8_t* pData, size_t nSize) {
  const std::string strPath = FuzzFolder() + "/" + strName;
  FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (pFile == nullptr) {
    std::perror(strPath.c_str());
    std::abort();
  }
  // An empty input leaves an empty file; a short write aborts the run.
  if (nSize > 0 && std::fwrite(pData, 1, nSize, pFile) != nSize) std::abort();
  std::fclose(pFile);
  return strPath;
}
