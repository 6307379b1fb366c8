/*
 * The control keeps the dialog's tile grid and its on-screen cells in step. Every change goes
 * through BeginEdit, then RecordCell for each cell before it is written, then EndEdit, so that one
 * undo record holds the grid size from before the change and the paths it replaced. The changes
 * are a text or file drop, a dragged move, Delete, a double-click or added tiles. Undo puts the
 * size back first and then writes the recorded paths back. A drag inside the grid spans two
 * callbacks: the drop opens an edit and leaves it open (m_bDroppedOnSelf), and the complete-drag
 * callback clears the source cell and closes that same edit, so a move is undone in one step. View
 * row and column 0 are headers; data cell (r, c) is tile-grid element [r-1][c-1].
 */
#include "TileGridCtrl.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>

#include "JobLimits.h"

namespace {

// Converts a shown or dropped name into the byte form Qt uses for file names; FromPath is the
// reverse, used for everything displayed.
std::string ToPath(const QString& strText) { return QFile::encodeName(strText).toStdString(); }

QString FromPath(const std::string& strPath) { return QFile::decodeName(QByteArray::fromStdString(strPath)); }

}  // namespace

// Worked cases: "a/b\\c.png" has '/' at 1 and '\\' at 3, so the cut is at 3 and the result is
// "c.png". "c.png" with no separator comes back whole. A path ending in a separator gives an empty
// string.
std::string FileNamePart(const std::string& strPath) {
  const size_t nSlash = strPath.rfind('/');
  const size_t nBackslash = strPath.rfind('\\');
  size_t nCut = std::string::npos;
  // When both separators occur, the later one wins. Otherwise the one found is used, and npos
  // stays npos when neither occurs.
  if (nSlash != std::string::npos && nBackslash != std::string::npos)
    nCut = std::max(nSlash, nBackslash);
  else if (nSlash != std::string::npos)
    nCut = nSlash;
  else
    nCut = nBackslash;
  return nCut == std::string::npos ? strPath : strPath.substr(nCut + 1);
}

namespace {

// Undo keeps this many changes; each holds only the cells it replaced.
constexpr size_t kUndoDepth = 100;

}  // namespace

CTileGridCtrl::CTileGridCtrl(QWidget* pParent) : CMSFlexGrid(pParent) {
  // The context menu offers what the keys and the dialog's button do. The
  // shortcuts after the tab are labels only: the keys reach keyPressEvent.
  auto* pAdd = new QAction(QStringLiteral("Add tiles..."), this);
  // EndEdit finds this action again by this object name to enable or disable it.
  pAdd->setObjectName(QStringLiteral("addTilesAction"));
  connect(pAdd, &QAction::triggered, this, &CTileGridCtrl::OnAddTiles);
  auto* pDelete = new QAction(QStringLiteral("Empty the selected cells\tDel"), this);
  pDelete->setObjectName(QStringLiteral("deleteAction"));
  connect(pDelete, &QAction::triggered, this, &CTileGridCtrl::DeleteSelection);
  auto* pUndo = new QAction(QStringLiteral("Undo\tCtrl+Z"), this);
  pUndo->setObjectName(QStringLiteral("undoAction"));
  connect(pUndo, &QAction::triggered, this, &CTileGridCtrl::Undo);
  // With ActionsContextMenu, Qt shows exactly these actions as the right-click menu.
  addActions({pAdd, pDelete, pUndo});
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

// At the depth limit the oldest record is dropped before the new one is added, so at most 100
// records are kept. The new record notes the current size (header included) and starts with no
// cells.
void CTileGridCtrl::BeginEdit() {
  if (m_undo.size() >= kUndoDepth) m_undo.erase(m_undo.begin());
  m_undo.push_back(CGridEdit{GetRows(), GetCols(), {}});
}

// Only cells that exist in the tile grid are recorded, as 1-based (row, column) with a copy of the
// old path. The cell goes into the newest record, so BeginEdit has to come first.
void CTileGridCtrl::RecordCell(long nRow, long nCol) {
  const std::string* pPath = PathAt(nRow, nCol);
  if (pPath && !m_undo.empty()) m_undo.back().cells.push_back({{size_t(nRow), size_t(nCol)}, *pPath});
}

// A record with no cells and an unchanged size stands for a change that did nothing, so it is
// popped. A record with cells stays even when the paths written equal the old ones.
void CTileGridCtrl::EndEdit() {
  if (!m_undo.empty() && m_undo.back().cells.empty() && m_undo.back().nRows == GetRows() &&
      m_undo.back().nCols == GetCols())
    m_undo.pop_back();
  if (QAction* pUndo = findChild<QAction*>(QStringLiteral("undoAction"))) pUndo->setEnabled(CanUndo());
}

// Undoing several changes takes them newest first, because each record only knows the state just
// before its own change.
bool CTileGridCtrl::Undo() {
  if (m_undo.empty()) return false;
  // The record is taken off before anything is written, so the EndEdit below sees the shortened
  // stack.
  CGridEdit edit = std::move(m_undo.back());
  m_undo.pop_back();
  // Resizing comes first so that the restored cells exist. Example: 3 files dropped on row 1 of a
  // 2-row grid grew it to 4 rows and recorded rows 1 to 3. Undo shrinks it back to 2 rows, and
  // rows 2 and 3 then fail the bounds check below.
  const bool bResized = edit.nRows != GetRows() || edit.nCols != GetCols();
  if (bResized) SetGridSize(edit.nRows, edit.nCols);
  // Latest first: a cell written twice in one change gets its first path.
  for (auto it = edit.cells.rbegin(); it != edit.cells.rend(); ++it) {
    const auto [nRow, nCol] = it->first;
    // Coordinates are 1-based. Cells beyond the restored size disappear together with the rows the
    // change had added.
    if (m_pTileGrid && nRow <= m_pTileGrid->size() && nCol <= (*m_pTileGrid)[nRow - 1].size())
      (*m_pTileGrid)[nRow - 1][nCol - 1] = std::move(it->second);
  }
  // The paths were written straight into the tile grid, so the view has to repaint to show them.
  Refresh();
  // No change is being closed here; this call brings the undo action's enabled state in line with
  // the shortened stack.
  EndEdit();
  if (bResized) emit SizeChanged();
  // The tiles changed, so the owner re-examines them for georeferencing sources.
  if (m_pOwner) m_pOwner->UpdateGeorefButtons();
  return true;
}

// Moves the current cell there and makes the selection that single cell.
void CTileGridCtrl::MakeCurrent(long nRow, long nCol) {
  SetRow(nRow);
  SetCol(nCol);
  SetRowSel(nRow);
  SetColSel(nCol);
}

void CTileGridCtrl::AddFiles(const QStringList& files) {
  if (files.isEmpty()) return;
  // A current cell in a header row or column is moved to the first data row or column.
  const long nRow = std::max(GetRow(), GetFixedRows());
  const long nCol = std::max(GetCol(), GetFixedCols());
  BeginEdit();
  long nCount = 0;
  try {
    // The list is wrapped as a drop's file list, so the added tiles go through exactly the same
    // path as dropped files.
    nCount = DropFiles(CDataObjectFiles(files), nRow, nCol);
  } catch (...) {
    // Whatever was placed stays.
  }
  // The record is closed even after a failure, so the cells placed before it can still be undone.
  EndEdit();
  // The last cell filled becomes current. For example, 3 files placed from row 2 end on row 4.
  if (nCount > 0) MakeCurrent(nRow + nCount - 1, nCol);
  if (m_pOwner) m_pOwner->UpdateGeorefButtons();
}

void CTileGridCtrl::OnAddTiles() {
  // Nothing happens without an owner to ask, or while the grid is disabled.
  if (!m_pOwner || !isEnabled()) return;
  AddFiles(m_pOwner->ChooseTiles(true));
}

void CTileGridCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  const QModelIndex index = indexAt(pEvent->position().toPoint());
  // A click outside any cell, or a grid without an owner, keeps the base class behaviour.
  if (!index.isValid() || !m_pOwner) {
    CMSFlexGrid::mouseDoubleClickEvent(pEvent);
    return;
  }
  pEvent->accept();
  // Model indexes are 0-based and start at the first data cell, so 1 is added to reach grid
  // coordinates.
  const long nRow = index.row() + 1;
  const long nCol = index.column() + 1;
  MakeCurrent(nRow, nCol);
  const QStringList files = m_pOwner->ChooseTiles(false);
  // Cancelling the chooser leaves the grid unchanged and opens no undo record.
  if (files.isEmpty()) return;
  BeginEdit();
  RecordCell(nRow, nCol);
  // Only the first chosen file is used, even if the chooser returned more.
  SetCellPath(nCol, nRow, ToPath(files.constFirst()));
  EndEdit();
  m_pOwner->UpdateGeorefButtons();
}

// The counts include the header row and column, so the tile grid gets one fewer of each. For
// example, SetGridSize(3, 4) gives a 2×3 tile grid, row headers "1" and "2", and column headers
// "1" to "3".
void CTileGridCtrl::SetGridSize(long nRows, long nCols) {
  // The tile grid is resized before the view, so cells the view asks about during SetRows already
  // have paths.
  if (m_pTileGrid) m_pTileGrid->Resize(static_cast<size_t>(nRows - 1), static_cast<size_t>(nCols - 1));
  SetRows(nRows);
  SetCols(nCols);
  for (long r = 1; r < nRows; ++r) SetTextMatrix(r, 0, QString::number(r));
  for (long c = 1; c < nCols; ++c) SetTextMatrix(0, c, QString::number(c));
}

void CTileGridCtrl::SetCellPath(long nCol, long nRow, const std::string& strPath) {
  try {
    // at() throws for a cell outside the tile grid. The exception skips the text as well, so an
    // out-of-range call changes nothing.
    if (m_pTileGrid) m_pTileGrid->at(static_cast<size_t>(nRow - 1)).at(static_cast<size_t>(nCol - 1)) = strPath;
    SetTextMatrix(nRow, nCol, FromPath(FileNamePart(strPath)));
  } catch (...) {
    // A cell outside the grid is no cell: nothing to store, nothing to say.
  }
}

const std::string* CTileGridCtrl::PathAt(long nRow, long nCol) const {
  // Returns null for header cells (0), negative indexes, a row past the end, or when no tile grid
  // is attached.
  if (!m_pTileGrid || nRow < 1 || nCol < 1 || size_t(nRow) > m_pTileGrid->size()) return nullptr;
  const CTileRow& row = (*m_pTileGrid)[size_t(nRow - 1)];
  // The column is checked against this row's own length, so rows of different lengths are handled.
  return size_t(nCol) > row.size() ? nullptr : &row[size_t(nCol - 1)];
}

// With a tile grid attached the cell's text is always its path's file-name
// part, computed when the view asks, so no text is stored per cell.
QString CTileGridCtrl::CellText(long nRow, long nCol) const {
  // Without a tile grid, the text stored by the base class is shown.
  if (!m_pTileGrid) return CMSFlexGrid::CellText(nRow, nCol);
  const std::string* pPath = PathAt(nRow, nCol);
  // For example, "/data/t/a.png" shows as "a.png", and an empty path shows an empty cell.
  return pPath ? FromPath(FileNamePart(*pPath)) : QString();
}

QString CTileGridCtrl::CellToolTip(long nRow, long nCol) const {
  const std::string* pPath = PathAt(nRow, nCol);
  // The tooltip shows the whole path, since the cell text shows only its last part.
  return pPath ? FromPath(*pPath) : QString();
}

void CTileGridCtrl::StoreCellText(long nRow, long nCol, const QString& strText) {
  // While a tile grid is attached, written text is thrown away because CellText derives it from
  // the path.
  if (!m_pTileGrid) CMSFlexGrid::StoreCellText(nRow, nCol, strText);
}

void CTileGridCtrl::keyPressEvent(QKeyEvent* pEvent) {
  // The event is accepted even when there is nothing to undo, so the base class never gets the
  // key.
  if (pEvent->matches(QKeySequence::Undo)) {
    Undo();
    pEvent->accept();
    return;
  }
  // Backspace empties the selection just like Delete; every other key goes to the base class.
  if (pEvent->key() != Qt::Key_Delete && pEvent->key() != Qt::Key_Backspace) {
    CMSFlexGrid::keyPressEvent(pEvent);
    return;
  }
  DeleteSelection();
  pEvent->accept();
}

// Straight into the tile grid, then one refresh: a selection of a million
// cells would otherwise repaint a million times.
void CTileGridCtrl::DeleteSelection() {
  // With no tile grid, or with the grid disabled, nothing happens and no undo record is opened.
  if (!m_pTileGrid || !isEnabled()) return;
  BeginEdit();
  // Selection ranges are 0-based model rows and columns, which are the tile-grid indexes directly.
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom(); ++r) {
      // Every later row in the range is also past the end, so the loop stops here.
      if (size_t(r) >= m_pTileGrid->size()) break;
      CTileRow& row = (*m_pTileGrid)[size_t(r)];
      for (int c = range.left(); c <= range.right() && size_t(c) < row.size(); ++c) {
        // Empty cells are not recorded. A selection holding only empty cells therefore leaves an
        // empty record, which EndEdit drops.
        if (row[size_t(c)].empty()) continue;
        // The path is moved into the record in 1-based coordinates, the same form RecordCell uses.
        // Clear then leaves the moved-from string empty.
        m_undo.back().cells.push_back({{size_t(r) + 1, size_t(c) + 1}, std::move(row[size_t(c)])});
        row[size_t(c)].clear();
      }
    }
  // Read before EndEdit, because EndEdit may pop this record.
  const bool bChanged = !m_undo.back().cells.empty();
  EndEdit();
  if (bChanged) Refresh();
  if (m_pOwner) m_pOwner->UpdateGeorefButtons();
}

bool CTileGridCtrl::IsDataCell(long nRow, long nCol) const {
  // In a 2×2 grid, (1, 1) is the only data cell.
  return nRow >= GetFixedRows() && nRow < GetRows() && nCol >= GetFixedCols() && nCol < GetCols();
}

void CTileGridCtrl::OnMouseMove(short nButton, short nShift, long nX, long nY) {
  // Only the left button (bit 1) starts a drag. The flag stops further moves from starting a
  // second drag until OnOLECompleteDrag clears it.
  if ((nButton & 1) && !m_bDragInProgress && IsDataCell(GetMouseRow(), GetMouseCol())) {
    m_bDragInProgress = 1;
    OLEDrag();
  }
}

void CTileGridCtrl::OnOLEStartDrag(CDataObject& data, long& nAllowedEffects) {
  const long nRow = GetMouseRow();
  const long nCol = GetMouseCol();
  data.Clear();
  const std::string* pPath = PathAt(nRow, nCol);
  // The full path goes out as text, so another cell or program receives the whole path and not the
  // shown name. An empty cell offers empty text.
  data.SetData(pPath ? FromPath(*pPath) : QString(), QVariant(int(kFormatText)));
  nAllowedEffects = kEffectCopy | kEffectMove;
  // The source is remembered so that drag-over can refuse the cell itself and a completed move can
  // clear it.
  m_nDragSourceCol = nCol;
  m_nDragSourceRow = nRow;
}

void CTileGridCtrl::OnOLECompleteDrag(long& nEffect) {
  m_bDragInProgress = 0;
  // Example: a.png is moved from (1,1) to (1,2). The drop recorded (1,2)'s old empty path; here
  // (1,1)'s a.png is recorded and then cleared. One Undo then restores both cells.
  if (nEffect & kEffectMove) {
    // A move within the grid is one change with its drop.
    if (!m_bDroppedOnSelf) BeginEdit();
    RecordCell(m_nDragSourceRow, m_nDragSourceCol);
    SetCellPath(m_nDragSourceCol, m_nDragSourceRow, std::string());
    EndEdit();
  } else if (m_bDroppedOnSelf) {
    // A copy dropped on this grid still has the drop's record open; this closes it.
    EndEdit();
  }
  // Reset so that the next drag, or an outside drop, starts clean.
  m_bDroppedOnSelf = false;
  m_nDragSourceCol = -1;
  m_nDragSourceRow = -1;
}

void CTileGridCtrl::OnOLEDragOver(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX,
                                  float& fY, short& nState) {
  const long nRow = GetMouseRow();
  const long nCol = GetMouseCol();
  // Text may be copied or moved, and files only linked. Data in neither format keeps the offered
  // effects.
  if (data.GetFormat(kFormatText))
    nEffect &= kEffectCopy | kEffectMove;
  else if (data.GetFormat(kFormatFiles))
    nEffect &= kEffectLink;
  // Header cells, and the cell the drag started from, refuse the drop.
  if (!IsDataCell(nRow, nCol) || (nRow == m_nDragSourceRow && nCol == m_nDragSourceCol)) nEffect = kEffectNone;
}

void CTileGridCtrl::OnOLEDragDrop(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX,
                                  float& fY) {
  const long nRow = GetMouseRow();
  const long nCol = GetMouseCol();
  const bool bText = data.GetFormat(kFormatText);
  // When both formats are offered, text wins.
  const bool bFiles = !bText && data.GetFormat(kFormatFiles);
  // The record is opened even for an unknown format. That record has no cells and the same size,
  // so EndEdit drops it.
  BeginEdit();
  // True only while this grid's own drag is in progress, which means the drop came from one of its
  // cells.
  m_bDroppedOnSelf = m_bDragInProgress != 0;
  try {
    long nCount = 1;
    if (bText) {
      RecordCell(nRow, nCol);
      // The dropped text is taken as a path as it stands.
      SetCellPath(nCol, nRow, ToPath(data.GetData(kFormatText).toString()));
    } else if (bFiles) {
      nCount = DropFiles(data.GetFiles(), nRow, nCol);
    }
    if (bText || bFiles) {
      // The last cell filled becomes current; the selection events let the
      // dialog follow a grown grid.
      SetRow(nRow + nCount - 1);
      SetCol(nCol);
      SetRowSel(nRow + nCount - 1);
      SetColSel(nCol);
    }
  } catch (...) {
    // Whatever was placed stays; the buttons below still follow it.
  }
  // A move's source is cleared when the drag completes, in this same change.
  if (!m_bDroppedOnSelf) EndEdit();
  // Called even after a failure, since some cells may already have changed.
  if (m_pOwner) m_pOwner->UpdateGeorefButtons();
}

// Fills column nCol downwards from row nRow, growing the grid at the bottom
// as far as the row limit allows. Returns the number of files placed.
long CTileGridCtrl::DropFiles(const CDataObjectFiles& files, long nRow, long nCol) {
  long nCount = files.GetCount();
  // The number of rows left under the limit from nRow on, so the last file lands on data row
  // kMaxGridCount. For example, nRow 3 leaves room for kMaxGridCount - 2 files.
  const long nFit = job_limits::kMaxGridCount - (nRow - 1);
  if (nCount > nFit) {
    if (m_pOwner)
      m_pOwner->ShowNotice(QStringLiteral("Only the first %1 of the %2 dropped files were placed: "
                                          "a tile grid holds at most %3 rows.")
                               .arg(nFit)
                               .arg(nCount)
                               .arg(job_limits::kMaxGridCount));
    nCount = nFit;
  }
  // The grid grows only at the bottom, to nRow + nCount rows, and the column count is kept. For
  // example, 3 files from row 2 in a 3-row grid give 5 rows.
  if (nRow + nCount > GetRows()) SetGridSize(nRow + nCount, GetCols());
  try {
    // File items are numbered from 1.
    for (long i = 1; i <= nCount; ++i) {
      const std::string strPath = ToPath(files.GetItem(i));
      // Recorded after the resize, so the cells just created, which are empty, are recorded too
      // and become empty again on Undo.
      RecordCell(nRow + i - 1, nCol);
      if (m_pTileGrid) m_pTileGrid->at(size_t(nRow + i - 2)).at(size_t(nCol - 1)) = strPath;
      SetTextMatrix(nRow + i - 1, nCol, FromPath(FileNamePart(strPath)));
    }
  } catch (...) {
    // The paths placed so far stay.
  }
  return nCount;
}
