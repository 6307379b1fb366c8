// Georeferencing taken from the tiles, as the dialog's two take-from-tile
// commands do it, for compressor-cli --georef-from-tiles.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "GeorefLists.h"
#include "TileGrid.h"

struct CGeorefValues {
  double dOriginX = 0.0;
  double dOriginY = 0.0;
  double dExtentX = 0.0;
  double dExtentY = 0.0;  // magnitude
};

// Origin, extents and Y direction from the first tile that carries them, then
// projection, datum, units and Y direction from the first tile that declares
// them. Prints what was taken from where (unless bQuiet) and, when a GeoTIFF's
// coordinate system cannot be named, its key listing and a note. Returns
// the reason the mosaic cannot be placed when no tile placed it and a tile
// that would have was passed over as rotated; "" otherwise.
std::string TakeGeorefFromTiles(const CTileGrid& grid, CGeorefLists& lists, CGeorefValues& values, FILE* pErr,
                                bool bQuiet);

// Selects --projection and --datum: "EPSG:<code>" (a projected or
// geographic system for the projection, which sets the datum too; a
// geographic system for the datum), an entry's whole name ignoring case, or
// the beginning of exactly one entry's name. False with strError for an
// unknown text, or one that begins several names (the first few named).
bool ChooseCatalogueEntries(CGeorefLists& lists, const std::optional<std::string>& strProjection,
                            const std::optional<std::string>& strDatum, std::string& strError);

// The entries of one catalogue list ("projections" or "datums") whose name
// contains strText (ignoring case) or whose code is strText ("EPSG:" may
// lead it), one "EPSG:<code>  <name>" line each; all for an empty text.
std::vector<std::string> CatalogueLines(const CGeorefLists& lists, const std::string& strKind,
                                        const std::string& strText);

// "" when the job uses the coordinate system the first tile declaring one
// declares (or none does); otherwise a note naming both.
std::string UnusedTileCrsNote(const CTileGrid& grid, const CGeorefLists& lists);
