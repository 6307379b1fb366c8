/*
 * Writes small uncompressed 8-bit RGB TIFF files for tests, optionally carrying the GeoTIFF tags
 * and keys that a CGeoTiffSpec describes. NorthUpGeoTiff fills a spec for a projected,
 * metre-based, north-up tile. WriteGeoTiff sets the image fields, writes the tie point, pixel
 * scale and geokeys through WriteKeys, and then fills the image one scanline at a time from the
 * spec's pixel callback or DefaultPixel. Failures return false and, through Fail, place the reason
 * in the caller's optional string.
 */
#include "GeoTiffFixtures.h"

#include <geotiff.h>
#include <geovalues.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <vector>

namespace testsupport {

CGeoTiffSpec NorthUpGeoTiff(uint32_t nWidth, uint32_t nHeight, double dOriginX, double dOriginY, double dPixelSize,
                           int nPCSCode) {
  CGeoTiffSpec fixture;
  fixture.m_nWidth = nWidth;
  fixture.m_nHeight = nHeight;
  fixture.m_nModelType = ModelTypeProjected;
  fixture.m_nPCSCode = nPCSCode;
  fixture.m_nLinearUnits = Linear_Meter;
  fixture.m_tiePoint = std::array<double, 2>{dOriginX, dOriginY};
  // Both scales are the positive pixel size; the spec treats a positive Y scale as map Y falling
  // downward, so this tile is north up.
  fixture.m_pixelScale = std::array<double, 2>{dPixelSize, dPixelSize};
  return fixture;
}

namespace {

// Stores the reason only when the caller passed a place for it, and always returns false so
// callers can return its result directly.
bool Fail(std::string* pError, const std::string& strWhy) {
  if (pError) *pError = strWhy;
  return false;
}

// An unset optional writes no key, which lets a fixture leave out exactly one key.
void SetShortKey(GTIF* pGtif, geokey_t key, const std::optional<int>& value) {
  if (value) GTIFKeySet(pGtif, key, TYPE_SHORT, 1, static_cast<unsigned short>(*value));
}

bool WriteKeys(TIFF* pTiff, const CGeoTiffSpec& fixture) {
  if (fixture.m_tiePoint) {
    // One tie point: raster point (0, 0, 0) maps to model point (X, Y, 0).
    double adTie[6] = {0.0, 0.0, 0.0, (*fixture.m_tiePoint)[0], (*fixture.m_tiePoint)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOTIEPOINTS, 6, adTie);
  }
  if (fixture.m_pixelScale) {
    double adScale[3] = {(*fixture.m_pixelScale)[0], (*fixture.m_pixelScale)[1], 0.0};
    TIFFSetField(pTiff, TIFFTAG_GEOPIXELSCALE, 3, adScale);
  }
  GTIF* pGtif = GTIFNew(pTiff);
  if (!pGtif) return false;
  SetShortKey(pGtif, GTModelTypeGeoKey, fixture.m_nModelType);
  SetShortKey(pGtif, GTRasterTypeGeoKey, fixture.m_nRasterType);
  SetShortKey(pGtif, ProjectedCSTypeGeoKey, fixture.m_nPCSCode);
  SetShortKey(pGtif, GeographicTypeGeoKey, fixture.m_nGCSCode);
  SetShortKey(pGtif, ProjLinearUnitsGeoKey, fixture.m_nLinearUnits);
  bool bOk = GTIFWriteKeys(pGtif) != 0;
  // Freed whether or not the keys were written.
  GTIFFree(pGtif);
  return bOk;
}

std::array<uint8_t, 3> DefaultPixel(uint32_t x, uint32_t y) {
  // x and y are masked to their low byte, so pixel (300, 5) gives red 44, green 5 and blue 128.
  return {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF), 128};
}

}  // namespace

bool WriteGeoTiff(const std::string& strPath, const CGeoTiffSpec& fixture, std::string* pError) {
  if (fixture.m_nWidth == 0 || fixture.m_nHeight == 0) return Fail(pError, "a GeoTIFF fixture needs at least one pixel");
  // XTIFFOpen registers the GeoTIFF tags, which plain TIFFOpen would drop.
  TIFF* pTiff = fixture.m_bGeoKeys ? XTIFFOpen(strPath.c_str(), "w") : TIFFOpen(strPath.c_str(), "w");
  if (!pTiff) return Fail(pError, "cannot create " + strPath);

  TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, fixture.m_nWidth);
  TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, fixture.m_nHeight);
  TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(pTiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // One row per strip matches writing the image one scanline at a time.
  TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, 1);

  // The keys are written before the first scanline, while the directory can still take fields.
  bool bOk = !fixture.m_bGeoKeys || WriteKeys(pTiff, fixture);
  std::vector<uint8_t> line(static_cast<size_t>(fixture.m_nWidth) * 3);
  const auto& pixel = fixture.m_fnPixel ? fixture.m_fnPixel : DefaultPixel;
  // Stops at the first failed scanline, but the file is still closed below.
  for (uint32_t y = 0; bOk && y < fixture.m_nHeight; ++y) {
    for (uint32_t x = 0; x < fixture.m_nWidth; ++x) {
      std::array<uint8_t, 3> rgb = pixel(x, y);
      std::copy(rgb.begin(), rgb.end(), line.begin() + static_cast<ptrdiff_t>(x) * 3);
    }
    bOk = TIFFWriteScanline(pTiff, line.data(), y, 0) == 1;
  }
  // Closed with the call that matches whichever open was used above.
  if (fixture.m_bGeoKeys)
    XTIFFClose(pTiff);
  else
    TIFFClose(pTiff);
  return bOk ? true : Fail(pError, "cannot write the pixels or keys of " + strPath);
}

}  // namespace testsupport
