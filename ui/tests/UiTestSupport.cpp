/*
 * Test helpers that drive the compressor dialog and its grid on Qt's offscreen platform. A gtest
 * global environment builds one QApplication before the tests run and deletes it after they
 * finish. Each drop helper works out a point (a cell's centre, a viewport point or the middle of a
 * header section) and hands it to Send. Send replays enter and move events, and a drop if asked,
 * then reports whether the last event was accepted and with what action. The two script classes
 * set the dialog's static hooks in their constructors and clear them in their destructors, so each
 * script only answers while it is alive.
 */
#include "UiTestSupport.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "CompressorDlg.h"
#include "MSFlexGrid.h"

namespace ui_test {
namespace {

// One QApplication for the whole test program, made before the first test.
class CQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The dialogs are driven without a screen, however the tests are started.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // These are static because QApplication keeps references to argc and argv for its whole life,
    // so they must outlive SetUp.
    static int argc = 1;
    static char szName[] = "ui_tests";
    static char* argv[] = {szName, nullptr};
    // Choices the dialog remembers for the user go to a test folder, not
    // to the user's own settings.
    QStandardPaths::setTestModeEnabled(true);
    // The application is built only after the platform variable and test mode are set, because
    // QApplication reads the platform when it is constructed.
    m_pApp = new QApplication(argc, argv);
  }
  void TearDown() override {
    delete m_pApp;
    m_pApp = nullptr;
  }

 private:
  QApplication* m_pApp = nullptr;
};

// Registering from a namespace-scope initializer adds the environment before the tests start, and
// gtest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

// Like the platform: an entry first (which makes the widget the drag's
// target), then a move, then the drop when asked for.
CDropResult Send(QWidget* pTarget, const QPoint& pos, const QMimeData& data, Qt::DropActions actions,
                 Qt::DropAction proposed, bool bDrop) {
  // The platform proposes what the held keys ask for.
  const Qt::KeyboardModifiers keys = proposed == Qt::MoveAction   ? Qt::ShiftModifier
                                     : proposed == Qt::LinkAction ? Qt::AltModifier
                                                                  : Qt::ControlModifier;
  // Each event carries the proposed action, and the keys that would produce it, so the widget sees
  // a consistent request; Copy goes with Control.
  QDragEnterEvent enter(pos, actions, &data, Qt::LeftButton, keys);
  enter.setDropAction(proposed);
  QApplication::sendEvent(pTarget, &enter);
  QDragMoveEvent move(pos, actions, &data, Qt::LeftButton, keys);
  move.setDropAction(proposed);
  QApplication::sendEvent(pTarget, &move);
  // A rejected event reports IgnoreAction whatever action was set on it, so callers can test the
  // action field alone.
  CDropResult result{move.isAccepted(), move.isAccepted() ? move.dropAction() : Qt::IgnoreAction};
  if (bDrop) {
    QDropEvent drop(QPointF(pos), actions, &data, Qt::LeftButton, keys, QEvent::Drop);
    drop.setDropAction(proposed);
    QApplication::sendEvent(pTarget, &drop);
    result = {drop.isAccepted(), drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction};
  }
  return result;
}

// Turns the 1-based row and column into the model's 0-based index, so cell (1,1) becomes index
// (0,0). It scrolls the cell into view so that visualRect lies inside the viewport, and returns
// the centre in viewport coordinates, which is what Send's viewport target expects.
QPoint CellCentre(CMSFlexGrid& grid, long nRow, long nCol) {
  const QModelIndex cell = grid.model()->index(int(nRow - 1), int(nCol - 1));
  grid.scrollTo(cell);
  return grid.visualRect(cell).center();
}

}  // namespace

// The condition is tested before any waiting, so one that already holds returns at once. Otherwise
// qWait(5) runs the event loop in 5 ms slices until the time is spent.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > nTimeoutMs) return false;
    QTest::qWait(5);
  }
  return true;
}

// Each box is recorded before it is answered. Queued answers are used in order; with an empty
// queue the reply is Yes if Yes is offered, otherwise Ok.
CMessageBoxScript::CMessageBoxScript() {
  CCompressorDlg::SetMessageBoxHandler(
      [this](QWidget*, QMessageBox::Icon icon, const QString& strText, const QString& strCaption,
             QMessageBox::StandardButtons buttons) {
        m_shown.push_back({strText, strCaption, icon});
        if (!m_answers.empty()) {
          const QMessageBox::StandardButton answer = m_answers.front();
          m_answers.pop_front();
          return answer;
        }
        return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
      });
}

CMessageBoxScript::~CMessageBoxScript() { CCompressorDlg::SetMessageBoxHandler(nullptr); }

CFileChooserScript::CFileChooserScript(QStringList paths) : m_paths(std::move(paths)) {
  CCompressorDlg::SetFileChooser([this](QWidget*, bool, const QString&, const QString&, const QString&,
                                        const QString& strStartPath) {
    // Every call is counted and its start path kept, even after the paths run out and empty
    // strings are returned.
    ++m_nCalls;
    m_startPaths << strStartPath;
    return m_paths.isEmpty() ? QString() : m_paths.takeFirst();
  });
}

CFileChooserScript::~CFileChooserScript() { CCompressorDlg::SetFileChooser(nullptr); }

CDropResult SendToCell(CMSFlexGrid& grid, long nRow, long nCol, const QMimeData& data, Qt::DropActions actions,
                       Qt::DropAction proposed, bool bDrop) {
  return Send(grid.viewport(), CellCentre(grid, nRow, nCol), data, actions, proposed, bDrop);
}

CDropResult SendToViewportPoint(CMSFlexGrid& grid, const QPoint& pos, const QMimeData& data,
                                Qt::DropActions actions, bool bDrop) {
  return Send(grid.viewport(), pos, data, actions, Qt::CopyAction, bDrop);
}

CDropResult SendToColumnHeader(CMSFlexGrid& grid, long nCol, const QMimeData& data, Qt::DropActions actions,
                               bool bDrop) {
  QHeaderView* pHeader = grid.horizontalHeader();
  // x is the section's left edge plus half its width: a section at 100 with width 80 gives 140. y
  // is half the header's height.
  const QPoint pos(pHeader->sectionViewportPosition(int(nCol - 1)) + pHeader->sectionSize(int(nCol - 1)) / 2,
                   pHeader->height() / 2);
  return Send(pHeader->viewport(), pos, data, actions, Qt::CopyAction, bDrop);
}

void StartDragFromCell(CMSFlexGrid& grid, long nRow, long nCol) {
  const QPoint pos = CellCentre(grid, nRow, nCol);
  // Moving two pixels past startDragDistance is enough to begin a drag.
  DragWithMouse(grid, pos, pos + QPoint(QApplication::startDragDistance() + 2, 0));
}

void DragWithMouse(CMSFlexGrid& grid, const QPoint& press, const QPoint& moved) {
  QTest::mousePress(grid.viewport(), Qt::LeftButton, Qt::NoModifier, press);
  // The move is built by hand so that the held left button is in its buttons set while the event's
  // own button is NoButton, as in a real drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(moved), grid.viewport()->mapToGlobal(QPointF(moved)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &move);
  QTest::mouseRelease(grid.viewport(), Qt::LeftButton, Qt::NoModifier, moved);
}

QMimeData* FileListData(const QStringList& paths) {
  // The caller owns the returned object.
  auto* pData = new QMimeData;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  pData->setUrls(urls);
  // File managers offer the list as text too.
  pData->setText(paths.join(QLatin1Char('\n')));
  return pData;
}

QMimeData* TextData(const QString& strText) {
  auto* pData = new QMimeData;
  pData->setText(strText);
  return pData;
}

void TypeInto(QLineEdit* pEdit, const QString& strText) {
  pEdit->setText(strText);
  // Marking the field modified before emitting editingFinished lets slots that check isModified
  // treat the text as a user's edit.
  pEdit->setModified(true);
  emit pEdit->editingFinished();
}

QString MakeTile(const QDir& dir, const QString& strName, int nWidth, int nHeight, Qt::GlobalColor color) {
  QImage image(nWidth, nHeight, QImage::Format_RGB32);
  image.fill(color);
  const QString strPath = dir.filePath(strName);
  image.save(strPath);
  return strPath;
}

}  // namespace ui_test
