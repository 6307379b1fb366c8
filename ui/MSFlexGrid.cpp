/*
 * A table widget addressed in grid numbers, where row 0 and column 0 are fixed headers and data
 * cells start at 1. A Qt table view shows it through a model that is one row and one column
 * smaller. Cell texts sit in a sparse map and header texts in two vectors, and the model reads
 * both through the grid on demand. The current cell and selection corner are kept as grid numbers
 * and pushed to the view's selection model; changes made in the view come back as RowColChange and
 * SelChange. Drags leave through OLEDrag and arrive through the cells and both header viewports.
 */
#include "MSFlexGrid.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelection>
#include <QCursor>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

namespace {

const QString kMimeText = QStringLiteral("text/plain");

// Packs the row into the high 32 bits and the column into the low 32, so row 2, column 3 gives (2
// << 32) | 3; SetRows and SetCols read these halves back to drop cells beyond a new size.
quint64 CellKey(long nRow, long nCol) { return (quint64(quint32(nRow)) << 32) | quint32(nCol); }

// Maps Qt drop actions to the effect bit set the handlers use; an offer of copy or move gives
// kEffectCopy | kEffectMove.
long ActionsToEffects(Qt::DropActions actions) {
  long nEffect = kEffectNone;
  if (actions & Qt::CopyAction) nEffect |= kEffectCopy;
  if (actions & Qt::MoveAction) nEffect |= kEffectMove;
  if (actions & Qt::LinkAction) nEffect |= kEffectLink;
  return nEffect;
}

// The inverse of ActionsToEffects; only the copy, move and link bits are carried over.
Qt::DropActions EffectsToActions(long nEffect) {
  Qt::DropActions actions;
  if (nEffect & kEffectCopy) actions |= Qt::CopyAction;
  if (nEffect & kEffectMove) actions |= Qt::MoveAction;
  if (nEffect & kEffectLink) actions |= Qt::LinkAction;
  return actions;
}

// The source's proposal wins when the target allows it (Ctrl or Shift held
// during the drag); otherwise the first allowed of copy, move, link.
Qt::DropAction ChooseAction(long nEffect, Qt::DropAction proposed) {
  // With copy and move allowed and a proposed move, the result is move; with only copy allowed, a
  // proposed move becomes copy; with none of the three allowed, the drop is ignored.
  if (EffectsToActions(nEffect) & proposed) return proposed;
  if (nEffect & kEffectCopy) return Qt::CopyAction;
  if (nEffect & kEffectMove) return Qt::MoveAction;
  if (nEffect & kEffectLink) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

// Left, right and middle become bits 1, 2 and 4; mouseMoveEvent later clears bit 1 for a press
// that has not yet become a drag.
short ButtonBits(Qt::MouseButtons buttons) {
  short nBits = 0;
  if (buttons & Qt::LeftButton) nBits |= 1;
  if (buttons & Qt::RightButton) nBits |= 2;
  if (buttons & Qt::MiddleButton) nBits |= 4;
  return nBits;
}

// Shift, Ctrl and Alt become bits 1, 2 and 4, the same layout for mouse moves, drag-overs and
// drops.
short ShiftBits(Qt::KeyboardModifiers modifiers) {
  short nBits = 0;
  if (modifiers & Qt::ShiftModifier) nBits |= 1;
  if (modifiers & Qt::ControlModifier) nBits |= 2;
  if (modifiers & Qt::AltModifier) nBits |= 4;
  return nBits;
}

}  // namespace

// ---- CDataObject ----

void CDataObject::Clear() {
  // Does nothing when there is no writable mime data behind the object.
  if (m_pWritable) m_pWritable->clear();
}

// Only URLs naming local files count, so a drag of non-file links yields an empty list.
QStringList CDataObject::LocalFiles() const {
  QStringList files;
  for (const QUrl& url : m_pData->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

bool CDataObject::GetFormat(short nFormat) const {
  // Text is reported only when no local file is present, so a file drag that also carries text is
  // seen as files alone; any other format number is false.
  if (nFormat == kFormatText) return m_pData->hasFormat(kMimeText) && LocalFiles().isEmpty();
  if (nFormat == kFormatFiles) return !LocalFiles().isEmpty();
  return false;
}

QVariant CDataObject::GetData(short nFormat) const {
  if (nFormat == kFormatText) return m_pData->text();
  if (nFormat == kFormatFiles) return LocalFiles();
  return {};
}

void CDataObject::SetData(const QVariant& value, const QVariant& format) {
  // Without writable mime data the write is dropped.
  if (!m_pWritable) return;
  const int nFormat = format.toInt();
  if (nFormat == kFormatText) {
    m_pWritable->setText(value.toString());
  } else if (nFormat == kFormatFiles) {
    QList<QUrl> urls;
    // The files format takes either a string list or a single value read as one path; each path
    // becomes a file URL, and the list replaces the data's URLs.
    const QStringList paths = value.metaType().id() == QMetaType::QStringList ? value.toStringList()
                                                                               : QStringList{value.toString()};
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    m_pWritable->setUrls(urls);
  }
}

CDataObjectFiles CDataObject::GetFiles() const { return CDataObjectFiles(LocalFiles()); }

// ---- CFlexGridModel ----

CFlexGridModel::CFlexGridModel(CMSFlexGrid* pGrid) : m_pGrid(pGrid) {}

// Tells the view exactly which rows appear or vanish: growing from 3 to 5 inserts model rows 3 and
// 4, shrinking from 5 to 2 removes rows 2 to 4, and an unchanged count signals nothing.
void CFlexGridModel::SetRowCount(long nDataRows) {
  const int nNew = static_cast<int>(nDataRows);
  if (nNew > m_nRows) {
    beginInsertRows(QModelIndex(), m_nRows, nNew - 1);
    m_nRows = nNew;
    endInsertRows();
  } else if (nNew < m_nRows) {
    beginRemoveRows(QModelIndex(), nNew, m_nRows - 1);
    m_nRows = nNew;
    endRemoveRows();
  }
}

// Same scheme as SetRowCount, applied to columns.
void CFlexGridModel::SetColumnCount(long nDataCols) {
  const int nNew = static_cast<int>(nDataCols);
  if (nNew > m_nCols) {
    beginInsertColumns(QModelIndex(), m_nCols, nNew - 1);
    m_nCols = nNew;
    endInsertColumns();
  } else if (nNew < m_nCols) {
    beginRemoveColumns(QModelIndex(), nNew, m_nCols - 1);
    m_nCols = nNew;
    endRemoveColumns();
  }
}

// Takes model coordinates, one less than grid coordinates, and repaints the text and tooltip of
// that one cell.
void CFlexGridModel::CellChanged(long nDataRow, long nDataCol) {
  const QModelIndex cell = index(static_cast<int>(nDataRow), static_cast<int>(nDataCol));
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
}

void CFlexGridModel::AllCellsChanged() {
  // An empty model has no valid corner indexes, so nothing is signalled.
  if (m_nRows > 0 && m_nCols > 0)
    emit dataChanged(index(0, 0), index(m_nRows - 1, m_nCols - 1), {Qt::DisplayRole, Qt::ToolTipRole});
}

void CFlexGridModel::HeaderChanged(Qt::Orientation orientation, long nSection) {
  emit headerDataChanged(orientation, static_cast<int>(nSection), static_cast<int>(nSection));
}

int CFlexGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_nRows; }

int CFlexGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_nCols; }

QVariant CFlexGridModel::data(const QModelIndex& index, int nRole) const {
  if (!index.isValid()) return {};
  // Model cells are grid cells shifted past the fixed row and column: model cell (0, 0) reads grid
  // cell (1, 1).
  if (nRole == Qt::DisplayRole) return m_pGrid->CellText(index.row() + 1, index.column() + 1);
  if (nRole == Qt::ToolTipRole) {
    QString strTip = m_pGrid->CellToolTip(index.row() + 1, index.column() + 1);
    // An empty tooltip is returned as no value, so the view shows no tip.
    return strTip.isEmpty() ? QVariant() : QVariant(strTip);
  }
  return {};
}

QVariant CFlexGridModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const {
  // Header section 0 shows grid column or row 1; the grid's corner text at (0, 0) has no place in
  // the model.
  if (nRole != Qt::DisplayRole || nSection < 0) return {};
  return m_pGrid->HeaderText(orientation, nSection + 1);
}

Qt::ItemFlags CFlexGridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- CMSFlexGrid ----

CMSFlexGrid::DragLoop CMSFlexGrid::s_dragLoop;

CMSFlexGrid::CMSFlexGrid(QWidget* pParent) : QTableView(pParent), m_model(this) {
  m_rowHeaders.resize(m_nRows);
  m_colHeaders.resize(m_nCols);
  // The model starts at the grid's counts minus the fixed row and column.
  m_model.SetRowCount(m_nRows - 1);
  m_model.SetColumnCount(m_nCols - 1);
  setModel(&m_model);
  // A single rectangle matches the anchor and corner the grid keeps; cells are read-only.
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);  // drags start only through OLEDrag
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setWordWrap(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setDefaultSectionSize(120);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setHighlightSections(false);
  // Drags over the headers come to the control too, so that it can refuse
  // them like any drop on a fixed cell.
  for (QHeaderView* pHeader : {horizontalHeader(), verticalHeader()}) {
    pHeader->viewport()->setAcceptDrops(true);
    pHeader->viewport()->installEventFilter(this);
  }
  // While a drag rests near an edge, DragScrollStep runs every 50 ms.
  m_dragScrollTimer.setInterval(50);
  connect(&m_dragScrollTimer, &QTimer::timeout, this, &CMSFlexGrid::DragScrollStep);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { OnCurrentChanged(current); });
  // Selection changes made by ApplySelection are already signalled by the setters that call it, so
  // the flag keeps them from being reported twice.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!m_bApplyingSelection) emit SelChange();
  });
}

// Replaces the platform drag loop in OLEDrag for every grid; an empty function brings back
// QDrag::exec.
void CMSFlexGrid::SetDragLoop(DragLoop loop) { s_dragLoop = std::move(loop); }

void CMSFlexGrid::SetRows(long nRows) {
  // Counts include the fixed row, so at least 1. Shrinking drops the stored texts of rows at or
  // beyond the new count and pulls the current and selection rows onto the last row: SetRows(3)
  // with current row 5 leaves it at 2.
  if (nRows < 1) throw std::out_of_range("grid row count below 1");
  if (nRows < m_nRows) {
    for (auto it = m_cellTexts.begin(); it != m_cellTexts.end();)
      it = long(it.key() >> 32) >= nRows ? m_cellTexts.erase(it) : std::next(it);
  }
  m_nRows = nRows;
  m_rowHeaders.resize(nRows);
  m_model.SetRowCount(nRows - 1);
  m_nRow = std::min(m_nRow, nRows - 1);
  m_nRowSel = std::min(m_nRowSel, nRows - 1);
}

void CMSFlexGrid::SetCols(long nCols) {
  // Mirror of SetRows for columns, testing the low 32 bits of each key.
  if (nCols < 1) throw std::out_of_range("grid column count below 1");
  if (nCols < m_nCols) {
    for (auto it = m_cellTexts.begin(); it != m_cellTexts.end();)
      it = long(it.key() & 0xFFFFFFFFu) >= nCols ? m_cellTexts.erase(it) : std::next(it);
  }
  m_nCols = nCols;
  m_colHeaders.resize(nCols);
  m_model.SetColumnCount(nCols - 1);
  m_nCol = std::min(m_nCol, nCols - 1);
  m_nColSel = std::min(m_nColSel, nCols - 1);
}

void CMSFlexGrid::SetRow(long nRow) {
  if (nRow < 0 || nRow >= m_nRows) throw std::out_of_range("grid row out of range");
  // Moves the anchor and collapses the selection onto it; RowColChange fires only when the row
  // really moved, SelChange every time.
  const bool bChanged = nRow != m_nRow;
  m_nRow = m_nRowSel = nRow;
  ApplySelection();
  if (bChanged) emit RowColChange();
  emit SelChange();
}

void CMSFlexGrid::SetCol(long nCol) {
  if (nCol < 0 || nCol >= m_nCols) throw std::out_of_range("grid column out of range");
  const bool bChanged = nCol != m_nCol;
  m_nCol = m_nColSel = nCol;
  ApplySelection();
  if (bChanged) emit RowColChange();
  emit SelChange();
}

void CMSFlexGrid::SetRowSel(long nRow) {
  if (nRow < 0 || nRow >= m_nRows) throw std::out_of_range("grid row out of range");
  // Moves only the far corner of the selection; the current cell stays where it is.
  m_nRowSel = nRow;
  ApplySelection();
  emit SelChange();
}

void CMSFlexGrid::SetColSel(long nCol) {
  if (nCol < 0 || nCol >= m_nCols) throw std::out_of_range("grid column out of range");
  m_nColSel = nCol;
  ApplySelection();
  emit SelChange();
}

void CMSFlexGrid::ApplySelection() {
  // With the current cell on the fixed row or column there is no model cell to select, so the
  // view's selection is left untouched.
  if (m_nRow < 1 || m_nCol < 1) return;
  // The flag keeps OnCurrentChanged and the selection lambda from turning this update back into
  // grid state and signals.
  m_bApplyingSelection = true;
  const QModelIndex current = m_model.index(int(m_nRow - 1), int(m_nCol - 1));
  // A corner on the fixed row or column is clamped to the first data cell: anchor (4, 3) with
  // corner row 0 selects data rows 1 to 4.
  const QModelIndex corner = m_model.index(int(std::max(m_nRowSel, 1L) - 1), int(std::max(m_nColSel, 1L) - 1));
  selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  selectionModel()->select(QItemSelection(current, corner), QItemSelectionModel::ClearAndSelect);
  scrollTo(current);
  m_bApplyingSelection = false;
}

void CMSFlexGrid::OnCurrentChanged(const QModelIndex& current) {
  if (m_bApplyingSelection || !current.isValid()) return;
  // A current cell chosen in the view, by click or keys, collapses the selection onto that cell,
  // converted to grid numbers by adding 1, and RowColChange is emitted even when the cell is
  // unchanged.
  m_nRow = m_nRowSel = current.row() + 1;
  m_nCol = m_nColSel = current.column() + 1;
  emit RowColChange();
}

QString CMSFlexGrid::HeaderText(Qt::Orientation orientation, long nSection) const {
  const QVector<QString>& headers = orientation == Qt::Horizontal ? m_colHeaders : m_rowHeaders;
  // Sections beyond the header vectors read as empty.
  return nSection < headers.size() ? headers[nSection] : QString();
}

QString CMSFlexGrid::GetTextMatrix(long nRow, long nCol) const {
  // Row 0 reads the column headers, column 0 the row headers, and anything else the sparse cell
  // map; a cell outside the grid throws.
  if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols) throw std::out_of_range("grid cell out of range");
  if (nRow == 0) return m_colHeaders[nCol];
  if (nCol == 0) return m_rowHeaders[nRow];
  return CellText(nRow, nCol);
}

void CMSFlexGrid::SetTextMatrix(long nRow, long nCol, const QString& strText) {
  if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols) throw std::out_of_range("grid cell out of range");
  if (nRow == 0) {
    m_colHeaders[nCol] = strText;
    // The corner text at (0, 0) is stored but not announced, since the model has no section for
    // it.
    if (nCol > 0) m_model.HeaderChanged(Qt::Horizontal, nCol - 1);
  } else if (nCol == 0) {
    m_rowHeaders[nRow] = strText;
    m_model.HeaderChanged(Qt::Vertical, nRow - 1);
  } else {
    // Cell (2, 3) is stored under its key and repainted as model cell (1, 2).
    StoreCellText(nRow, nCol, strText);
    m_model.CellChanged(nRow - 1, nCol - 1);
  }
}

// Cells never written, or cleared, read as an empty string.
QString CMSFlexGrid::CellText(long nRow, long nCol) const { return m_cellTexts.value(CellKey(nRow, nCol)); }

void CMSFlexGrid::StoreCellText(long nRow, long nCol, const QString& strText) {
  // Empty text removes the entry, so the map holds only non-empty cells.
  if (strText.isEmpty())
    m_cellTexts.remove(CellKey(nRow, nCol));
  else
    m_cellTexts.insert(CellKey(nRow, nCol), strText);
}

void CMSFlexGrid::OLEDrag() {
  auto* pData = new QMimeData;
  CDataObject data(pData);
  // The start handler may fill the data and narrow the offered copy and move effects; if it
  // removes every effect, no drag takes place and kEffectNone is reported to the complete handler.
  long nAllowedEffects = kEffectCopy | kEffectMove;
  OnOLEStartDrag(data, nAllowedEffects);
  const Qt::DropActions actions = EffectsToActions(nAllowedEffects);
  Qt::DropAction result = Qt::IgnoreAction;
  if (!actions) {
    delete pData;
  } else if (s_dragLoop) {
    // QDrag takes ownership of the mime data and frees it when this stack object goes away.
    QDrag drag(this);
    drag.setMimeData(pData);
    result = s_dragLoop(drag, actions);
  } else {
    // Qt deletes the drag object once its loop has ended.
    auto* pDrag = new QDrag(this);
    pDrag->setMimeData(pData);
    // The default action is move when it is offered, otherwise copy.
    result = pDrag->exec(actions, actions & Qt::MoveAction ? Qt::MoveAction : Qt::CopyAction);
  }
  // The action the target chose goes back to the complete handler as effect bits.
  long nEffect = ActionsToEffects(result);
  OnOLECompleteDrag(nEffect);
}

// Records the grid cell under pos. A header viewport gives row 0 or column 0 together with the
// section number plus 1, and a cell gives its row and column plus 1. A point on no section or cell
// gives -1.
void CMSFlexGrid::TrackMouse(QObject* pSource, const QPoint& pos) {
  if (pSource == horizontalHeader()->viewport()) {
    const int nSection = horizontalHeader()->logicalIndexAt(pos);
    m_nMouseRow = 0;
    m_nMouseCol = nSection < 0 ? -1 : nSection + 1;
  } else if (pSource == verticalHeader()->viewport()) {
    const int nSection = verticalHeader()->logicalIndexAt(pos);
    m_nMouseRow = nSection < 0 ? -1 : nSection + 1;
    m_nMouseCol = 0;
  } else {
    const QModelIndex cell = indexAt(pos);
    m_nMouseRow = cell.isValid() ? cell.row() + 1 : -1;
    m_nMouseCol = cell.isValid() ? cell.column() + 1 : -1;
  }
}

void CMSFlexGrid::mousePressEvent(QMouseEvent* pEvent) {
  // The press point is kept for the drag-distance test and to name the cell a drag starts from.
  m_ptPress = pEvent->position().toPoint();
  TrackMouse(viewport(), m_ptPress);
  QTableView::mousePressEvent(pEvent);
}

void CMSFlexGrid::mouseMoveEvent(QMouseEvent* pEvent) {
  const QPoint pos = pEvent->position().toPoint();
  QTableView::mouseMoveEvent(pEvent);
  TrackMouse(viewport(), pos);
  short nButton = ButtonBits(pEvent->buttons());
  // A press that has not yet moved the platform's drag distance is still a
  // click, so a trembling hand does not start a drag.
  if ((nButton & 1) && (pos - m_ptPress).manhattanLength() < QApplication::startDragDistance()) nButton &= ~1;
  // By the time the press counts as a drag the pointer may be over the next
  // cell; the cell the user took hold of is the one under the press.
  if (nButton & 1) TrackMouse(viewport(), m_ptPress);
  // Coordinates are viewport pixels; the masks follow the bit layouts of ButtonBits and ShiftBits.
  OnMouseMove(nButton, ShiftBits(pEvent->modifiers()), pos.x(), pos.y());
}

long CMSFlexGrid::HandleDragOver(QDropEvent* pEvent) {
  CDataObject data(pEvent->mimeData());
  // Starts from every action the source offers; OnOLEDragOver may narrow the set, and the caller
  // chooses from what is left.
  long nEffect = ActionsToEffects(pEvent->possibleActions());
  short nButton = ButtonBits(pEvent->buttons());
  short nShift = ShiftBits(pEvent->modifiers());
  float fX = float(pEvent->position().x());
  float fY = float(pEvent->position().y());
  short nState = 2;  // over the control
  OnOLEDragOver(data, nEffect, nButton, nShift, fX, fY, nState);
  return nEffect;
}

// A drop is offered to the drag-over handler first, at the drop point, so a
// target refused there is never dropped on, however the platform got there.
void CMSFlexGrid::HandleDragEvent(QDropEvent* pEvent, bool bDrop) {
  long nEffect = HandleDragOver(pEvent);
  // An action is chosen from the effects the handler left, so only an empty effect set leads to
  // refusal.
  Qt::DropAction action = ChooseAction(nEffect, pEvent->proposedAction());
  if (action == Qt::IgnoreAction) {
    if (pEvent->type() == QEvent::DragEnter) {
      // Accepting the entry keeps the moves coming for the cells beyond.
      pEvent->setDropAction(Qt::IgnoreAction);
      pEvent->accept();
    } else {
      // A refused move or drop is ignored, so the source sees the drop as rejected.
      pEvent->ignore();
    }
    return;
  }
  if (bDrop) {
    CDataObject data(pEvent->mimeData());
    short nButton = ButtonBits(pEvent->buttons());
    short nShift = ShiftBits(pEvent->modifiers());
    float fX = float(pEvent->position().x());
    float fY = float(pEvent->position().y());
    // The drop handler gets the narrowed effect set, not the single chosen action.
    OnOLEDragDrop(data, nEffect, nButton, nShift, fX, fY);
  }
  // Accepting with the chosen action tells the source which action was taken.
  pEvent->setDropAction(action);
  pEvent->accept();
}

void CMSFlexGrid::dragEnterEvent(QDragEnterEvent* pEvent) {
  // The hovered cell is recorded before the handlers run, so they can read m_nMouseRow and
  // m_nMouseCol.
  TrackMouse(viewport(), pEvent->position().toPoint());
  HandleDragEvent(pEvent, false);
}

void CMSFlexGrid::dragMoveEvent(QDragMoveEvent* pEvent) {
  TrackMouse(viewport(), pEvent->position().toPoint());
  HandleDragEvent(pEvent, false);
  // Each move over the cells starts edge scrolling if it is not already running; DragScrollStep
  // stops it once the pointer leaves the edge band.
  if (!m_dragScrollTimer.isActive()) DragScrollStep();
}

void CMSFlexGrid::dragLeaveEvent(QDragLeaveEvent* pEvent) {
  // Leaving the cells ends edge scrolling.
  m_dragScrollTimer.stop();
  pEvent->accept();
}

// One step toward the edge the pointer rests at; the timer keeps stepping
// until the pointer leaves the edge band or the cells.
void CMSFlexGrid::DragScrollStep() {
  // The cursor is read directly because a timer tick carries no position. A point within
  // autoScrollMargin of an edge gives a step of -1 or 1 on that axis, so a corner scrolls both
  // ways.
  const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
  const QRect area = viewport()->rect();
  const int nMargin = autoScrollMargin();
  const int nDy = pos.y() < area.top() + nMargin ? -1 : pos.y() > area.bottom() - nMargin ? 1 : 0;
  const int nDx = pos.x() < area.left() + nMargin ? -1 : pos.x() > area.right() - nMargin ? 1 : 0;
  if (!area.contains(pos) || (nDx == 0 && nDy == 0)) {
    m_dragScrollTimer.stop();
    return;
  }
  // Each tick moves the scroll bars by one single step; restarting the timer puts the next step 50
  // ms later.
  verticalScrollBar()->setValue(verticalScrollBar()->value() + nDy * verticalScrollBar()->singleStep());
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + nDx * horizontalScrollBar()->singleStep());
  m_dragScrollTimer.start();
}

void CMSFlexGrid::dropEvent(QDropEvent* pEvent) {
  // A drop ends edge scrolling before the drop handler runs.
  m_dragScrollTimer.stop();
  TrackMouse(viewport(), pEvent->position().toPoint());
  HandleDragEvent(pEvent, true);
}

bool CMSFlexGrid::eventFilter(QObject* pWatched, QEvent* pEvent) {
  const QEvent::Type type = pEvent->type();
  // Drags over either header are tracked as row 0 or column 0 and go through the same handling as
  // the cells, so the handlers decide whether a fixed cell takes them; returning true keeps the
  // header from handling the events too.
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    auto* pDrop = static_cast<QDropEvent*>(pEvent);
    TrackMouse(pWatched, pDrop->position().toPoint());
    HandleDragEvent(pDrop, type == QEvent::Drop);
    return true;
  }
  // Leaving a header is swallowed; unlike leaving the cells, it does not stop edge scrolling.
  if (type == QEvent::DragLeave) return true;
  return QTableView::eventFilter(pWatched, pEvent);
}
