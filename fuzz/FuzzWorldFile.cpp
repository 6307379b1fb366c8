// The world-file reader, with a real tile beside the world file so that the
// tile's size is read and multiplied in too.
#include <Magick++.h>

#include "FuzzSupport.h"
#include "GeoRefReader.h"
#include "RasterFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitialiseImageLibrary();
  Magick::Image tile(Magick::Geometry(7, 5), Magick::Color("red"));
  tile.write(FuzzFolder() + "/tile.png");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  WriteFuzzFile("tile.pgw", pData, nSize);
  const std::string strTile = FuzzFolder() + "/tile.png";
  CGeoRefReader reader;
  double dOriginX = 0, dOriginY = 0, dExtentX = 0, dExtentY = 0;
  if (reader.WorldFileExists(strTile.c_str()))
    reader.GetWorldFileGeoref(strTile.c_str(), dOriginX, dOriginY, dExtentX, dExtentY);
  return 0;
}
