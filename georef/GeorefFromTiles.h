// Taking the output's georeferencing from the tiles of a grid: what the
// dialog's two take-from-tile commands compute and which of their buttons
// are available, without widgets, so that the dialog and the command line
// share one implementation.
//
// A caller (the dialog) typically does:
//   CMosaicGeorefFields fields = <its stored origin and extent fields>;
//   CTileGeorefResult found = TakeGeorefFromTiles(grid, compressor reader, fields, lists);
//   if (found.m_bFound) <push fields and the Y-direction selection to the controls>;
//   CProjectionFromTileResult named = TakeProjectionFromTiles(grid, reader, lists);
//   if (named.m_bShowKeyListing) <show named.m_strKeyListing in the key listing dialog>;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GeoRefReader.h"
#include "GeorefLists.h"
#include "TileGrid.h"

// Where a tile's georeferencing came from.
enum class ETileGeorefSource { None, EcwJp2Header, GeoTiff, WorldFile };

// Origin and extents as the dialog stores them: the outer top-left corner
// of the mosaic and its map width and height. Extent Y is a magnitude; its
// sign lives in the Y-direction list.
struct CMosaicGeorefFields {
  double m_dOriginX = 0.0;
  double m_dOriginY = 0.0;
  double m_dExtentX = 0.0;
  double m_dExtentY = 0.0;
};

// The tile that answered a scan (m_bFound false: none did).
struct CTileGeorefResult {
  bool m_bFound = false;
  size_t m_nRow = 0;   // grid row of the tile, from 0
  size_t m_nCell = 0;  // cell within that row, from 0
  std::string m_strPath;
  ETileGeorefSource m_source = ETileGeorefSource::None;
  // Why tiles met before the answer (or, without one, any tile) were
  // passed over when the user should know: one line per tile, such as
  // georeferencing that is rotated or sheared.
  std::vector<std::string> m_passedOver;
};

// Origin, extents and Y direction from the first tile, in row-major order,
// that carries georeferencing: the header of an .ecw/.jp2 tile, else the
// GeoTIFF keys of a tile, else a world file beside it. The tile's own corner
// and extents are moved to the whole mosaic by its row and cell; a tile
// whose mosaic values would not be finite numbers is passed over, and so is
// one whose georeferencing is rotated or sheared (named in m_passedOver).
//
// On success all four fields are written and lists.m_directionY selects
// "falls" or "grows". When no tile answers, the lists are unchanged, but the
// fields may not be: the GeoTIFF and world-file readers write straight into
// them, and one that fails part-way (a GeoTIFF whose far corner does not
// convert) leaves the origin it had already written. Callers that must not
// see such partial values pass a copy.
CTileGeorefResult TakeGeorefFromTiles(const CTileGrid& grid, CGeoRefReader& reader, CMosaicGeorefFields& fields,
                                      CGeorefLists& lists);

struct CProjectionFromTileResult : CTileGeorefResult {
  // The tile is a GeoTIFF whose coordinate system the codec layer cannot
  // name: projection and datum are left as they were, and the user should
  // see the key listing to choose them by hand.
  bool m_bShowKeyListing = false;
  // libgeotiff's listing of the GeoTIFF's keys, CR LF lines ("" for .ecw/.jp2).
  std::string m_strKeyListing;
  // The GeoTIFF's EPSG code (projected, or geographic; 32767: user defined);
  // 0 otherwise.
  int32_t m_nPCSCode = 0;
};

// Projection, datum, units and Y direction from the first tile that
// declares them: an .ecw/.jp2 header, or a GeoTIFF with a model type. World
// files carry no coordinate system and are passed over. Only list
// selections change. A GeoTIFF's EPSG code selects the catalogue entries
// listed with its codes (else with its exact names); a code without both
// entries leaves projection and datum as they were and asks for the listing.
CProjectionFromTileResult TakeProjectionFromTiles(const CTileGrid& grid, CGeoRefReader& reader, CGeorefLists& lists);

// Bits of GeorefButtonFlags.
enum GeorefButtonFlag : int {
  GEOREF_BUTTON_TAKE_GEOREF = 1,      // TakeGeorefFromTiles can find something
  GEOREF_BUTTON_TAKE_PROJECTION = 2,  // TakeProjectionFromTiles can find something
};

// The flags of the first cell, within nRows x nColumns and within what the
// grid holds, that is recognised: 3 for an .ecw/.jp2 name, else the GeoTIFF
// check's bits, else 1 for a tile with a world file. 0 when none is.
int GeorefButtonFlags(const CTileGrid& grid, CGeoRefReader& reader, size_t nRows, size_t nColumns);


// One line per tile that carries georeferencing of its own and disagrees
// with the first such tile (in row-major order): it lies more than half a
// pixel away from where its cell puts it in the mosaic that tile places, or
// its pixel size or cell size differs. Tiles whose georeferencing cannot be
// read, or is rotated, are left to TakeGeorefFromTiles.
std::vector<std::string> CheckTilePlacement(const CTileGrid& grid, CGeoRefReader& reader);
