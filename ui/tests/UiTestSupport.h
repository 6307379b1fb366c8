// Helpers for driving the real dialogs on Qt's offscreen platform: scripted
// answers for message boxes and file choosers, waiting, drops onto cells,
// and small tile images.
#pragma once

#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class CMSFlexGrid;
class QLineEdit;

namespace ui_test {

// Processes events until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs = 20000);

// Records every message box the dialog shows and answers it from a queue
// (Yes or OK when the queue is empty). Installed for its own lifetime.
class CMessageBoxScript {
 public:
  CMessageBoxScript();
  ~CMessageBoxScript();
  void Answer(QMessageBox::StandardButton answer) { m_answers.push_back(answer); }
  struct CShown {
    QString strText;
    QString strCaption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
  };
  std::vector<CShown> m_shown;

 private:
  std::deque<QMessageBox::StandardButton> m_answers;
};

// Answers the dialog's file choosers with the given paths in turn ("" for a
// cancelled chooser). Installed for its own lifetime.
class CFileChooserScript {
 public:
  explicit CFileChooserScript(QStringList paths = {});
  ~CFileChooserScript();
  void Add(const QString& strPath) { m_paths << strPath; }
  int m_nCalls = 0;
  QStringList m_startPaths;  // where each chooser was asked to open

 private:
  QStringList m_paths;
};

// Outcome of a drag event sent to a cell or header.
struct CDropResult {
  bool bAccepted = false;
  Qt::DropAction action = Qt::IgnoreAction;
};

// Sends a drag-move (bDrop false) or a drop at the centre of data cell
// (row, col), counted from 1 like the control's cells.
CDropResult SendToCell(CMSFlexGrid& grid, long nRow, long nCol, const QMimeData& data, Qt::DropActions actions,
                       Qt::DropAction proposed, bool bDrop);
// The same at a point of the grid's viewport.
CDropResult SendToViewportPoint(CMSFlexGrid& grid, const QPoint& pos, const QMimeData& data,
                                Qt::DropActions actions, bool bDrop);
// The same over the column header of column nCol.
CDropResult SendToColumnHeader(CMSFlexGrid& grid, long nCol, const QMimeData& data, Qt::DropActions actions,
                               bool bDrop);
// Presses the left button on data cell (row, col) and moves the mouse far
// enough to start a drag.
void StartDragFromCell(CMSFlexGrid& grid, long nRow, long nCol);
// Presses the left button at press in the grid's viewport, moves it to
// moved and releases it there.
void DragWithMouse(CMSFlexGrid& grid, const QPoint& press, const QPoint& moved);

QMimeData* FileListData(const QStringList& paths);
QMimeData* TextData(const QString& strText);

// Types text into a field as a user does and leaves it, which finishes
// the edit (unlike setText, which stands for the dialog filling the field).
void TypeInto(QLineEdit* pEdit, const QString& strText);

// Writes a PNG tile of the given size and colour; returns its path.
QString MakeTile(const QDir& dir, const QString& strName, int nWidth, int nHeight, Qt::GlobalColor color);

}  // namespace ui_test
