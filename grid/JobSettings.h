// A whole job as the settings file stores it: the main dialog's settings and
// the tile grid. Both front ends read and write settings files through here.
#pragma once

#include <cstddef>
#include <string>

#include "TileGrid.h"

// Settings are kept as the texts the dialog shows, because a saved file
// carries the list entries' texts and the number fields' texts as they stand;
// the accessors convert them the way loading does.
struct CJobSettings {
  std::string m_strOutputFile;
  std::string m_strDatum;       // text of the datum list
  std::string m_strProjection;  // text of the projection list
  std::string m_strUnits;       // text of the units list
  std::string m_strDirectionY;  // text of the Y-direction list
  std::string m_strOriginX;
  std::string m_strOriginY;
  std::string m_strExtentX;
  std::string m_strExtentY;  // a magnitude; the Y-direction list gives the sign
  std::string m_strRatio;
  // Its row and column counts are the file's counts.
  CTileGrid m_tileGrid;

  // Conversions in the classic locale (atof, atoi): a text without a numeric
  // prefix gives 0, text after the number is ignored.
  double OriginX() const;
  double OriginY() const;
  double ExtentX() const;
  double ExtentY() const;
  int Ratio() const;
};

// What a load produced. Cells are read row by row until the file ends, so the
// cells read are always the first CellsRead() cells in row-major order.
struct CLoadedSettings : CJobSettings {
  // Tile-block lines read; the read that met the end of the file counts (it
  // stores an empty path). Cells beyond it keep what the target grid held.
  size_t m_nCellsRead = 0;
  // The tile block ended early: the cells from the missing line on are empty
  // or keep what the target grid held.
  bool m_bFileShort = false;

  size_t RowCount() const { return m_tileGrid.RowCount(); }
  size_t ColumnCount() const { return m_tileGrid.ColumnCount(); }
  bool IsCellRead(size_t nRow, size_t nColumn) const { return nRow * ColumnCount() + nColumn < m_nCellsRead; }
  // Resizes grid to the file's counts (the block common to both sizes keeps
  // its paths) and stores the cells read. A dialog that keeps a view in step
  // does the same through its own resize and store operations.
  void ApplyTilesTo(CTileGrid& grid) const;
};

class CSettingsFile {
 public:
  // Writes the 13 setting lines and the tile block. The file is written
  // beside the target under a temporary name and renamed over it only when
  // complete, so a failed save leaves an existing file as it was. False with
  // strError naming the file and the reason.
  static bool Save(const std::string& strPath, const CJobSettings& settings, std::string& strError);

  // Reads a whole settings file into loaded. Refuses (false, strError says
  // why) a file that cannot be read, whose first line is not the signature, or
  // whose row or column count lies outside the job limits; loaded is then
  // left unchanged, so the caller changes nothing either.
  static bool Load(const std::string& strPath, CLoadedSettings& loaded, std::string& strError);

  // The first line of every settings file.
  static std::string Signature();
};
