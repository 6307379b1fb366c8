// Keys of the metadata items the writer stores in the file (GDAL's metadata
// box inside the JPEG 2000 file) for the header fields JPEG 2000 has no
// place for. The reader gives them back, so a file written here reads back
// with exactly the header it was written with.
#pragma once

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
