// The tile grid control: shows the dialog's CTileGrid (data cell (r, c) is
// tile row r-1, tile column c-1; a cell shows its path's file-name part) and
// lets the user fill it by dropping files or text, and move or copy a cell
// by dragging it.
#pragma once

#include <string>

#include "MSFlexGrid.h"
#include "TileGrid.h"

// What the control needs of the dialog that owns it (CCompressorDlg).
class ITileGridOwner {
 public:
  virtual ~ITileGridOwner() = default;
  // The tiles changed: re-examine them for georeferencing sources.
  virtual void UpdateGeorefButtons() = 0;
  // A notice the user has to see (OK button only).
  virtual void ShowNotice(const QString& strText) = 0;
};

// The characters after the later of the last '/' and the last '\'; the
// whole path when it holds neither.
std::string FileNamePart(const std::string& strPath);

class CTileGridCtrl : public CMSFlexGrid {
  Q_OBJECT
 public:
  explicit CTileGridCtrl(QWidget* pParent = nullptr);

  void SetOwner(ITileGridOwner* pOwner) { m_pOwner = pOwner; }
  void SetTileGrid(CTileGrid* pTileGrid) { m_pTileGrid = pTileGrid; }
  // Counts include the header row and column.
  void SetGridSize(long nRows, long nCols);
  // Note the order: column first.
  void SetCellPath(long nCol, long nRow, const std::string& strPath);

  QString CellText(long nRow, long nCol) const override;
  QString CellToolTip(long nRow, long nCol) const override;

 protected:
  void StoreCellText(long nRow, long nCol, const QString& strText) override;
  // Delete empties the selected cells: a tile dropped in the wrong place can
  // be taken out again.
  void keyPressEvent(QKeyEvent* pEvent) override;
  void OnMouseMove(short nButton, short nShift, long nX, long nY) override;
  void OnOLEStartDrag(CDataObject& data, long& nAllowedEffects) override;
  void OnOLECompleteDrag(long& nEffect) override;
  void OnOLEDragOver(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX, float& fY,
                     short& nState) override;
  void OnOLEDragDrop(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX,
                     float& fY) override;

 private:
  bool IsDataCell(long nRow, long nCol) const;
  const std::string* PathAt(long nRow, long nCol) const;
  long DropFiles(const CDataObjectFiles& files, long nRow, long nCol);

  ITileGridOwner* m_pOwner = nullptr;
  long m_nDragSourceCol = -1;
  long m_nDragSourceRow = -1;
  int m_bDragInProgress = 0;
  CTileGrid* m_pTileGrid = nullptr;
};
