#include "GeoTiffFixtures.h"

#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <vector>

namespace testsupport {

CGeoTiffSpec NorthUpGeoTiff(uint32_t nWidth, uint32_t nHeight, double dOriginX, double dOriginY, double dPixelSize,
                           int nPCSCode) {
  CGeoTiffSpec spec;
  spec.m_nWidth = nWidth;
  spec.m_nHeight = nHeight;
  spec.m_nModelType = ModelTypeProjected;
  spec.m_nPCSCode = nPCSCode;
  spec.m_nLinearUnits = Linear_Meter;
  spec.m_tiePoint = std::array<double, 2>{dOriginX, dOriginY};
  spec.m_pixelScale = std::array<double, 2>{dPixelSize, dPixelSize};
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

bool WriteKeys(TIFF* pTiff, const CGeoTiffSpec& spec) {
  if (spec.m_tiePoint) {
    double adTie[6] = {0.0, 0.0, 0.0, (*spec.m_tiePoint)[0], (*spec.m_tiePoint)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOTIEPOINTS, 6, adTie);
  }
  if (spec.m_pixelScale) {
    double adScale[3] = {(*spec.m_pixelScale)[0], (*spec.m_pixelScale)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOPIXELSCALE, 3, adScale);
  }
  GTIF* pGtif = GTIFNew(pTiff);
  if (!pGtif) return false;
  SetShortKey(pGtif, GTModelTypeGeoKey, spec.m_nModelType);
  SetShortKey(pGtif, GTRasterTypeGeoKey, spec.m_nRasterType);
  SetShortKey(pGtif, ProjectedCSTypeGeoKey, spec.m_nPCSCode);
  SetShortKey(pGtif, GeographicTypeGeoKey, spec.m_nGCSCode);
  SetShortKey(pGtif, ProjLinearUnitsGeoKey, spec.m_nLinearUnits);
  bool bOk = GTIFWriteKeys(pGtif) != 0;
  GTIFFree(pGtif);
  return bOk;
}

std::array<uint8_t, 3> DefaultPixel(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF), 128};
}

}  // namespace

bool WriteGeoTiff(const std::string& strPath, const CGeoTiffSpec& spec, std::string* pError) {
  if (spec.m_nWidth == 0 || spec.m_nHeight == 0) return Fail(pError, "a GeoTIFF fixture needs at least one pixel");
  // XTIFFOpen registers the GeoTIFF tags, which plain TIFFOpen would drop.
  TIFF* pTiff = spec.m_bGeoKeys ? XTIFFOpen(strPath.c_str(), "w") : TIFFOpen(strPath.c_str(), "w");
  if (!pTiff) return Fail(pError, "cannot create " + strPath);

  TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, spec.m_nWidth);
  TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, spec.m_nHeight);
  TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, 1);

  bool bOk = !spec.m_bGeoKeys || WriteKeys(pTiff, spec);
  std::vector<uint8_t> line(static_cast<size_t>(spec.m_nWidth) * 3);
  const auto& pixel = spec.m_fnPixel ? spec.m_fnPixel : DefaultPixel;
  for (uint32_t y = 0; bOk && y < spec.m_nHeight; ++y) {
    for (uint32_t x = 0; x < spec.m_nWidth; ++x) {
      std::array<uint8_t, 3> rgb = pixel(x, y);
      std::copy(rgb.begin(), rgb.end(), line.begin() + static_cast<ptrdiff_t>(x) * 3);
    }
    bOk = TIFFWriteScanline(pTiff, line.data(), y, 0) == 1;
  }
  if (spec.m_bGeoKeys)
    XTIFFClose(pTiff);
  else
    TIFFClose(pTiff);
  return bOk ? true : Fail(pError, "cannot write the pixels or keys of " + strPath);
}

}  // namespace testsupport
