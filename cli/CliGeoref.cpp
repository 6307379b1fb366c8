#include "CliGeoref.h"

#include <string>

#include "ClassicNumbers.h"
#include "GeorefFromTiles.h"

namespace {

const char* SourceName(ETileGeorefSource source) {
  switch (source) {
    case ETileGeorefSource::EcwJp2Header: return "file header";
    case ETileGeorefSource::GeoTiff: return "GeoTIFF keys";
    case ETileGeorefSource::WorldFile: return "world file";
    default: return "nothing";
  }
}

std::string Where(const CTileGeorefResult& found) {
  return found.m_strPath + " (row " + std::to_string(found.m_nRow + 1) + ", column " +
         std::to_string(found.m_nCell + 1) + ", " + SourceName(found.m_source) + ")";
}

}  // namespace

void TakeGeorefFromTiles(const CTileGrid& grid, CGeorefLists& lists, CGeorefValues& values, FILE* pErr,
                         bool bQuiet) {
  auto note = [&](const std::string& strText) {
    if (!bQuiet) std::fprintf(pErr, "compressor-cli: %s\n", strText.c_str());
  };
  CGeoRefReader reader;

  // A reader that fails part-way may have written some fields already; the
  // job keeps its values unless a tile answered in full.
  CMosaicGeorefFields fields{values.dOriginX, values.dOriginY, values.dExtentX, values.dExtentY};
  const CTileGeorefResult found = TakeGeorefFromTiles(grid, reader, fields, lists);
  if (found.m_bFound) {
    values = {fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX, fields.m_dExtentY};
    note("origin " + classic::FormatShortest(values.dOriginX) + " " + classic::FormatShortest(values.dOriginY) +
         ", extent " + classic::FormatShortest(values.dExtentX) + " " + classic::FormatShortest(values.dExtentY) + ", " +
         lists.m_directionY.GetText() + ": from " + Where(found));
  } else {
    note("no tile carries georeferencing (an .ecw/.jp2 header, GeoTIFF keys or a world file); origin and extents "
         "stay as they were");
  }

  const CProjectionFromTileResult named = TakeProjectionFromTiles(grid, reader, lists);
  if (!named.m_bFound) {
    note("no tile declares a coordinate system; projection " + lists.m_projection.GetText() + ", datum " +
         lists.m_datum.GetText() + " and units " + lists.m_units.GetText() + " stay as they were");
    return;
  }
  if (named.m_bShowKeyListing) {
    if (!bQuiet) {
      std::string strListing = named.m_strKeyListing;
      for (size_t nAt = strListing.find('\r'); nAt != std::string::npos; nAt = strListing.find('\r', nAt))
        strListing.erase(nAt, 1);
      std::fprintf(pErr, "GeoTIFF keys of %s:\n%s%s", named.m_strPath.c_str(), strListing.c_str(),
                   strListing.empty() || strListing.back() == '\n' ? "" : "\n");
    }
    note("the coordinate system of " + named.m_strPath + " (code " + std::to_string(named.m_nPCSCode) +
         ") has no name in the catalogue: projection " + lists.m_projection.GetText() + " and datum " +
         lists.m_datum.GetText() + " stay as they were; see its keys above and give --projection and --datum");
  }
  note("projection " + lists.m_projection.GetText() + ", datum " + lists.m_datum.GetText() + ", units " +
       lists.m_units.GetText() + ": from " + Where(named));
}
