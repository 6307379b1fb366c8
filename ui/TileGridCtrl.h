// The tile grid control: shows the dialog's CTileGrid (data cell (r, c) is
// tile row r-1, tile column c-1; a cell shows its path's file-name part) and
// lets the user fill it by dropping files or text, and move or copy a cell
// by dragging it.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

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
  // Asks the user for tile files (one when !bMany); empty when cancelled.
  virtual QStringList ChooseTiles(bool bMany) { return {}; }
};

// The characters after the later of the last '/' and the last '\'; the
// whole path when it holds neither.
std::string FileNamePart(const std::string& strPath);

class CTileGridCtrl : public CMSFlexGrid {
  Q_OBJECT
 signals:
  // An undo changed the grid's size; the owner's counts follow it.
  void SizeChanged();

 public:
  explicit CTileGridCtrl(QWidget* pParent = nullptr);

  void SetOwner(ITileGridOwner* pOwner) { m_pOwner = pOwner; }
  void SetTileGrid(CTileGrid* pTileGrid) { m_pTileGrid = pTileGrid; }
  // Counts include the header row and column.
  void SetGridSize(long nRows, long nCols);
  // Note the order: column first.
  void SetCellPath(long nCol, long nRow, const std::string& strPath);

  // Fills the current cell's column downwards with the files, exactly as a
  // drop of the same files on that cell does.
  void AddFiles(const QStringList& files);
  // Asks the owner for tile files and adds them (the "Add tiles..." command).
  void OnAddTiles();
  // Empties the selected cells.
  void DeleteSelection();
  // Takes back the last change made through the control (a drop, a move,
  // Delete, added tiles). False when there is none.
  bool Undo();
  bool CanUndo() const { return !m_undo.empty(); }
  // Forgets the changes: the grid was replaced or resized from outside.
  void ClearUndo() { m_undo.clear(); }

  QString CellText(long nRow, long nCol) const override;
  QString CellToolTip(long nRow, long nCol) const override;

 protected:
  void StoreCellText(long nRow, long nCol, const QString& strText) override;
  // Delete empties the selected cells: a tile dropped in the wrong place can
  // be taken out again.
  void keyPressEvent(QKeyEvent* pEvent) override;
  // Double-clicking a data cell chooses a file for that cell alone.
  void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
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
  void MakeCurrent(long nRow, long nCol);
  // Undo records: BeginEdit before a change, RecordCell before each cell it
  // writes, EndEdit after it (an edit that changed nothing is dropped).
  void BeginEdit();
  void RecordCell(long nRow, long nCol);
  void EndEdit();

  // The size before one change and the paths it replaced.
  struct CGridEdit {
    long nRows = 0;
    long nCols = 0;
    std::vector<std::pair<std::pair<size_t, size_t>, std::string>> cells;
  };
  std::vector<CGridEdit> m_undo;
  bool m_bDroppedOnSelf = false;  // the pending drag was dropped on this grid

  ITileGridOwner* m_pOwner = nullptr;
  long m_nDragSourceCol = -1;
  long m_nDragSourceRow = -1;
  int m_bDragInProgress = 0;
  CTileGrid* m_pTileGrid = nullptr;
};
