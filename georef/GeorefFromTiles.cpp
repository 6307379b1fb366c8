#include "GeorefFromTiles.h"

#include <cmath>
#include <optional>
#include <set>

#include <Magick++.h>

#include "ClassicNumbers.h"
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
  uint32_t nWidth = 0;  // pixel size; 0 when not asked for or unknown
  uint32_t nHeight = 0;
};

// Reads one tile's values. GeoTIFF and world-file readers write into the
// caller's fields, which is where the values are then taken from. A tile
// whose georeferencing is rotated gives nothing and adds its reason.
std::optional<CTileValues> ReadTileValues(const std::string& strPath, CGeoRefReader& reader,
                                          CMosaicGeorefFields& fields, std::vector<std::string>& passedOver) {
  if (IsEcwOrJp2Name(strPath.c_str())) {
    std::optional<CCodecHeader> header = ReadCodecHeader(strPath);
    if (!header) return std::nullopt;
    return CTileValues{header->dOriginX, header->dOriginY, header->nWidth * header->dIncrementX,
                       header->nHeight * header->dIncrementY, ETileGeorefSource::EcwJp2Header, header->nWidth,
                       header->nHeight};
  }
  if (reader.CheckGeoTiff(strPath.c_str()) != 0) {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    const int nRead = reader.GetGeoTiffExtents(strPath.c_str(), fields.m_dOriginX, fields.m_dOriginY,
                                               fields.m_dExtentX, fields.m_dExtentY, nWidth, nHeight);
    if (nRead == GEOTIFF_EXTENTS_ROTATED) passedOver.push_back(RotatedTileMessage(strPath));
    if (nRead != GEOTIFF_EXTENTS_READ) return std::nullopt;
    return CTileValues{fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX, fields.m_dExtentY,
                       ETileGeorefSource::GeoTiff, nWidth, nHeight};
  }
  if (reader.WorldFileExists(strPath.c_str())) {
    if (!reader.GetWorldFileGeoref(strPath.c_str(), fields.m_dOriginX, fields.m_dOriginY, fields.m_dExtentX,
                                   fields.m_dExtentY))
      return std::nullopt;
    // An empty world file delivers nothing; taking the fields' old values
    // for a tile's corner would place the mosaic at random.
    if (!reader.HasText()) return std::nullopt;
    if (reader.IsWorldFileRotated()) {
      passedOver.push_back(RotatedTileMessage(strPath));
      return std::nullopt;
    }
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

  const bool bNamed = nPCSCode > 0 && nPCSCode < kUserDefined && lists.SelectEpsg(nPCSCode);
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
  std::vector<std::string> passedOver;
  for (size_t i = 0; i < grid.size(); ++i) {
    const CTileRow& row = grid[i];
    for (size_t j = 0; j < row.size(); ++j) {
      if (row[j].empty()) continue;
      std::optional<CTileValues> values = ReadTileValues(row[j], reader, fields, passedOver);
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
      CTileGeorefResult result = Found(i, j, row[j], values->source);
      result.m_passedOver = std::move(passedOver);
      return result;
    }
  }
  CTileGeorefResult result;
  result.m_passedOver = std::move(passedOver);
  return result;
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
        // The header's names are whole catalogue names: an exact match
        // first, so that "WGS 84" does not pick "WGS 84 (G730)".
        if (lists.m_datum.SelectExact(header->strDatum) < 0) lists.m_datum.SelectString(header->strDatum);
        if (lists.m_projection.SelectExact(header->strProjection) < 0)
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

namespace {

std::string CellText(const std::string& strPath, size_t nRow, size_t nCell) {
  return strPath + " (row " + std::to_string(nRow + 1) + ", column " + std::to_string(nCell + 1) + ")";
}

std::string PairText(double dX, double dY) {
  return classic::FormatShortest(dX) + " " + classic::FormatShortest(dY);
}

// The pixel size of a world-file tile, which its world file does not hold.
void PingSize(const std::string& strPath, CTileValues& values) {
  Magick::Image image;
  try {
    image.ping(strPath);
  } catch (const Magick::Warning&) {
  } catch (...) {
    return;
  }
  values.nWidth = static_cast<uint32_t>(image.columns());
  values.nHeight = static_cast<uint32_t>(image.rows());
}

bool Differs(double dValue, double dReference) {
  return std::fabs(dValue - dReference) > 1e-6 * std::fabs(dReference);
}

}  // namespace

std::vector<std::string> CheckTilePlacement(const CTileGrid& grid, CGeoRefReader& reader) {
  std::vector<std::string> warnings;
  std::set<std::string> checked;
  std::optional<CTileValues> first;
  std::string strFirst;
  size_t nFirstRow = 0, nFirstCell = 0;
  for (size_t i = 0; i < grid.size(); ++i) {
    for (size_t j = 0; j < grid[i].size(); ++j) {
      const std::string& strPath = grid[i][j];
      // A file placed in several cells is checked where it first appears.
      if (strPath.empty() || !checked.insert(strPath).second) continue;
      CMosaicGeorefFields scratch;
      std::vector<std::string> ignored;
      std::optional<CTileValues> values = ReadTileValues(strPath, reader, scratch, ignored);
      if (!values || !IsFiniteTile(*values, i, j, grid[i].size(), grid.size())) continue;
      if (values->source == ETileGeorefSource::WorldFile) PingSize(strPath, *values);
      if (values->nWidth == 0 || values->nHeight == 0) continue;
      if (!first) {
        first = values;
        strFirst = strPath;
        nFirstRow = i;
        nFirstCell = j;
        continue;
      }
      const double dCellX = first->dDX / first->nWidth;
      const double dCellY = first->dDY / first->nHeight;
      if (values->nWidth != first->nWidth || values->nHeight != first->nHeight ||
          Differs(values->dDX / values->nWidth, dCellX) || Differs(values->dDY / values->nHeight, dCellY)) {
        warnings.push_back("tile " + CellText(strPath, i, j) + " has " + std::to_string(values->nWidth) + " x " +
                           std::to_string(values->nHeight) + " pixels of " +
                           PairText(values->dDX / values->nWidth, values->dDY / values->nHeight) +
                           " map units, but the first georeferenced tile " + CellText(strFirst, nFirstRow, nFirstCell) +
                           " has " + std::to_string(first->nWidth) + " x " + std::to_string(first->nHeight) +
                           " pixels of " + PairText(dCellX, dCellY));
        continue;
      }
      const double dExpectedX = first->dX0 + (static_cast<double>(j) - static_cast<double>(nFirstCell)) * first->dDX;
      const double dExpectedY = first->dY0 + (static_cast<double>(i) - static_cast<double>(nFirstRow)) * first->dDY;
      if (std::fabs(values->dX0 - dExpectedX) > 0.5 * std::fabs(dCellX) ||
          std::fabs(values->dY0 - dExpectedY) > 0.5 * std::fabs(dCellY))
        warnings.push_back("tile " + CellText(strPath, i, j) + " lies at " + PairText(values->dX0, values->dY0) +
                           ", but its cell puts it at " + PairText(dExpectedX, dExpectedY) +
                           ", more than half a pixel away: are tiles swapped or missing?");
    }
  }
  return warnings;
}
