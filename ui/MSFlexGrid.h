// A grid control with one fixed header row and one fixed header column, in
// the shape of the FlexGrid control the tile grid was designed around: row
// and column counts include the fixed ones, cells are addressed (row, col)
// from 0, and drag and drop arrives as OLE-style events (data object, effect
// bits) that a derived class handles. Underneath it is a QTableView whose
// headers show the fixed row and column and whose model asks the control for
// each visible cell's text, so no per-cell object exists and a 4096 x 4096
// grid costs nothing until it is looked at.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QMimeData>
#include <QStringList>
#include <QTableView>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <functional>

class QDrag;
class QDropEvent;
class QDragMoveEvent;

// Clipboard formats and drop effects of the data object.
inline constexpr short kFormatText = 1;
inline constexpr short kFormatFiles = 15;
inline constexpr long kEffectNone = 0;
inline constexpr long kEffectCopy = 1;
inline constexpr long kEffectMove = 2;
inline constexpr long kEffectLink = 4;

// The file list of a data object; Item counts from 1.
class CDataObjectFiles {
 public:
  explicit CDataObjectFiles(QStringList files) : m_files(std::move(files)) {}
  long GetCount() const { return static_cast<long>(m_files.size()); }
  QString GetItem(long nIndex) const { return m_files.at(static_cast<qsizetype>(nIndex - 1)); }

 private:
  QStringList m_files;
};

// The data carried by a drag. Format 1 is plain text; format 15 a list of
// local files. A file manager also offers the list rendered as text: that
// text is not offered as format 1, or a dropped list would arrive as one
// path made of all the names.
class CDataObject {
 public:
  explicit CDataObject(const QMimeData* pData) : m_pData(pData) {}
  explicit CDataObject(QMimeData* pData) : m_pData(pData), m_pWritable(pData) {}

  void Clear();
  bool GetFormat(short nFormat) const;
  // Format 1: the text (QString); format 15: the paths (QStringList).
  QVariant GetData(short nFormat) const;
  // Format 1 takes a text; format 15 a path or a list of paths.
  void SetData(const QVariant& value, const QVariant& format);
  CDataObjectFiles GetFiles() const;

 private:
  QStringList LocalFiles() const;

  const QMimeData* m_pData;
  QMimeData* m_pWritable = nullptr;
};

class CMSFlexGrid;

// Shows the data cells; the fixed row and column are the view's headers.
class CFlexGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit CFlexGridModel(CMSFlexGrid* pGrid);

  void SetRowCount(long nDataRows);
  void SetColumnCount(long nDataCols);
  void CellChanged(long nDataRow, long nDataCol);
  void AllCellsChanged();
  void HeaderChanged(Qt::Orientation orientation, long nSection);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
  QVariant headerData(int nSection, Qt::Orientation orientation, int nRole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  CMSFlexGrid* m_pGrid;
  int m_nRows = 0;
  int m_nCols = 0;
};

class CMSFlexGrid : public QTableView {
  Q_OBJECT
 public:
  explicit CMSFlexGrid(QWidget* pParent = nullptr);

  long GetRows() const { return m_nRows; }
  void SetRows(long nRows);
  long GetCols() const { return m_nCols; }
  void SetCols(long nCols);
  long GetFixedRows() const { return 1; }
  long GetFixedCols() const { return 1; }
  long GetRow() const { return m_nRow; }
  void SetRow(long nRow);
  long GetCol() const { return m_nCol; }
  void SetCol(long nCol);
  long GetRowSel() const { return m_nRowSel; }
  void SetRowSel(long nRow);
  long GetColSel() const { return m_nColSel; }
  void SetColSel(long nCol);
  // The cell under the pointer during the last mouse or drag event; 0 on a
  // header, -1 outside every cell.
  long GetMouseRow() const { return m_nMouseRow; }
  long GetMouseCol() const { return m_nMouseCol; }
  QString GetTextMatrix(long nRow, long nCol) const;
  void SetTextMatrix(long nRow, long nCol, const QString& strText);
  // Starts a drag from the control: OnOLEStartDrag fills the data, the drag
  // runs until dropped or cancelled, then OnOLECompleteDrag gets the effect.
  void OLEDrag();
  // Every data cell's text may have changed.
  void Refresh() { m_model.AllCellsChanged(); }

  // Runs the drag loop instead of QDrag::exec (tests deliver the drop
  // events themselves); null restores the platform's loop.
  using DragLoop = std::function<Qt::DropAction(QDrag& drag, Qt::DropActions actions)>;
  static void SetDragLoop(DragLoop loop);

  // Text shown in a data cell (row, col >= 1).
  virtual QString CellText(long nRow, long nCol) const;
  virtual QString CellToolTip(long nRow, long nCol) const { return {}; }

 signals:
  void SelChange();
  void RowColChange();

 protected:
  // Events, in the FlexGrid's argument shapes; arguments by reference may be
  // changed and are read back.
  virtual void OnMouseMove(short nButton, short nShift, long nX, long nY) {}
  virtual void OnOLEStartDrag(CDataObject& data, long& nAllowedEffects) {}
  virtual void OnOLECompleteDrag(long& nEffect) {}
  virtual void OnOLEDragOver(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX, float& fY,
                             short& nState) {}
  virtual void OnOLEDragDrop(CDataObject& data, long& nEffect, short& nButton, short& nShift, float& fX,
                             float& fY) {}
  // Where a data cell's text lives; a derived class may keep it elsewhere.
  virtual void StoreCellText(long nRow, long nCol, const QString& strText);

  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* pEvent) override;
  void dropEvent(QDropEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

 private:
  friend class CFlexGridModel;
  QString HeaderText(Qt::Orientation orientation, long nSection) const;
  void TrackMouse(QObject* pSource, const QPoint& pos);
  long HandleDragOver(QDropEvent* pEvent);
  void HandleDragEvent(QDropEvent* pEvent, bool bDrop);
  void ApplySelection();
  void OnCurrentChanged(const QModelIndex& current);
  void DragScrollStep();

  CFlexGridModel m_model;
  long m_nRows = 2;
  long m_nCols = 2;
  long m_nRow = 1;
  long m_nCol = 1;
  long m_nRowSel = 1;
  long m_nColSel = 1;
  long m_nMouseRow = -1;
  long m_nMouseCol = -1;
  QPoint m_ptPress;
  bool m_bApplyingSelection = false;
  QVector<QString> m_rowHeaders;  // index = row
  QVector<QString> m_colHeaders;  // index = column
  QHash<quint64, QString> m_cellTexts;
  // Scrolls while a drag rests near the edge of the cells: a large mosaic
  // does not fit on screen, and the drag events stop when the pointer does.
  QTimer m_dragScrollTimer;
  static DragLoop s_dragLoop;
};
