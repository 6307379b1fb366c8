// The projection and datum catalogue files, read into the dialog's lists.
#include "FuzzSupport.h"
#include "GeorefLists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  WriteFuzzFile("project.dat", pData, nSize);
  WriteFuzzFile("datum.dat", pData, nSize);
  CGeorefLists lists;
  lists.FillFrom(FuzzFolder());
  lists.SetDefaults();
  return 0;
}
