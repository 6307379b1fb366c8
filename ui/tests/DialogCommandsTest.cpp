// The dialog's commands around a job: settings files, the default lists,
// georeferencing and projection taken from tiles, and the output chooser.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include "CompressorDlg.h"
#include "DialogTemplate.h"
#include "GeoKeysDlg.h"
#include "GeoTiffFixtures.h"
#include "Jp2Fixtures.h"
#include "ResourceLibrary.h"
#include "UiTestSupport.h"
#include "WorldFileFixtures.h"

using namespace ui_test;

namespace {

// Loads the string resource with the given number and turns it into a QString, so tests can
// compare combo and message text with the dialog's own wording.
QString ResText(unsigned nId) { return QString::fromStdString(resources::LoadResString(nId)); }

// Dialog controls by number.
struct CControls {
  CCompressorDlg& dlg;
  QLineEdit* Edit(int nId) const { return dialog_template::Control<QLineEdit>(&dlg, nId); }
  QComboBox* Combo(int nId) const { return dialog_template::Control<QComboBox>(&dlg, nId); }
  QPushButton* Button(int nId) const { return dialog_template::Control<QPushButton>(&dlg, nId); }
  // If findText finds no item with this text, it returns -1, and setCurrentIndex(-1) then leaves
  // the combo with no selection.
  void Select(int nId, const QString& strText) const { Combo(nId)->setCurrentIndex(Combo(nId)->findText(strText)); }
  // Types both counts and then calls the same handler a user would trigger, so the grid is resized
  // through the dialog's own checks, shrink warnings included.
  void SetCounts(int nRows, int nCols) const {
    Edit(1003)->setText(QString::number(nRows));
    Edit(1005)->setText(QString::number(nCols));
    dlg.OnSetGridSize();
  }
};

// Each test gets a fresh temporary folder, which is removed when the fixture is destroyed. It also
// gets a message-box script that records every box the dialog shows.
class DialogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  // Builds a full path inside the test's temporary folder.
  std::string Path(const char* szName) const { return QDir(m_dir.path()).filePath(szName).toStdString(); }

  QTemporaryDir m_dir;
  // Collects the message boxes in m_shown, so a test can assert that a command ran without any
  // message.
  CMessageBoxScript m_messages;
};

}  // namespace

TEST_F(DialogCommandsTest, ASavedJobLoadsBackIntoALargerGrid) {
  const QString strFile = QString::fromStdString(Path("job.txt"));
  CCompressorDlg saver;
  const CControls a{saver};
  a.SetCounts(2, 2);
  // SetCellPath takes the column first, then the row. The cells set here are (c1,r1), (c2,r1) and
  // (c2,r2), which leaves row 2, column 1 empty.
  saver.GetGrid().SetCellPath(1, 1, "/tiles/r1c1.png");
  saver.GetGrid().SetCellPath(2, 1, "/tiles/r1c2.png");
  saver.GetGrid().SetCellPath(2, 2, "C:\\tiles\\r2c2.tif");  // (2, 1) stays empty
  TypeInto(a.Edit(1012), "/out/mosaic.jp2");
  a.Edit(1018)->setText("2000.5");
  a.Edit(1019)->setText("7000");
  a.Edit(1020)->setText("1500");
  a.Edit(1021)->setText("800");
  a.Edit(1024)->setText("25");
  a.Combo(1015)->setCurrentIndex(2);
  a.Combo(1014)->setCurrentIndex(3);
  a.Select(1016, ResText(109));
  a.Select(1017, ResText(113));
  {
    // The chooser script answers the save dialog with strFile. It is scoped so the answer is used
    // only by this save.
    CFileChooserScript chooser({strFile});
    saver.OnSaveSettings();
  }
  ASSERT_TRUE(m_messages.m_shown.empty());

  CCompressorDlg loader;
  const CControls b{loader};
  // The loader starts with a larger grid, 3 x 3, and every cell filled. This checks that loading
  // replaces both the size and the contents, rather than merging them.
  b.SetCounts(3, 3);
  for (long r = 1; r <= 3; ++r)
    for (long c = 1; c <= 3; ++c) loader.GetGrid().SetCellPath(c, r, "/old/" + std::to_string(r * 10 + c));
  {
    CFileChooserScript chooser({strFile});
    loader.OnLoadSettings();
  }
  ASSERT_TRUE(m_messages.m_shown.empty());
  // GetRows and GetCols count the header row too, so 3 here means the 2 x 2 job that was saved,
  // not the 3 x 3 that was there before.
  EXPECT_EQ(loader.GetGrid().GetRows(), 3);
  EXPECT_EQ(loader.GetGrid().GetCols(), 3);
  EXPECT_EQ(loader.GetTileGrid(), saver.GetTileGrid());
  EXPECT_EQ(loader.GetGrid().GetTextMatrix(2, 2), "r2c2.tif");
  // The count fields show tile counts without the header: 2, not 3.
  EXPECT_EQ(b.Edit(1003)->text(), "2");
  EXPECT_EQ(b.Edit(1005)->text(), "2");
  // Every number field and every list, as the saver had them, must come back unchanged in the
  // loader.
  for (int nId : {1012, 1018, 1019, 1020, 1021, 1024}) EXPECT_EQ(b.Edit(nId)->text(), a.Edit(nId)->text()) << nId;
  for (int nId : {1014, 1015, 1016, 1017})
    EXPECT_EQ(b.Combo(nId)->currentText(), a.Combo(nId)->currentText()) << nId;
}

// Checks both directions: the command-line tool runs a job saved by the dialog, and the dialog
// loads a job the tool saved.
TEST_F(DialogCommandsTest, SettingsFilesPassBetweenTheDialogAndTheCommandLine) {
  const QDir dir(m_dir.path());
  const QString strLeft = MakeTile(dir, "left.png", 16, 12, Qt::red);
  const QString strRight = MakeTile(dir, "right.png", 16, 12, Qt::green);
  const QString strDialogJob = dir.filePath("dialog.txt");
  const QString strCliJob = dir.filePath("cli.txt");
  const QString strOutput = dir.filePath("out.jp2");
  {
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.SetCounts(1, 2);
    dlg.GetGrid().SetCellPath(1, 1, strLeft.toStdString());
    dlg.GetGrid().SetCellPath(2, 1, strRight.toStdString());
    TypeInto(c.Edit(1012), strOutput);
    c.Edit(1024)->setText("20");
    CFileChooserScript chooser({strDialogJob});
    dlg.OnSaveSettings();
  }
  QProcess cli;
  // MC_CLI_PATH is a build-time macro naming the command-line program. Its only argument is the
  // job file that the dialog wrote.
  cli.start(QStringLiteral(MC_CLI_PATH), {"--quiet", strDialogJob});
  ASSERT_TRUE(cli.waitForFinished(60000));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  EXPECT_TRUE(QFile::exists(strOutput));

  // With --dry-run, the tool only writes the settings file. --columns 1 with two tiles gives one
  // column of two rows, which is why the tile grid below is {{left},{right}} and the row count is
  // "2".
  cli.start(QStringLiteral(MC_CLI_PATH), {"--dry-run", "--quiet", "--ratio", "30", "--columns", "1", "-o",
                                          strOutput, "--save-settings", strCliJob, strLeft, strRight});
  ASSERT_TRUE(cli.waitForFinished(60000));
  ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  CCompressorDlg dlg;
  const CControls c{dlg};
  // LoadSettingsFile reads the file directly, without the chooser used by OnLoadSettings.
  ASSERT_TRUE(dlg.LoadSettingsFile(strCliJob));
  EXPECT_EQ(dlg.GetTileGrid(), (CTileGrid{{strLeft.toStdString()}, {strRight.toStdString()}}));
  EXPECT_EQ(c.Edit(1003)->text(), "2");
  EXPECT_EQ(c.Edit(1024)->text(), "30");
  EXPECT_EQ(c.Edit(1012)->text(), strOutput);
  EXPECT_TRUE(m_messages.m_shown.empty());
}

TEST_F(DialogCommandsTest, AFileThatIsNotASettingsFileIsRefusedWithAReason) {
  const std::string strFile = Path("foreign.txt");
  {
    QFile file(QString::fromStdString(strFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line is the signature resource in lower case, followed by plausible fields. The
    // file must still be refused, which shows that the signature comparison is case-sensitive.
    file.write(ResText(118).toLower().toUtf8() + "\r\n/out/x.jp2\r\nRAW\r\nRAW\r\n");
  }
  CCompressorDlg dlg;
  const CControls c{dlg};
  // Values are set before the load so that the test can check a refused load leaves the fields and
  // the grid as they were.
  c.Edit(1018)->setText("123");
  dlg.GetGrid().SetCellPath(1, 1, "/kept.png");
  CFileChooserScript chooser({QString::fromStdString(strFile)});
  dlg.OnLoadSettings();
  // Exactly one box: a Critical message that names the refused file.
  ASSERT_EQ(m_messages.m_shown.size(), 1u);
  EXPECT_TRUE(m_messages.m_shown[0].strText.contains("foreign.txt"));
  EXPECT_EQ(m_messages.m_shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(c.Edit(1018)->text(), "123");
  EXPECT_EQ(c.Edit(1012)->text(), "");
  EXPECT_EQ(dlg.GetTileGrid().at(0).at(0), "/kept.png");
}

// The Defaults button (1023) resets the lists and the ratio field (1024) to "10". It leaves the
// origin and size fields, such as 1018 and 1021, alone.
TEST_F(DialogCommandsTest, DefaultsResetTheListsAndTheRatioButNotTheGeoreferencing) {
  CCompressorDlg dlg;
  const CControls c{dlg};
  const QString strDefaultUnits = c.Combo(1016)->currentText();
  c.Select(1016, ResText(109));
  c.Select(1017, ResText(113));
  c.Combo(1015)->setCurrentIndex(3);
  c.Edit(1024)->setText("40");
  c.Edit(1018)->setText("2000");
  c.Edit(1021)->setText("800");
  c.Button(1023)->click();
  EXPECT_EQ(c.Combo(1016)->currentText(), strDefaultUnits);
  EXPECT_TRUE(c.Combo(1017)->currentText().startsWith(ResText(114)));
  EXPECT_TRUE(c.Combo(1015)->currentText().startsWith(ResText(105), Qt::CaseInsensitive));
  EXPECT_EQ(c.Edit(1024)->text(), "10");
  EXPECT_EQ(c.Edit(1018)->text(), "2000");
  EXPECT_EQ(c.Edit(1021)->text(), "800");
}

namespace {

// The three tile sources the dialog can take georeferencing from.
enum class ETileKind { WorldFile, GeoTiff, Jp2 };

// A north-up tile of 100 x 80 pixels of 5 map units: its outer top-left
// corner is (2000, 7000), it spans 500 by 400.
std::string MakeGeorefTile(const QTemporaryDir& dir, ETileKind kind, const char* szStem) {
  // Each kind writes the same geometry. The only difference is where the georeferencing is stored:
  // a world file beside a PNG, GeoTIFF tags, or the JP2 file's own header.
  const QDir folder(dir.path());
  switch (kind) {
    case ETileKind::WorldFile: {
      const std::string strPath = folder.filePath(QString("%1.png").arg(szStem)).toStdString();
      EXPECT_TRUE(testsupport::WriteWorldFileTile(strPath, 100, 80,
                                                  testsupport::WorldFileForCorner(2000, 7000, 5, -5), ".wld"));
      return strPath;
    }
    case ETileKind::GeoTiff: {
      const std::string strPath = folder.filePath(QString("%1.tif").arg(szStem)).toStdString();
      EXPECT_TRUE(testsupport::WriteGeoTiff(strPath, testsupport::NorthUpGeoTiff(100, 80, 2000, 7000, 5)));
      return strPath;
    }
    case ETileKind::Jp2: {
      const std::string strPath = folder.filePath(QString("%1.jp2").arg(szStem)).toStdString();
      CJp2TileSpec fixture;
      fixture.m_nWidth = 100;
      fixture.m_nHeight = 80;
      fixture.m_dOriginX = 2000;
      fixture.m_dOriginY = 7000;
      fixture.m_dCellIncrementX = 5;
      fixture.m_dCellIncrementY = -5;
      fixture.m_nCompressionRate = 10;
      EXPECT_EQ(WriteJp2Tile(strPath, fixture).GetErrorNumber(), 0);
      return strPath;
    }
  }
  // Reached only for a kind the switch does not list. It returns an empty path.
  return {};
}

}  // namespace

// One tile placed anywhere in the grid gives the origin of the whole grid, because each tile is
// taken to have the same size.
TEST_F(DialogCommandsTest, GeoreferencingFromATileCoversTheWholeGrid) {
  const struct {
    ETileKind kind;
    long nRow, nCol;  // grid cell, from 1
    const char* szOriginX;
    const char* szOriginY;
  } cases[] = {
      {ETileKind::WorldFile, 1, 1, "2000", "7000"}, {ETileKind::WorldFile, 2, 3, "1000", "7400"},
      {ETileKind::GeoTiff, 1, 1, "2000", "7000"},   {ETileKind::GeoTiff, 2, 3, "1000", "7400"},
      {ETileKind::Jp2, 1, 1, "2000", "7000"},       {ETileKind::Jp2, 2, 3, "1000", "7400"},
  };
  int nCase = 0;
  // Worked case: a 500 x 400 tile at (2000, 7000) in row 2, column 3 gives X = 2000 - 2*500 = 1000
  // and Y = 7000 + 1*400 = 7400. A 2 x 3 grid spans 3*500 = 1500 by 2*400 = 800.
  for (const auto& t : cases) {
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.SetCounts(2, 3);
    c.Select(1017, ResText(113));
    const std::string strTile = MakeGeorefTile(m_dir, t.kind, ("tile" + std::to_string(nCase++)).c_str());
    dlg.GetGrid().SetCellPath(t.nCol, t.nRow, strTile);
    // After cells are set directly, the button state is refreshed by hand before the test checks
    // that 1022 is enabled.
    dlg.UpdateGeorefButtons();
    ASSERT_TRUE(c.Button(1022)->isEnabled()) << strTile;
    c.Button(1022)->click();
    EXPECT_EQ(c.Edit(1018)->text(), t.szOriginX) << strTile;
    EXPECT_EQ(c.Edit(1019)->text(), t.szOriginY) << strTile;
    EXPECT_EQ(c.Edit(1020)->text(), "1500") << strTile;
    EXPECT_EQ(c.Edit(1021)->text(), "800") << strTile;
    // The direction list starts on a different choice, so a change to ResText(112) shows the tile
    // set it.
    EXPECT_EQ(c.Combo(1017)->currentText(), ResText(112)) << strTile;
    // The button stays enabled after use, so it can be pressed again.
    EXPECT_TRUE(c.Button(1022)->isEnabled());
  }
}

TEST_F(DialogCommandsTest, ProjectionFromATileShowsTheKeysOnlyWhenItCannotNameThem) {
  int nListings = 0;
  QString strListing;
  // The handler is static and sees every modal dialog the compressor opens. Here it counts only
  // the geokeys dialog and reads its listing field (1028).
  CCompressorDlg::SetModalHandler([&](QDialog& dialog) {
    if (auto* pKeys = qobject_cast<CGeoKeysDlg*>(&dialog)) {
      ++nListings;
      strListing = dialog_template::Control<QPlainTextEdit>(pKeys, 1028)->toPlainText();
    }
  });

  // A UTM tile the catalogue names: no listing.
  {
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.Select(1016, ResText(109));
    const std::string strTile = MakeGeorefTile(m_dir, ETileKind::GeoTiff, "named");
    dlg.GetGrid().SetCellPath(1, 1, strTile);
    // A tile whose system the catalogue can name fills the lists directly and opens no listing.
    dlg.OnTakeProjectionFromTile();
    EXPECT_EQ(nListings, 0);
    EXPECT_EQ(c.Combo(1016)->currentText(), ResText(107));
    EXPECT_NE(c.Combo(1015)->currentText(), "RAW");
  }
  // A user-defined system: units and direction chosen, the keys listed, the
  // projection and datum left to the user.
  {
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.Select(1017, ResText(113));
    // The extra argument gives the tile a coordinate system the catalogue cannot name. The dialog
    // then lists the keys and sets the projection and datum lists to "RAW".
    testsupport::CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(100, 80, 2000, 7000, 5, 32767);
    const std::string strTile = Path("user.tif");
    ASSERT_TRUE(testsupport::WriteGeoTiff(strTile, fixture));
    dlg.GetGrid().SetCellPath(1, 1, strTile);
    dlg.OnTakeProjectionFromTile();
    EXPECT_EQ(nListings, 1);
    EXPECT_FALSE(strListing.isEmpty());
    // The listing text uses plain newlines only.
    EXPECT_FALSE(strListing.contains('\r'));
    EXPECT_EQ(c.Combo(1015)->currentText(), "RAW");
    EXPECT_EQ(c.Combo(1014)->currentText(), "RAW");
    EXPECT_EQ(c.Combo(1016)->currentText(), ResText(107));
    EXPECT_EQ(c.Combo(1017)->currentText(), ResText(112));
  }
  // World files carry no coordinate system: nothing changes.
  {
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.Select(1016, ResText(109));
    dlg.GetGrid().SetCellPath(1, 1, MakeGeorefTile(m_dir, ETileKind::WorldFile, "plain"));
    dlg.OnTakeProjectionFromTile();
    // The count is still 1: a world file adds no listing and leaves the units list as it was.
    EXPECT_EQ(nListings, 1);
    EXPECT_EQ(c.Combo(1016)->currentText(), ResText(109));
  }
  // Clears the static handler so that later tests get real modal dialogs.
  CCompressorDlg::SetModalHandler(nullptr);
}

TEST_F(DialogCommandsTest, DroppedTilesMakeTheirCommandsAvailable) {
  testsupport::CGeoTiffSpec noModel = testsupport::NorthUpGeoTiff(100, 80, 2000, 7000, 5);
  // With no model type, the tile still places itself, so georeferencing is enabled, but it gives
  // no projection.
  noModel.m_nModelType.reset();
  ASSERT_TRUE(testsupport::WriteGeoTiff(Path("nomodel.tif"), noModel));
  const struct {
    std::string strTile;
    bool bGeoref, bProjection;
  } cases[] = {
      {MakeGeorefTile(m_dir, ETileKind::WorldFile, "wf"), true, false},
      {MakeGeorefTile(m_dir, ETileKind::Jp2, "jp"), true, true},
      {Path("nomodel.tif"), true, false},
  };
  for (const auto& t : cases) {
    CCompressorDlg dlg;
    const CControls c{dlg};
    dlg.show();
    std::unique_ptr<QMimeData> files(FileListData({QString::fromStdString(t.strTile)}));
    // A file list is dropped with the link action only. Afterwards, each georeference button
    // (1022) and projection button (1028) must reflect what the dropped tile carries.
    ASSERT_TRUE(SendToCell(dlg.GetGrid(), 1, 1, *files, Qt::LinkAction, Qt::LinkAction, true).bAccepted);
    EXPECT_EQ(c.Button(1022)->isEnabled(), t.bGeoref) << t.strTile;
    EXPECT_EQ(c.Button(1028)->isEnabled(), t.bProjection) << t.strTile;
  }
}

// The chooser opens at the current output file (nowhere in particular
// before there is one); a bare name gets the default extension.
TEST_F(DialogCommandsTest, BrowseOpensAtTheCurrentOutputAndABareNameGetsTheDefaultExtension) {
  CCompressorDlg dlg;
  const CControls c{dlg};
  // Three scripted answers: a bare name, then two empty answers, which the dialog treats as a
  // cancel.
  CFileChooserScript chooser({QString::fromStdString(Path("mosaic")), QString(), QString()});
  dlg.OnBrowseOutput();
  EXPECT_EQ(c.Edit(1012)->text().toStdString(), Path("mosaic.ecw"));
  dlg.OnBrowseOutput();  // cancelled: nothing changes
  EXPECT_EQ(c.Edit(1012)->text().toStdString(), Path("mosaic.ecw"));
  TypeInto(c.Edit(1012), "/data/maps/typed.jp2");  // typed, not chosen
  dlg.OnBrowseOutput();
  // The first call starts with no path. Later calls start at whatever the output field holds,
  // whether it was chosen or typed.
  EXPECT_EQ(chooser.m_startPaths,
            QStringList({QString(), QString::fromStdString(Path("mosaic.ecw")), "/data/maps/typed.jp2"}));
}

// A new user's session: drop a folder's tiles column by column, take the
// georeferencing and projection from them, compress, save the job and load
// it into a fresh window.
TEST_F(DialogCommandsTest, ANewUsersSessionFromDropToReload) {
  const QDir dir(m_dir.path());
  QStringList columns[2];
  // Four 40 x 30 pixel tiles of 5 units, each 200 by 150. The corners step 200 in X per column and
  // 150 down in Y per row, so the tiles join without gaps.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      const std::string strTile = dir.filePath(QString("t%1%2.tif").arg(r).arg(c)).toStdString();
      ASSERT_TRUE(testsupport::WriteGeoTiff(
          strTile, testsupport::NorthUpGeoTiff(40, 30, 500000 + c * 200, 4200000 - r * 150, 5)));
      columns[c] << QString::fromStdString(strTile);
    }
  const QString strOutput = dir.filePath("mosaic.jp2");
  const QString strJob = dir.filePath("job.txt");

  CCompressorDlg dlg;
  const CControls c{dlg};
  dlg.show();
  for (int col = 0; col < 2; ++col) {
    // The first column's drop grows the grid to 2 x 1. A second column must be added before the
    // next drop can land in column 2.
    if (col == 1) c.SetCounts(2, 2);
    std::unique_ptr<QMimeData> files(FileListData(columns[col]));
    // The source offers copy or link, and the drop proposes copy. A file list is still accepted,
    // because the control links it.
    ASSERT_TRUE(SendToCell(dlg.GetGrid(), 1, col + 1, *files, Qt::CopyAction | Qt::LinkAction, Qt::CopyAction,
                           true)
                    .bAccepted);
  }
  ASSERT_EQ(c.Edit(1003)->text(), "2");
  ASSERT_TRUE(c.Button(1022)->isEnabled());
  ASSERT_TRUE(c.Button(1028)->isEnabled());
  c.Button(1022)->click();
  c.Button(1028)->click();
  EXPECT_EQ(c.Edit(1018)->text(), "500000");
  EXPECT_EQ(c.Edit(1019)->text(), "4200000");
  // The whole grid is 2 * 200 = 400 by 2 * 150 = 300.
  EXPECT_EQ(c.Edit(1020)->text(), "400");
  EXPECT_EQ(c.Edit(1021)->text(), "300");
  EXPECT_NE(c.Combo(1015)->currentText(), "RAW");

  // The scripted chooser answers the compress command's output request first, and the job file for
  // the save second.
  CFileChooserScript chooser({strOutput, strJob});
  c.Button(1010)->click();
  // A compress runs in the background, so the test polls IsRunning for up to 60 s before it checks
  // the output.
  ASSERT_TRUE(WaitUntil([&] { return !dlg.IsRunning(); }, 60000));
  EXPECT_TRUE(m_messages.m_shown.empty()) << m_messages.m_shown.front().strText.toStdString();
  EXPECT_TRUE(QFile::exists(strOutput));
  EXPECT_TRUE(c.Button(1022)->isEnabled());
  EXPECT_TRUE(c.Button(1028)->isEnabled());
  c.Button(1025)->click();

  CCompressorDlg reopened;
  const CControls r{reopened};
  ASSERT_TRUE(reopened.LoadSettingsFile(strJob));
  EXPECT_EQ(reopened.GetTileGrid(), dlg.GetTileGrid());
  // The reopened window must match every field and list of the window that saved the job.
  for (int nId : {1012, 1018, 1019, 1020, 1021, 1024}) EXPECT_EQ(r.Edit(nId)->text(), c.Edit(nId)->text()) << nId;
  for (int nId : {1014, 1015, 1016, 1017}) EXPECT_EQ(r.Combo(nId)->currentText(), c.Combo(nId)->currentText());
  EXPECT_TRUE(r.Button(1022)->isEnabled());
  EXPECT_TRUE(r.Button(1028)->isEnabled());
}

// Number fields read as settings files read them: a thousands separator
// makes no number, so neither a run nor a save takes "1,500" (which would
// load back as 1).
TEST_F(DialogCommandsTest, NumberFieldsAreReadStrictlyByRunsAndSaves) {
  const QString strJob = QString::fromStdString(Path("job.txt"));
  // Each text is rejected the same way, with the same message. First UpdateData(true) fails, then
  // the save fails, which gives two boxes and no file.
  for (const char* szText : {"1,500", "1 500", "12abc"}) {
    SCOPED_TRACE(szText);
    CCompressorDlg dlg;
    const CControls c{dlg};
    c.Edit(1018)->setText(QString::fromLatin1(szText));
    // Clears the messages of earlier cases so the count below applies to this text alone.
    m_messages.m_shown.clear();
    EXPECT_FALSE(dlg.UpdateData(true));
    {
      CFileChooserScript chooser({strJob});
      dlg.OnSaveSettings();
    }
    ASSERT_EQ(m_messages.m_shown.size(), 2u);
    for (const auto& shown : m_messages.m_shown)
      EXPECT_EQ(shown.strText.toStdString(), "Please enter a number for the origin X.");
    EXPECT_FALSE(QFile::exists(strJob));
  }
}

// Saving writes the stored output path: the one the last finished edit or
// load left, byte for byte, not text still being typed.
TEST_F(DialogCommandsTest, SavingWritesTheStoredOutputPathByteForByte) {
  const std::string strStored = Path("caf\xe9-latin1.jp2");  // not UTF-8
  const std::string strJob = Path("job.txt");
  {
    std::ofstream out(strJob, std::ios::binary);
    out << "Compressor settings 1\r\n" << strStored
        << "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n1\r\n1\r\n\r\n";
  }
  CCompressorDlg dlg;
  const CControls c{dlg};
  ASSERT_TRUE(dlg.LoadSettingsFile(QString::fromStdString(strJob)));
  // setText does not finish the edit, so the stored output path stays the one that was loaded.
  c.Edit(1012)->setText(QStringLiteral("/half/typed"));  // not finished yet
  const std::string strSaved = Path("saved.txt");
  {
    CFileChooserScript chooser({QString::fromStdString(strSaved)});
    dlg.OnSaveSettings();
  }
  ASSERT_TRUE(m_messages.m_shown.empty()) << m_messages.m_shown.front().strText.toStdString();
  std::ifstream in(strSaved, std::ios::binary);
  std::string strSignature, strLine;
  std::getline(in, strSignature);
  std::getline(in, strLine);
  // getline splits at '\n', so the CRLF line end leaves a trailing '\r' on the path.
  EXPECT_EQ(strLine, strStored + "\r");
}

// The dialog refuses what the command line refuses: a settings file saved
// over a tile or the output, an output over a file that is no mosaic.
TEST_F(DialogCommandsTest, SavesAndRunsThatWouldDestroyAFileAreRefused) {
  const QDir dir(m_dir.path());
  const QString strTile = MakeTile(dir, "tile.png", 16, 12, Qt::red);
  const QString strNotes = dir.filePath("notes.txt");
  {
    QFile notes(strNotes);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("my notes");
  }
  QFile tile(strTile);
  ASSERT_TRUE(tile.open(QIODevice::ReadOnly));
  const QByteArray tileBytes = tile.readAll();
  tile.close();

  CCompressorDlg dlg;
  const CControls c{dlg};
  dlg.GetGrid().SetCellPath(1, 1, strTile.toStdString());
  // Points the output at a plain text file. This makes it both the output file and a file that is
  // no mosaic.
  TypeInto(c.Edit(1012), strNotes);
  struct {
    const char* szWhat;
    QString strChosen;
    bool bSave;
    const char* szSays;
  } const cases[] = {
      {"settings over a tile", strTile, true, "is the tile at row 1, column 1"},
      {"settings over the output", strNotes, true, "is the output file"},
      {"output over a document", QString(), false, "not JPEG 2000 or ECW"},
  };
  // Each case must show one message, must not start a run, must keep the Compress button (1010)
  // enabled, and must leave both files byte for byte as they were.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.szWhat);
    m_messages.m_shown.clear();
    if (t.bSave) {
      CFileChooserScript chooser({t.strChosen});
      dlg.OnSaveSettings();
    } else {
      // The output field already names notes.txt, so the compress is refused before anything is
      // written.
      dlg.OnCompress();
    }
    ASSERT_EQ(m_messages.m_shown.size(), 1u);
    EXPECT_TRUE(m_messages.m_shown.front().strText.contains(QLatin1String(t.szSays)))
        << m_messages.m_shown.front().strText.toStdString();
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_TRUE(c.Button(1010)->isEnabled());
    ASSERT_TRUE(tile.open(QIODevice::ReadOnly));
    EXPECT_EQ(tile.readAll(), tileBytes);
    tile.close();
    QFile notes(strNotes);
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("my notes"));
  }
}

// Taking the georeferencing names, in one message, a rotated tile that was
// passed over and a tile that lies out of its cell's place.
TEST_F(DialogCommandsTest, GeoreferencingFromTilesNamesRotatedAndMisplacedTilesInOneMessage) {
  CCompressorDlg dlg;
  const CControls c{dlg};
  // One row of three 500-wide tiles.
  c.SetCounts(1, 3);
  testsupport::CWorldFileValues rotated = testsupport::WorldFileForCorner(2000, 7000, 5, -5);
  // A non-zero rotation term makes this tile rotated. It is passed over when the origin is taken,
  // and named in the message.
  rotated.m_dRotationY = 0.5;
  ASSERT_TRUE(testsupport::WriteWorldFileTile(Path("rotated.png"), 100, 80, rotated, ".wld"));
  const std::string strPlaced = MakeGeorefTile(m_dir, ETileKind::WorldFile, "placed");
  // Its corner is (2000, 7000), but in column 3 it should sit at 2500, 500 to the right of the
  // column-2 tile.
  const std::string strSame = MakeGeorefTile(m_dir, ETileKind::WorldFile, "same");  // belongs 500 to the right
  dlg.GetGrid().SetCellPath(1, 1, Path("rotated.png"));
  dlg.GetGrid().SetCellPath(2, 1, strPlaced);
  dlg.GetGrid().SetCellPath(3, 1, strSame);
  dlg.UpdateGeorefButtons();
  c.Button(1022)->click();
  // The column-2 tile at X 2000 gives the grid origin 2000 - 500 = 1500.
  EXPECT_EQ(c.Edit(1018)->text(), "1500");  // placed by the tile in column 2
  ASSERT_EQ(m_messages.m_shown.size(), 1u);
  const QString strText = m_messages.m_shown.front().strText;
  EXPECT_TRUE(strText.contains("rotated.png") && strText.contains("rotated or sheared")) << qPrintable(strText);
  EXPECT_TRUE(strText.contains("same.png (row 1, column 3) lies at 2000 7000")) << qPrintable(strText);
}
