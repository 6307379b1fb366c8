// The tile grid control inside the real dialog: sizes, drops, drags.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCursor>
#include <QScrollBar>
#include <QAction>
#include <QDrag>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "CompressorDlg.h"
#include "DialogTemplate.h"
#include "TileGridCtrl.h"
#include "UiTestSupport.h"

using namespace ui_test;

TEST(FileNamePart, TakesTheTextAfterTheLaterSeparator) {
  const struct {
    const char* szPath;
    const char* szShown;
  } cases[] = {
      {"C:\\data\\a.tif", "a.tif"}, {"x/y\\z.tif", "z.tif"}, {"x\\y/z.tif", "z.tif"},
      {"plain.tif", "plain.tif"},   {"/data/dir/", ""},      {"", ""},
  };
  // The shown name is the text after the later of '/' and '\\'. A path that ends in a separator,
  // or an empty path, gives "".
  for (const auto& c : cases) EXPECT_EQ(FileNamePart(c.szPath), c.szShown) << c.szPath;
}

class GridInDialogTest : public ::testing::Test {
 protected:
  // The dialog is shown and exposed before each test, so that visual rects and viewport positions
  // are real.
  void SetUp() override {
    m_dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
  }
  // The drag loop is a static hook. Clearing it stops one test's loop from handling another test's
  // drags.
  void TearDown() override { CMSFlexGrid::SetDragLoop(nullptr); }

  CTileGridCtrl& Grid() { return m_dlg.GetGrid(); }
  QLineEdit* Edit(int nId) { return dialog_template::Control<QLineEdit>(&m_dlg, nId); }
  void SetCounts(int nRows, int nCols) {
    Edit(1003)->setText(QString::number(nRows));
    Edit(1005)->setText(QString::number(nCols));
    m_dlg.OnSetGridSize();
  }
  // Path takes the row first, then the column, both counted from 1. It reads the tile grid, not
  // the cell text.
  std::string Path(long nRow, long nCol) { return m_dlg.GetTileGrid().at(size_t(nRow - 1)).at(size_t(nCol - 1)); }
  // Runs the control's drag loop by delivering the given event to a cell.
  void DragTo(long nRow, long nCol, Qt::DropAction proposed, CDropResult* pResult) {
    // The installed loop delivers the drag's data to one cell at once, records the result, and
    // returns the chosen action as the drag's outcome.
    CMSFlexGrid::SetDragLoop([this, nRow, nCol, proposed, pResult](QDrag& drag, Qt::DropActions actions) {
      *pResult = SendToCell(Grid(), nRow, nCol, *drag.mimeData(), actions, proposed, true);
      return pResult->action;
    });
  }

  // Declared before the dialog, so the message script exists for the whole of the dialog's life,
  // from construction to destruction.
  CMessageBoxScript m_messages;
  CCompressorDlg m_dlg;
};

TEST_F(GridInDialogTest, DroppedFilesFillTheColumnDownwardsAndGrowTheGrid) {
  QAbstractItemModelTester tester(Grid().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  SetCounts(4, 2);
  Grid().SetCellPath(1, 3, "/tiles/kept.png");
  std::unique_ptr<QMimeData> files(
      FileListData({"/t/f1.png", "/t/f2.png", "/t/f3.png", "/t/f4.png", "/t/f5.png"}));
  const Qt::DropActions fileManager = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

  // A hover with no drop must already offer the link action, whatever the source proposes.
  const CDropResult over = SendToCell(Grid(), 3, 2, *files, fileManager, Qt::CopyAction, false);
  EXPECT_TRUE(over.bAccepted);
  EXPECT_EQ(over.action, Qt::LinkAction);  // a file list is only ever linked
  ASSERT_TRUE(SendToCell(Grid(), 3, 2, *files, fileManager, Qt::CopyAction, true).bAccepted);

  // Five files from row 3 fill rows 3 to 7 of column 2, which grows 4 tile rows to 7. GetRows
  // counts the header row too, giving 8.
  EXPECT_EQ(Grid().GetRows(), 8);
  EXPECT_EQ(m_dlg.GetTileGrid().size(), 7u);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Path(2 + i, 2), "/t/f" + std::to_string(i) + ".png");
    EXPECT_EQ(Grid().GetTextMatrix(2 + i, 2), QStringLiteral("f%1.png").arg(i));
  }
  EXPECT_EQ(Path(3, 1), "/tiles/kept.png");
  // The added rows in other columns start empty. Row 3's existing cell is kept.
  for (int r = 5; r <= 7; ++r) EXPECT_EQ(Path(r, 1), "");
  // The current cell moves to the last cell filled, and the row-count field follows the new size.
  EXPECT_EQ(Grid().GetRow(), 7);
  EXPECT_EQ(Grid().GetCol(), 2);
  EXPECT_EQ(Edit(1003)->text(), "7");
  // Column 0 is the row header. It numbers the new last row.
  EXPECT_EQ(Grid().GetTextMatrix(7, 0), "7");
}

TEST_F(GridInDialogTest, FilesDroppedOnASingleCellGridAddRows) {
  std::unique_ptr<QMimeData> files(FileListData({"/t/a.png", "/t/b.png", "/t/c.png"}));
  // On a 1 x 1 grid, three files add two rows. The column count stays 1.
  ASSERT_TRUE(SendToCell(Grid(), 1, 1, *files, Qt::CopyAction | Qt::LinkAction, Qt::CopyAction, true).bAccepted);
  EXPECT_EQ(m_dlg.GetTileGrid().size(), 3u);
  EXPECT_EQ(Path(3, 1), "/t/c.png");
  EXPECT_EQ(Edit(1003)->text(), "3");
  EXPECT_EQ(Edit(1005)->text(), "1");
}

TEST_F(GridInDialogTest, DropsThatAreRefusedChangeNothing) {
  std::unique_ptr<QMimeData> files(FileListData({"/t/a.png"}));
  // A source that cannot link cannot drop a file list.
  EXPECT_FALSE(SendToCell(Grid(), 1, 1, *files, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, true).bAccepted);
  // Nothing lands on a header.
  std::unique_ptr<QMimeData> text(TextData("/t/b.png"));
  EXPECT_FALSE(SendToColumnHeader(Grid(), 1, *text, Qt::CopyAction, false).bAccepted);
  EXPECT_FALSE(SendToColumnHeader(Grid(), 1, *text, Qt::CopyAction, true).bAccepted);
  // Data in neither format keeps its effect but places nothing.
  QMimeData foreign;
  foreign.setData("application/x-foreign", "x");
  EXPECT_TRUE(SendToCell(Grid(), 1, 1, foreign, Qt::CopyAction, Qt::CopyAction, false).bAccepted);
  SendToCell(Grid(), 1, 1, foreign, Qt::CopyAction, Qt::CopyAction, true);
  EXPECT_EQ(Path(1, 1), "");
  EXPECT_EQ(m_dlg.GetTileGrid().size(), 1u);
}

TEST_F(GridInDialogTest, DroppedTextIsStoredAsItCame) {
  std::unique_ptr<QMimeData> text(TextData("C:\\data\\a.tif"));
  // Text data is stored as the full string. The cell shows only its file-name part.
  ASSERT_TRUE(SendToCell(Grid(), 1, 1, *text, Qt::CopyAction | Qt::MoveAction, Qt::CopyAction, true).bAccepted);
  EXPECT_EQ(Path(1, 1), "C:\\data\\a.tif");
  EXPECT_EQ(Grid().GetTextMatrix(1, 1), "a.tif");
}

TEST_F(GridInDialogTest, DraggingACellMovesOrCopiesItsPath) {
  SetCounts(1, 3);
  Grid().SetCellPath(1, 1, "/t/a.png");
  Grid().SetCellPath(3, 1, "/t/old.png");
  CDropResult result;

  DragTo(1, 2, Qt::CopyAction, &result);
  // With the drag loop installed, StartDragFromCell runs one whole drag and drop synchronously.
  StartDragFromCell(Grid(), 1, 1);
  EXPECT_EQ(result.action, Qt::CopyAction);
  EXPECT_EQ(Path(1, 1), "/t/a.png");
  EXPECT_EQ(Path(1, 2), "/t/a.png");

  // A move replaces the old path in column 3, and it empties both the source path and the source
  // cell's text.
  DragTo(1, 3, Qt::MoveAction, &result);
  StartDragFromCell(Grid(), 1, 1);
  EXPECT_EQ(result.action, Qt::MoveAction);
  EXPECT_EQ(Path(1, 1), "");
  EXPECT_EQ(Path(1, 3), "/t/a.png");
  EXPECT_EQ(Grid().GetTextMatrix(1, 1), "");
}

// The platform's drag distance lets the pointer reach the next cell before
// the drag starts; the drag must still carry the cell that was pressed.
TEST_F(GridInDialogTest, ADragCarriesTheCellThatWasPressed) {
  SetCounts(2, 1);
  Grid().SetCellPath(1, 1, "/t/pressed.png");
  Grid().SetCellPath(1, 2, "/t/below.png");
  QString strCarried;
  CMSFlexGrid::SetDragLoop([&strCarried](QDrag& drag, Qt::DropActions) {
    strCarried = drag.mimeData()->text();
    return Qt::IgnoreAction;
  });
  // Presses just above the bottom edge of row 0, then moves past the drag distance. The pointer
  // then lies over row 1 when the drag begins.
  const QRect cell = Grid().visualRect(Grid().model()->index(0, 0));
  const QPoint press(cell.center().x(), cell.bottom() - 1);
  const QPoint moved = press + QPoint(0, QApplication::startDragDistance() + 2);
  ASSERT_EQ(Grid().indexAt(moved).row(), 1);  // the pointer is over the cell below
  DragWithMouse(Grid(), press, moved);
  // The loop returns IgnoreAction, so nothing moves and the pressed cell keeps its path.
  EXPECT_EQ(strCarried.toStdString(), "/t/pressed.png");
  EXPECT_EQ(Path(1, 1), "/t/pressed.png");
}

// A grid taller than its window scrolls while a drag rests near its lower
// edge, and stops once the drag has left.
TEST_F(GridInDialogTest, ADragRestingNearTheEdgeScrollsTheGrid) {
  SetCounts(200, 1);
  QScrollBar* pScroll = Grid().verticalScrollBar();
  // The scroll maximum becomes non-zero only after a layout pass, so the test waits for it.
  ASSERT_TRUE(WaitUntil([pScroll] { return pScroll->maximum() > 0; }, 3000));
  ASSERT_EQ(pScroll->value(), 0);
  const QPoint nearBottom(Grid().viewport()->width() / 2, Grid().viewport()->height() - 2);
  // The pointer is moved as well as the event, which suggests the auto-scroll reads the cursor
  // position rather than only the event.
  QCursor::setPos(Grid().viewport()->mapToGlobal(nearBottom));
  std::unique_ptr<QMimeData> text(TextData("/t/a.png"));
  SendToViewportPoint(Grid(), nearBottom, *text, Qt::CopyAction, false);
  // A hover that is not dropped, resting near the bottom edge, must scroll at least 3 steps within
  // 3 s.
  EXPECT_TRUE(WaitUntil([pScroll] { return pScroll->value() >= 3; }, 3000));

  QDragLeaveEvent leave;
  QApplication::sendEvent(Grid().viewport(), &leave);
  // After the leave event, 200 ms with no further change shows that the scrolling stopped.
  const int nStopped = pScroll->value();
  QTest::qWait(200);
  EXPECT_EQ(pScroll->value(), nStopped);
}

TEST_F(GridInDialogTest, ACellCannotBeDroppedOnItself) {
  Grid().SetCellPath(1, 1, "/t/a.png");
  CDropResult result;
  DragTo(1, 1, Qt::MoveAction, &result);
  StartDragFromCell(Grid(), 1, 1);
  EXPECT_FALSE(result.bAccepted);
  EXPECT_EQ(Path(1, 1), "/t/a.png");
}

TEST_F(GridInDialogTest, DeleteEmptiesTheSelectedCells) {
  SetCounts(2, 2);
  for (long r = 1; r <= 2; ++r)
    for (long c = 1; c <= 2; ++c) Grid().SetCellPath(c, r, "/t/" + std::to_string(r * 10 + c));
  Grid().SetRow(1);
  Grid().SetCol(2);
  // The current cell is row 1, column 2, and the selection runs down to row 2. Delete therefore
  // empties column 2, rows 1 and 2.
  Grid().SetRowSel(2);
  QTest::keyClick(&Grid(), Qt::Key_Delete);
  EXPECT_EQ(Path(1, 2), "");
  EXPECT_EQ(Path(2, 2), "");
  EXPECT_EQ(Path(1, 1), "/t/11");
  EXPECT_EQ(Grid().GetTextMatrix(2, 2), "");
}

TEST_F(GridInDialogTest, MovingAroundTheGridKeepsWhatTheUserTyped) {
  SetCounts(2, 2);
  Edit(1018)->setText("123.5");
  // Typed but not applied. Moving the current cell must not overwrite either field with the grid's
  // values.
  Edit(1005)->setText("7");
  Grid().SetRow(2);
  Grid().SetCol(2);
  EXPECT_EQ(Edit(1018)->text(), "123.5");
  EXPECT_EQ(Edit(1005)->text(), "7");
}

TEST_F(GridInDialogTest, OnlyShrinkingWarnsAndNoKeepsTheGrid) {
  SetCounts(3, 3);
  Grid().SetCellPath(1, 1, "/t/a.png");
  const struct {
    int nRows, nCols;
    bool bWarns;
  } cases[] = {{4, 3, false}, {4, 4, false}, {3, 4, true}, {3, 2, true}};
  for (const auto& c : cases) {
    const size_t nShown = m_messages.m_shown.size();
    SetCounts(c.nRows, c.nCols);
    EXPECT_EQ(m_messages.m_shown.size() - nShown, c.bWarns ? 1u : 0u) << c.nRows << " x " << c.nCols;
    EXPECT_EQ(Grid().GetRows(), c.nRows + 1);
    EXPECT_EQ(Grid().GetCols(), c.nCols + 1);
  }
  EXPECT_EQ(Path(1, 1), "/t/a.png");

  // With the answer No, the grid stays 3 x 2 tiles (4 x 3 with headers), and both count fields are
  // set back to "3" and "2".
  m_messages.Answer(QMessageBox::No);
  SetCounts(1, 1);
  EXPECT_EQ(Grid().GetRows(), 4);
  EXPECT_EQ(Grid().GetCols(), 3);
  EXPECT_EQ(Edit(1003)->text(), "3");
  EXPECT_EQ(Edit(1005)->text(), "2");
}

TEST_F(GridInDialogTest, TheLargestGridOpensAndTakesADropInItsLastCell) {
  // 4096 x 4096 is the largest grid these tests open. The model rows exclude the header, and the
  // header labels reach 4096.
  SetCounts(4096, 4096);
  ASSERT_EQ(Grid().GetRows(), 4097);
  ASSERT_EQ(Grid().GetCols(), 4097);
  EXPECT_EQ(Grid().model()->rowCount(), 4096);
  EXPECT_EQ(m_dlg.GetTileGrid().size(), 4096u);
  EXPECT_EQ(m_dlg.GetTileGrid().back().size(), 4096u);
  EXPECT_EQ(Grid().GetTextMatrix(4096, 0), "4096");
  EXPECT_EQ(Grid().GetTextMatrix(0, 4096), "4096");

  std::unique_ptr<QMimeData> text(TextData("/t/last.png"));
  ASSERT_TRUE(SendToCell(Grid(), 4096, 4096, *text, Qt::CopyAction, Qt::CopyAction, true).bAccepted);
  EXPECT_EQ(Path(4096, 4096), "/t/last.png");
  // A file list cannot push the grid past its limit.
  std::unique_ptr<QMimeData> files(FileListData({"/t/x.png", "/t/y.png"}));
  // Two files dropped on the last row place only the first one. The grid stays at 4096 tile rows,
  // and a message is shown.
  ASSERT_TRUE(SendToCell(Grid(), 4096, 1, *files, Qt::LinkAction, Qt::LinkAction, true).bAccepted);
  EXPECT_EQ(Grid().GetRows(), 4097);
  EXPECT_EQ(Path(4096, 1), "/t/x.png");
  EXPECT_FALSE(m_messages.m_shown.empty());
}

// Add tiles answers its chooser with these paths, and counts its calls.
class CTilesChooserScript {
 public:
  // The static files chooser is replaced for this object's lifetime. Each call records whether
  // many files were allowed, and returns the same list.
  explicit CTilesChooserScript(QStringList files) : m_files(std::move(files)) {
    CCompressorDlg::SetFilesChooser([this](QWidget*, const QString&, bool bMany) {
      m_calls.push_back(bMany);
      return m_files;
    });
  }
  // Restores the real chooser, so a test cannot leak its scripted answers.
  ~CTilesChooserScript() { CCompressorDlg::SetFilesChooser(nullptr); }
  std::vector<bool> m_calls;

 private:
  QStringList m_files;
};

TEST_F(GridInDialogTest, AddTilesFillsTheGridExactlyAsADropOfTheSameFiles) {
  const QStringList files = {"/t/f1.png", "/t/f2.png", "/t/f3.png"};
  // The same start twice: one dialog gets a drop, the other Add tiles.
  CCompressorDlg dropped;
  for (CCompressorDlg* pDlg : {&m_dlg, &dropped}) {
    // SetGridSize counts the header row and column, so 3 x 3 means 2 x 2 tiles.
    pDlg->GetGrid().SetGridSize(3, 3);  // 2 x 2 tiles
    pDlg->GetGrid().SetCellPath(1, 2, "/tiles/kept.png");
  }
  std::unique_ptr<QMimeData> data(FileListData(files));
  dropped.show();
  // Three files dropped at row 2, column 2 fill rows 2 to 4, which grows the grid to 4 tile rows.
  ASSERT_TRUE(SendToCell(dropped.GetGrid(), 2, 2, *data, Qt::LinkAction, Qt::LinkAction, true).bAccepted);

  CTilesChooserScript chooser(files);
  Grid().SetRow(2);
  Grid().SetCol(2);
  auto* pButton = m_dlg.findChild<QPushButton*>(QStringLiteral("addTilesButton"));
  ASSERT_NE(pButton, nullptr);
  pButton->click();
  // Add tiles asks once, with many files allowed. Its result must equal the drop in every cell, in
  // the row count and in the current cell.
  EXPECT_EQ(chooser.m_calls, std::vector<bool>{true});
  EXPECT_EQ(m_dlg.GetTileGrid(), dropped.GetTileGrid());
  EXPECT_EQ(Grid().GetRows(), dropped.GetGrid().GetRows());
  EXPECT_EQ(Grid().GetRow(), 4);
  EXPECT_EQ(Grid().GetCol(), 2);
  EXPECT_EQ(Edit(1003)->text(), "4");
  EXPECT_EQ(Grid().GetTextMatrix(4, 2), "f3.png");

  // The grid's context menu does the same, from the current cell.
  Grid().SetRow(1);
  Grid().SetCol(1);
  // The action is found by object name and triggered from row 1, column 1. It fills rows 1 to 3 of
  // column 1.
  Grid().findChild<QAction*>(QStringLiteral("addTilesAction"))->trigger();
  EXPECT_EQ(Path(1, 1), "/t/f1.png");
  EXPECT_EQ(Path(3, 1), "/t/f3.png");
}

TEST_F(GridInDialogTest, DoubleClickingACellChoosesAFileForThatCellAlone) {
  SetCounts(2, 2);
  CTilesChooserScript chooser({"/t/only.png"});
  const QRect cell = Grid().visualRect(Grid().model()->index(1, 1));
  // The model index (1,1) is tile row 2, column 2. A double click asks for one file and fills that
  // cell alone, without growing the grid.
  QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(chooser.m_calls, std::vector<bool>{false});
  EXPECT_EQ(Path(2, 2), "/t/only.png");
  EXPECT_EQ(Path(1, 2), "");
  EXPECT_EQ(m_dlg.GetTileGrid().size(), 2u);
  // Ctrl+Z takes back the double-click choice.
  QTest::keyClick(&Grid(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Path(2, 2), "");
}

TEST_F(GridInDialogTest, CtrlZUndoesEachGridChangeInTurn) {
  SetCounts(1, 3);
  Grid().SetCellPath(1, 1, "/t/a.png");
  Grid().SetCellPath(3, 1, "/t/old.png");
  const CTileGrid start = m_dlg.GetTileGrid();
  auto undo = [this] { QTest::keyClick(&Grid(), Qt::Key_Z, Qt::ControlModifier); };

  // A move: the drop and the cleared source are one change.
  CDropResult result;
  // A move is one undo step, covering both the drop and the cleared source.
  DragTo(1, 3, Qt::MoveAction, &result);
  StartDragFromCell(Grid(), 1, 1);
  ASSERT_EQ(Path(1, 3), "/t/a.png");
  const CTileGrid moved = m_dlg.GetTileGrid();
  // A dropped file list that grows the grid.
  std::unique_ptr<QMimeData> files(FileListData({"/t/f1.png", "/t/f2.png", "/t/f3.png"}));
  // Three files from row 1 fill rows 1 to 3 of column 2 and grow the grid to 3 rows. Undoing this
  // drop must shrink the grid again.
  ASSERT_TRUE(SendToCell(Grid(), 1, 2, *files, Qt::LinkAction, Qt::LinkAction, true).bAccepted);
  ASSERT_EQ(Edit(1003)->text(), "3");
  const CTileGrid grown = m_dlg.GetTileGrid();
  // Delete of the whole grid.
  Grid().selectAll();
  QTest::keyClick(&Grid(), Qt::Key_Delete);
  ASSERT_EQ(Path(1, 3), "");
  const CTileGrid emptied = m_dlg.GetTileGrid();
  // Added tiles.
  CTilesChooserScript chooser({"/t/g1.png"});
  Grid().SetRow(1);
  Grid().SetCol(1);
  Grid().OnAddTiles();
  ASSERT_EQ(Path(1, 1), "/t/g1.png");

  // Each undo restores the grid, the row count and the cell text of the step before. An undo with
  // nothing left changes nothing.
  undo();
  EXPECT_EQ(m_dlg.GetTileGrid(), emptied);
  undo();
  EXPECT_EQ(m_dlg.GetTileGrid(), grown);
  EXPECT_EQ(Grid().GetTextMatrix(3, 2), "f3.png");
  undo();
  EXPECT_EQ(m_dlg.GetTileGrid(), moved);
  // Two rows, the header plus one tile row: the rows the drop added are removed again.
  EXPECT_EQ(Grid().GetRows(), 2) << "the rows the drop added are gone";
  EXPECT_EQ(Edit(1003)->text(), "1");
  undo();
  EXPECT_EQ(m_dlg.GetTileGrid(), start);
  EXPECT_FALSE(Grid().CanUndo());
  undo();  // nothing left: nothing changes
  EXPECT_EQ(m_dlg.GetTileGrid(), start);
}

TEST_F(GridInDialogTest, DeletingAMillionSelectedCellsEmptiesThemAllAndUndoes) {
  SetCounts(1000, 1000);
  CTileGrid& tiles = m_dlg.GetTileGrid();
  // Every 100th column of each row is filled, 10 000 paths in all. Path(1000, 901) is
  // tiles[999][900].
  for (size_t r = 0; r < 1000; ++r)
    for (size_t c = 0; c < 1000; c += 100) tiles[r][c] = "/t/" + std::to_string(r) + "_" + std::to_string(c);
  // The paths were written straight into the tile grid, so Refresh is called to bring the cell
  // text in line with them.
  Grid().Refresh();
  Grid().selectAll();
  QTest::keyClick(&Grid(), Qt::Key_Delete);
  EXPECT_EQ(Path(1000, 901), "");
  EXPECT_EQ(Grid().GetTextMatrix(1, 1), "");
  // One undo brings back the whole delete, paths and cell text alike.
  QTest::keyClick(&Grid(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Path(1000, 901), "/t/999_900");
  EXPECT_EQ(Grid().GetTextMatrix(1, 1), "0_0");
}
