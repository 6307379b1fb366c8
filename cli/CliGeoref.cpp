#include "CliGeoref.h"

void TakeGeorefFromTiles(const CTileGrid&, CGeorefLists&, CGeorefValues&, FILE* pErr, bool) {
  std::fprintf(pErr, "compressor-cli: --georef-from-tiles is not available in this build\n");
}
