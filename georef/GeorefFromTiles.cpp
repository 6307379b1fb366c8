#include "GeorefFromTiles.h"

#include <cmath>
#include <optional>

#include "NCSFile.h"
#include "ResourceLibrary.h"

namespace {

// String-table texts the list entries begin with.
constexpr unsigned kStrYFalls = 112;
constexpr unsigned kStrYGrows = 113;
constexpr unsigned kStrUnitsFirst = 107;  // 107..110: unit codes 1..4

constexpr int32_t kUserDefined = 32767;

// The header of an .ecw/.jp2 tile, copied out so that the file can be
// closed at once; nothing when it does not open or describe itself.
struct CCodecHeader {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  int32_t nUnits = 0;
  double dIncrementX = 0.0;
  double dIncrementY = 0.0;
  double dOriginX = 0.0;
  double dOriginY = 0.0;
  std::string strDatum;
  std::string strProjection;
};

std::optional<CCodecHeader> ReadCodecHeader(const std::string& strPath) {
  try {
    CNCSFile file;
    if (!file.Open(strPath.c_str(), false, false).Success()) return std::nullopt;
    const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
    if (!pInfo) return std::nullopt;
    CCodecHeader header;
    header.nWidth = pInfo->nSizeX;
    header.nHeight = pInfo->nSizeY;
    header.nUnits = pInfo->eCellSizeUnits;
    header.dIncrementX = pInfo->fCellIncrementX;
    header.dIncrementY = pInfo->fCellIncrementY;
    header.dOriginX = pInfo->fOriginX;
    header.dOriginY = pInfo->fOriginY;
    header.strDatum = pInfo->szDatum ? pInfo->szDatum : "";
    header.strProjection = pInfo->szProjection ? pInfo->szProjection : "";
    return header;
  } catch (...) {
    // A tile the codec layer chokes on is passed over like one that does not open.
    return std::nullopt;
  }
}

// The five values of one tile: outer top-left corner and signed extents
// (dy negative when map Y falls downward).
struct CTileValues {
  double dX0 = 0.0;
  double dY0 = 0.0;
  double dDX = 0.0;
  double dDY = 0.0;
  ETileGeorefSource source = ETileGeorefSource::None;
};

// Reads one tile's values. GeoTIFF and world-file readers write into the
// caller's fields, which is where the values are then taken from.
std::optional<CTileValues> ReadTileValues(const std::string& strPath, CGeoRefReader& reader,
                                          CMosaicGeorefFields& fields) {
  if (IsEcwOrJp2Name(strPath.c_str())) {
    std::optional<CCodecHeader> header = ReadCodecHeader(strPath);
    if (!header) return std::nullopt;
    return CTileValues{header->dOriginX, header->dOriginY, header->nWidth * header->dIncrementX,
                       header->nHeight * header->dIncrementY, ETileGeorefSource::EcwJp2Header};
  }
  if (reader.CheckGeoTiff(strPath.c_str()) != 0) {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    if ((reader.GetGeoTiffExtents(strPath.c_str(), fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX,
                                  fields.m_dExtentY, nWidth, nHeight) &
         1) == 0)
      return std::nullopt;
    return CTileValues{fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX, fields.m_dExtentY,
                       ETileGeorefSource::GeoTiff};
  }
  if (reader.WorldFileExists(strPath.c_str())) {
    if (!reader.GetWorldFileGeoref(strPath.c_str(), fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX,
                                   fields.m_dExtentY))
      return std::nullopt;
    // An empty world file delivers nothing; taking the fields' old values
    // for a tile's corner would place the mosaic at random.
    if (!reader.HasText()) return std::nullopt;
    // That reader reports extent Y positive when map Y falls downward.
    return CTileValues{fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX, -fields.m_dExtentY,
                       ETileGeorefSource::WorldFile};
  }
  return std::nullopt;
}

// True when the tile's values, moved to the whole mosaic, are all numbers.
bool IsFiniteTile(const CTileValues& values, size_t nRow, size_t nCell, size_t nCells, size_t nRows) {
  return std::isfinite(values.dX0 - static_cast<double>(nCell) * values.dDX) &&
         std::isfinite(values.dY0 - static_cast<double>(nRow) * values.dDY) &&
         std::isfinite(static_cast<double>(nCells) * values.dDX) &&
         std::isfinite(static_cast<double>(nRows) * values.dDY);
}

void SelectYDirection(CGeorefLists& lists, bool bFalls) {
  lists.m_directionY.SelectString(resources::LoadResString(bFalls ? kStrYFalls : kStrYGrows));
}

CTileGeorefResult Found(size_t nRow, size_t nCell, const std::string& strPath, ETileGeorefSource source) {
  CTileGeorefResult result;
  result.m_bFound = true;
  result.m_nRow = nRow;
  result.m_nCell = nCell;
  result.m_strPath = strPath;
  result.m_source = source;
  return result;
}

// Selections from a GeoTIFF with a model type; false when it describes nothing.
bool SelectFromGeoTiff(const std::string& strPath, CGeoRefReader& reader, CGeorefLists& lists,
                       CProjectionFromTileResult& result) {
  std::string strListing;
  int32_t nPCSCode = 0;
  int32_t nYDirection = 0;
  int32_t nUnitCode = 0;
  if ((reader.DescribeGeoTiff(strPath.c_str(), strListing, nPCSCode, nYDirection, nUnitCode) & 2) == 0) return false;

  bool bNamed = false;
  if (nPCSCode < kUserDefined) {
    std::string strProjection;
    std::string strDatum;
    if (CNCSJP2FileView::GetProjectionAndDatum(nPCSCode, strProjection, strDatum).Success()) {
      bNamed = true;
      lists.m_projection.SelectString(strProjection);
      lists.m_datum.SelectString(strDatum);
    }
  }
  if (nUnitCode >= 1 && nUnitCode <= 4)
    lists.m_units.SelectString(resources::LoadResString(kStrUnitsFirst + static_cast<unsigned>(nUnitCode - 1)));
  if (nYDirection == -1 || nYDirection == 1) SelectYDirection(lists, nYDirection == -1);

  result.m_nPCSCode = nPCSCode;
  result.m_strKeyListing = std::move(strListing);
  result.m_bShowKeyListing = !bNamed;
  return true;
}

}  // namespace

CTileGeorefResult TakeGeorefFromTiles(const CTileGrid& grid, CGeoRefReader& reader, CMosaicGeorefFields& fields,
                                      CGeorefLists& lists) {
  const double dRows = static_cast<double>(grid.size());
  for (size_t i = 0; i < grid.size(); ++i) {
    const CTileRow& row = grid[i];
    for (size_t j = 0; j < row.size(); ++j) {
      if (row[j].empty()) continue;
      std::optional<CTileValues> values = ReadTileValues(row[j], reader, fields);
      // A tile whose numbers overflow (a pixel size of 1e308, say) places
      // nothing; passed on, they would only stop the run later.
      if (!values || !IsFiniteTile(*values, i, j, row.size(), grid.size())) continue;

      fields.m_dOriginX = values->dX0 - static_cast<double>(j) * values->dDX;
      fields.m_dOriginY = values->dY0 - static_cast<double>(i) * values->dDY;
      fields.m_dExtentX = static_cast<double>(row.size()) * values->dDX;
      fields.m_dExtentY = std::fabs(dRows * values->dDY);
      // A tile without any Y extent says nothing about the direction; the
      // header of a codec tile then counts as growing, the others as falling.
      bool bFalls = values->dDY < 0 || (values->dDY == 0 && values->source != ETileGeorefSource::EcwJp2Header);
      SelectYDirection(lists, bFalls);
      return Found(i, j, row[j], values->source);
    }
  }
  return CTileGeorefResult();
}

CProjectionFromTileResult TakeProjectionFromTiles(const CTileGrid& grid, CGeoRefReader& reader,
                                                  CGeorefLists& lists) {
  for (size_t i = 0; i < grid.size(); ++i) {
    const CTileRow& row = grid[i];
    for (size_t j = 0; j < row.size(); ++j) {
      const std::string& strPath = row[j];
      if (strPath.empty()) continue;
      CProjectionFromTileResult result;
      if (IsEcwOrJp2Name(strPath.c_str())) {
        std::optional<CCodecHeader> header = ReadCodecHeader(strPath);
        if (!header) continue;
        SelectYDirection(lists, header->dIncrementY < 0);
        lists.m_datum.SelectString(header->strDatum);
        lists.m_projection.SelectString(header->strProjection);
        lists.m_units.SelectData(header->nUnits);
        static_cast<CTileGeorefResult&>(result) = Found(i, j, strPath, ETileGeorefSource::EcwJp2Header);
        return result;
      }
      if ((reader.CheckGeoTiff(strPath.c_str()) & GEOTIFF_HAS_MODEL_TYPE) == 0) continue;
      if (!SelectFromGeoTiff(strPath, reader, lists, result)) continue;
      static_cast<CTileGeorefResult&>(result) = Found(i, j, strPath, ETileGeorefSource::GeoTiff);
      return result;
    }
  }
  return CProjectionFromTileResult();
}

int GeorefButtonFlags(const CTileGrid& grid, CGeoRefReader& reader, size_t nRows, size_t nColumns) {
  for (size_t i = 0; i < nRows && i < grid.size(); ++i) {
    const CTileRow& row = grid[i];
    for (size_t j = 0; j < nColumns && j < row.size(); ++j) {
      const std::string& strPath = row[j];
      int nFlags = 0;
      if (IsEcwOrJp2Name(strPath.c_str()))
        nFlags = GEOREF_BUTTON_TAKE_GEOREF | GEOREF_BUTTON_TAKE_PROJECTION;
      else if (!strPath.empty())
        nFlags = reader.CheckGeoTiff(strPath.c_str());
      if (nFlags == 0 && !strPath.empty() && reader.WorldFileExists(strPath.c_str())) nFlags = GEOREF_BUTTON_TAKE_GEOREF;
      if (nFlags != 0) return nFlags;
    }
  }
  return 0;
}
