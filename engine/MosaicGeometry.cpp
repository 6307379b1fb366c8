// The mosaic's pixel size and georeferencing, settled from the first tile
// that can be read and the values the user gave.
#include <cstdint>
#include <limits>

#include "GuardedCall.h"
#include "MosaicCompressor.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"

namespace {

// String-table number of the status text shown while a tile is probed; SetStatusText formats it
// with the tile's path.
constexpr unsigned kExaminingTileText = 117;
// Sizes are 32-bit everywhere in the codec layer.
constexpr uint64_t kMaxMosaicSide = std::numeric_limits<uint32_t>::max();

}  // namespace

// Runs the same search that Compress runs, then hands out m_geometryError, which stays success
// when no tile was found at all and when one was used.
bool CMosaicCompressor::PreviewGeometry(CNCSError& error) {
  const bool bFound = ResolveGeometry();
  error = m_geometryError;
  return bFound;
}

// Scans the cells row by row, left to right; the first cell whose probe neither throws nor answers
// NotFound decides the result.
bool CMosaicCompressor::ResolveGeometry() {
  m_geometryError = CNCSError();
  // An absent or empty grid leaves m_geometryError at success, which callers read as no readable
  // tile.
  if (m_pTileGrid == nullptr || m_pTileGrid->empty()) return false;
  const size_t nRows = m_pTileGrid->RowCount();
  for (size_t i = 0; i < nRows; ++i) {
    const CTileRow& row = (*m_pTileGrid)[i];
    for (size_t j = 0; j < row.size(); ++j) {
      const std::string& strPath = row[j];
      if (strPath.empty()) continue;
      SetStatusText(kExaminingTileText, strPath);
      TileProbe probe = TileProbe::NotFound;
      // A throwing probe counts like an unreadable tile: the search moves on to the next cell,
      // after the name of any structured exception was shown.
      const CaughtException caught = RunGuarded([&] { probe = ProbeTile(strPath, i, j, row.size(), nRows); });
      ReportStructured(caught);
      if (caught.bCaught || probe == TileProbe::NotFound) continue;
      // Clearing the stored status lets WriteStatus show line counts again instead of the
      // examining text.
      m_strStatus.clear();
      // A Refused probe ends the search too: later tiles are not tried, and false comes back with
      // m_geometryError set.
      return probe == TileProbe::Found;
    }
  }
  m_strStatus.clear();
  return false;
}

CMosaicCompressor::TileProbe CMosaicCompressor::ProbeTile(const std::string& strPath, size_t nRow, size_t nCell,
                                                          size_t nCols, size_t nRows) {
  // ECW/JP2 names go to the codec, a GeoTIFF whose corners convert gives its own georeferencing,
  // and any other file is read by the image library for its size alone.
  if (IsEcwOrJp2Name(strPath.c_str())) return ProbeCodecTile(strPath, nRow, nCell, nCols, nRows);
  if (m_geoRef.CheckGeoTiff(strPath.c_str()) & GEOTIFF_CORNERS_CONVERT)
    return ProbeGeoTiffTile(strPath, nRow, nCell, nCols, nRows);
  return ProbeRasterTile(strPath, nCols, nRows);
}

// A tile of no pixels says nothing about the mosaic; a tile whose mosaic
// would not fit the output's 32-bit sizes ends the run instead of wrapping.
CMosaicCompressor::TileProbe CMosaicCompressor::SetMosaicSize(const std::string& strPath, uint64_t nWidth,
                                                              uint64_t nHeight, size_t nCols, size_t nRows) {
  if (nWidth == 0 || nHeight == 0) return TileProbe::NotFound;
  // Both products are formed in 64 bits: for example, 70000-pixel tiles in 70000 columns make
  // 4900000000, above 4294967295, so the tile is refused instead of the size wrapping.
  const uint64_t nSizeX = nWidth * nCols;
  const uint64_t nSizeY = nHeight * nRows;
  if (nWidth > kMaxMosaicSide || nHeight > kMaxMosaicSide || nSizeX > kMaxMosaicSide || nSizeY > kMaxMosaicSide) {
    m_geometryError = CNCSError(
        NCS_INVALID_FILE_INFO,
        "a grid of " + std::to_string(nRows) + " x " + std::to_string(nCols) + " tiles of " + std::to_string(nWidth) +
            " x " + std::to_string(nHeight) + " pixels (the size of " + strPath + ") makes a mosaic of " +
            std::to_string(nSizeX) + " x " + std::to_string(nSizeY) + " pixels; the output holds at most " +
            std::to_string(kMaxMosaicSide) + " pixels per side");
    return TileProbe::Refused;
  }
  // The narrowing casts are safe only past the check above, which held every value to
  // kMaxMosaicSide.
  m_nTileWidth = static_cast<uint32_t>(nWidth);
  m_nTileHeight = static_cast<uint32_t>(nHeight);
  m_info.nSizeX = static_cast<uint32_t>(nSizeX);
  m_info.nSizeY = static_cast<uint32_t>(nSizeY);
  return TileProbe::Found;
}

CMosaicCompressor::TileProbe CMosaicCompressor::ProbeCodecTile(const std::string& strPath, size_t nRow, size_t nCell,
                                                               size_t nCols, size_t nRows) {
  CNCSFile file;
  // A tile that the codec cannot open counts as not found, so the search tries the next cell.
  if (!file.Open(strPath.c_str(), false, false).Success()) return TileProbe::NotFound;
  const NCSFileViewFileInfoEx* pTile = file.GetFileInfo();
  if (pTile == nullptr) return TileProbe::NotFound;
  const TileProbe probe = SetMosaicSize(strPath, pTile->nSizeX, pTile->nSizeY, nCols, nRows);
  if (probe != TileProbe::Found) return probe;

  const double w = m_nTileWidth;
  const double h = m_nTileHeight;
  const double dCols = static_cast<double>(nCols);
  const double dRows = static_cast<double>(nRows);
  // These origin steps must run before the extents are filled below, since they test the extents
  // for 0. For example, a tile in row 2 with origin Y 1000, 500 lines and increment 2 gives 1000 -
  // 500 * 2 * 2 = -1000.
  if (m_dExtentY == 0.0 && m_info.fOriginY == 0.0)
    m_info.fOriginY = pTile->fOriginY - h * pTile->fCellIncrementY * static_cast<double>(nRow);
  if (m_dExtentX == 0.0 && m_info.fOriginX == 0.0)
    m_info.fOriginX = pTile->fOriginX - w * pTile->fCellIncrementX * static_cast<double>(nCell);
  if (m_dExtentY == 0.0) m_dExtentY = h * dRows * pTile->fCellIncrementY;
  if (m_dExtentX == 0.0) m_dExtentX = w * dCols * pTile->fCellIncrementX;
  // The increments always follow from the extent over the mosaic size, whether the extent came
  // from the user or from the tile.
  m_info.fCellIncrementY = m_dExtentY / m_info.nSizeY;
  m_info.fCellIncrementX = m_dExtentX / m_info.nSizeX;
  return TileProbe::Found;
}

CMosaicCompressor::TileProbe CMosaicCompressor::ProbeGeoTiffTile(const std::string& strPath, size_t nRow,
                                                                 size_t nCell, size_t nCols, size_t nRows) {
  double x0 = 0.0, y0 = 0.0, dx = 0.0, dy = 0.0;
  uint32_t nWidth = 0, nHeight = 0;
  // nRead serves only to spot a rotated tile; the width and height are used whatever it returned.
  const int nRead = m_geoRef.GetGeoTiffExtents(strPath.c_str(), x0, y0, dx, dy, nWidth, nHeight);
  const TileProbe probe = SetMosaicSize(strPath, nWidth, nHeight, nCols, nRows);
  if (probe != TileProbe::Found) return probe;
  // A rotated tile cannot say where the mosaic lies; only the user's full
  // placement can.
  const bool bUserPlaced =
      m_info.fOriginX != 0.0 && m_info.fOriginY != 0.0 && m_dExtentX != 0.0 && m_dExtentY != 0.0;
  if (nRead == GEOTIFF_EXTENTS_ROTATED && !bUserPlaced) {
    m_geometryError = CNCSError(NCS_INVALID_FILE_INFO,
                                RotatedTileMessage(strPath) + "; give the origin and extent of the mosaic");
    return TileProbe::Refused;
  }

  // Unlike the codec path, the origin is derived only together with the extent, so a user extent
  // with a zero origin keeps the origin at 0.
  if (m_dExtentY == 0.0) {
    m_dExtentY = static_cast<double>(nRows) * dy;
    if (m_info.fOriginY == 0.0) m_info.fOriginY = y0 - static_cast<double>(nRow) * dy;
  }
  m_info.fCellIncrementY = m_dExtentY / m_info.nSizeY;
  if (m_dExtentX == 0.0) {
    m_dExtentX = static_cast<double>(nCols) * dx;
    if (m_info.fOriginX == 0.0) m_info.fOriginX = x0 - static_cast<double>(nCell) * dx;
  }
  m_info.fCellIncrementX = m_dExtentX / m_info.nSizeX;
  return TileProbe::Found;
}

CMosaicCompressor::TileProbe CMosaicCompressor::ProbeRasterTile(const std::string& strPath, size_t nCols,
                                                                size_t nRows) {
  Magick::Image image;
  std::string strReason;
  if (!ReadRasterTile(strPath, RasterRead::HeaderOnly, image, strReason)) return TileProbe::NotFound;
  const TileProbe probe = SetMosaicSize(strPath, image.columns(), image.rows(), nCols, nRows);
  if (probe != TileProbe::Found) return probe;

  // Without georeferencing the mosaic is measured in pixels.
  if (m_dExtentY == 0.0) {
    // For example, a grid of 3 rows and 2 columns of 400 x 300 tiles gives size 800 x 900, extent
    // Y 900, origin Y 900 and increment 1; origin X is left as it stands.
    m_info.fCellIncrementY = 1.0;
    m_dExtentY = m_info.nSizeY;
    if (m_info.fOriginY == 0.0) m_info.fOriginY = m_info.nSizeY;
  } else {
    m_info.fCellIncrementY = m_dExtentY / m_info.nSizeY;
  }
  if (m_dExtentX == 0.0) {
    m_info.fCellIncrementX = 1.0;
    m_dExtentX = m_info.nSizeX;
  } else {
    m_info.fCellIncrementX = m_dExtentX / m_info.nSizeX;
  }
  return TileProbe::Found;
}
