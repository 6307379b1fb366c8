#include "NCSFile.h"

namespace {
std::string g_strGDTPath;
}

void CNCSJP2FileView::DetectGDTPath() {}
const char* CNCSJP2FileView::GetGDTPath() { return g_strGDTPath.c_str(); }
CNCSError CNCSJP2FileView::GetProjectionAndDatum(int32_t nEPSGCode, std::string&, std::string&) {
  return CNCSError(NCS_UNKNOWN_CRS, "EPSG:" + std::to_string(nEPSGCode));
}
