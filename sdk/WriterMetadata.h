// Keys of the metadata items the writer stores in the file (GDAL's metadata
// box inside the JPEG 2000 file) for the header fields JPEG 2000 has no
// place for. The reader gives them back, so a file written here reads back
// with exactly the header it was written with.
#pragma once

#include <charconv>
#include <string>

inline constexpr const char* kMdProjection = "NCS_PROJECTION";
inline constexpr const char* kMdDatum = "NCS_DATUM";
inline constexpr const char* kMdCellSizeUnits = "NCS_CELL_SIZE_UNITS";
inline constexpr const char* kMdCompressionRate = "NCS_COMPRESSION_RATE";
inline constexpr const char* kMdRotation = "NCS_CW_ROTATION_DEGREES";
// The geotransform again, exactly: GDAL's GeoJP2 box loses the sign of a
// positive Y increment (map Y growing downward).
inline constexpr const char* kMdOriginX = "NCS_ORIGIN_X";
inline constexpr const char* kMdOriginY = "NCS_ORIGIN_Y";
inline constexpr const char* kMdCellIncrementX = "NCS_CELL_INCREMENT_X";
inline constexpr const char* kMdCellIncrementY = "NCS_CELL_INCREMENT_Y";

// "NCS_BAND_1_DESCRIPTION" for band index 0, and so on.
inline std::string BandDescriptionKey(int nBandIndex) {
  return "NCS_BAND_" + std::to_string(nBandIndex + 1) + "_DESCRIPTION";
}

// Numbers in the metadata are written and read without the C library's
// locale: a program running under a locale with a decimal comma must still
// read back what another one wrote.
inline std::string MetadataNumberText(double dValue) {
  char szBuffer[64];
  auto result = std::to_chars(szBuffer, szBuffer + sizeof(szBuffer), dValue);
  return std::string(szBuffer, result.ptr);
}

// dDefault when szText is null, empty or not a number.
inline double ParseMetadataNumber(const char* szText, double dDefault) {
  if (!szText || !*szText) return dDefault;
  double dValue = dDefault;
  const char* szEnd = szText + std::char_traits<char>::length(szText);
  auto result = std::from_chars(szText, szEnd, dValue);
  return result.ec == std::errc() ? dValue : dDefault;
}
