#include "GeoTiffFixtures.h"

#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <vector>

namespace testsupport {

GeoTiffSpec NorthUpGeoTiff(uint32_t nWidth, uint32_t nHeight, double dOriginX, double dOriginY, double dPixelSize,
                           int nPCSCode) {
  GeoTiffSpec spec;
  spec.nWidth = nWidth;
  spec.nHeight = nHeight;
  spec.nModelType = ModelTypeProjected;
  spec.nPCSCode = nPCSCode;
  spec.nLinearUnits = Linear_Meter;
  spec.tiePoint = std::array<double, 2>{dOriginX, dOriginY};
  spec.pixelScale = std::array<double, 2>{dPixelSize, dPixelSize};
  return spec;
}

namespace {

bool Fail(std::string* pError, const std::string& strWhy) {
  if (pError) *pError = strWhy;
  return false;
}

void SetShortKey(GTIF* pGtif, geokey_t key, const std::optional<int>& value) {
  if (value) GTIFKeySet(pGtif, key, TYPE_SHORT, 1, static_cast<unsigned short>(*value));
}

bool WriteKeys(TIFF* pTiff, const GeoTiffSpec& spec) {
  if (spec.tiePoint) {
    double adTie[6] = {0.0, 0.0, 0.0, (*spec.tiePoint)[0], (*spec.tiePoint)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOTIEPOINTS, 6, adTie);
  }
  if (spec.pixelScale) {
    double adScale[3] = {(*spec.pixelScale)[0], (*spec.pixelScale)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOPIXELSCALE, 3, adScale);
  }
  GTIF* pGtif = GTIFNew(pTiff);
  if (!pGtif) return false;
  SetShortKey(pGtif, GTModelTypeGeoKey, spec.nModelType);
  SetShortKey(pGtif, GTRasterTypeGeoKey, spec.nRasterType);
  SetShortKey(pGtif, ProjectedCSTypeGeoKey, spec.nPCSCode);
  SetShortKey(pGtif, GeographicTypeGeoKey, spec.nGCSCode);
  SetShortKey(pGtif, ProjLinearUnitsGeoKey, spec.nLinearUnits);
  bool bOk = GTIFWriteKeys(pGtif) != 0;
  GTIFFree(pGtif);
  return bOk;
}

std::array<uint8_t, 3> DefaultPixel(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF), 128};
}

}  // namespace

bool WriteGeoTiff(const std::string& strPath, const GeoTiffSpec& spec, std::string* pError) {
  if (spec.nWidth == 0 || spec.nHeight == 0) return Fail(pError, "a GeoTIFF fixture needs at least one pixel");
  // XTIFFOpen registers the GeoTIFF tags, which plain TIFFOpen would drop.
  TIFF* pTiff = spec.bGeoKeys ? XTIFFOpen(strPath.c_str(), "w") : TIFFOpen(strPath.c_str(), "w");
  if (!pTiff) return Fail(pError, "cannot create " + strPath);

  TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, spec.nWidth);
  TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, spec.nHeight);
  TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, 1);

  bool bOk = !spec.bGeoKeys || WriteKeys(pTiff, spec);
  std::vector<uint8_t> line(static_cast<size_t>(spec.nWidth) * 3);
  const auto& pixel = spec.pixel ? spec.pixel : DefaultPixel;
  for (uint32_t y = 0; bOk && y < spec.nHeight; ++y) {
    for (uint32_t x = 0; x < spec.nWidth; ++x) {
      std::array<uint8_t, 3> rgb = pixel(x, y);
      std::copy(rgb.begin(), rgb.end(), line.begin() + static_cast<ptrdiff_t>(x) * 3);
    }
    bOk = TIFFWriteScanline(pTiff, line.data(), y, 0) == 1;
  }
  if (spec.bGeoKeys)
    XTIFFClose(pTiff);
  else
    TIFFClose(pTiff);
  return bOk ? true : Fail(pError, "cannot write the pixels or keys of " + strPath);
}

}  // namespace testsupport
