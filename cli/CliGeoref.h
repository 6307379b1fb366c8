// Georeferencing taken from the tiles, as the dialog's two take-from-tile
// commands do it, for compressor-cli --georef-from-tiles.
#pragma once

#include <cstdio>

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
// coordinate system cannot be named, its key listing and a note.
void TakeGeorefFromTiles(const CTileGrid& grid, CGeorefLists& lists, CGeorefValues& values, FILE* pErr,
                         bool bQuiet);
