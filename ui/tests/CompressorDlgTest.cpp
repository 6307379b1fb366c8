// The main dialog: its state after initialisation, validation, and runs
// started from it the way a user starts them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "CompressorDlg.h"
#include "DialogTemplate.h"
#include "NCSFile.h"
#include "ProgressBoxDlg.h"
#include "ResourceLibrary.h"
#include "UiTestSupport.h"

using namespace ui_test;

namespace {

// m_messages is declared before m_dlg, so it is built first and destroyed last, and the message
// script covers the dialog's whole life.
class CompressorDlgTest : public ::testing::Test {
 protected:
  template <class T = QWidget>
  T* Control(int nId) {
    // Finds a control by its dialog-template id.
    return dialog_template::Control<T>(&m_dlg, nId);
  }
  QLineEdit* Edit(int nId) { return Control<QLineEdit>(nId); }
  bool Enabled(int nId) { return Control(nId)->isEnabled(); }
  QString Result() { return m_dlg.findChild<QLabel*>(QStringLiteral("resultLabel"))->text(); }

  CMessageBoxScript m_messages;
  CCompressorDlg m_dlg;
};

// Expected texts are loaded from the resource library rather than written out, so they match
// whatever the library holds.
QString ResText(unsigned nId) { return QString::fromStdString(resources::LoadResString(nId)); }

}  // namespace

TEST_F(CompressorDlgTest, StartsWithOneEmptyCellAndTheDefaults) {
  CTileGridCtrl& grid = m_dlg.GetGrid();
  // Two rows and two columns including the headers make exactly one data cell.
  EXPECT_EQ(grid.GetRows(), 2);
  EXPECT_EQ(grid.GetCols(), 2);
  EXPECT_EQ(grid.GetTextMatrix(1, 0), "1");
  EXPECT_EQ(grid.GetTextMatrix(0, 1), "1");
  EXPECT_EQ(m_dlg.GetTileGrid().at(0).at(0), "");
  EXPECT_EQ(Edit(1003)->text(), "1");
  EXPECT_EQ(Edit(1005)->text(), "1");
  EXPECT_EQ(Edit(1024)->text(), "10");
  EXPECT_EQ(Edit(1018)->text(), "0");

  auto* pProjection = Control<QComboBox>(1015);
  auto* pDatum = Control<QComboBox>(1014);
  auto* pUnits = Control<QComboBox>(1016);
  auto* pDirection = Control<QComboBox>(1017);
  EXPECT_EQ(pProjection->itemText(0), "RAW");
  EXPECT_EQ(pDatum->itemText(0), "RAW");
  ASSERT_EQ(pUnits->count(), 4);
  ASSERT_EQ(pDirection->count(), 2);
  // The combo items carry data separate from their text; these checks compare the data.
  EXPECT_EQ(pUnits->itemData(2).toLongLong(), 3);
  EXPECT_EQ(pDirection->itemText(0), ResText(112));
  EXPECT_EQ(pDirection->itemData(0).toLongLong(), -1);
  // Matching is by case-insensitive prefix, since the selected item's text only begins with the
  // resource string.
  EXPECT_TRUE(pProjection->currentText().startsWith(ResText(105), Qt::CaseInsensitive));
  EXPECT_TRUE(pDatum->currentText().startsWith(ResText(106), Qt::CaseInsensitive));
  EXPECT_TRUE(pUnits->currentText().startsWith(ResText(111), Qt::CaseInsensitive));
  EXPECT_TRUE(pDirection->currentText().startsWith(ResText(114), Qt::CaseInsensitive));

  EXPECT_FALSE(Enabled(1022));
  EXPECT_FALSE(Enabled(1028));
  EXPECT_TRUE(Enabled(1010));
  EXPECT_FALSE(m_dlg.windowIcon().isNull());
}

TEST_F(CompressorDlgTest, ValidationRefusesValuesOutsideTheirRanges) {
  const struct {
    int nId;
    const char* szText;
    bool bValid;
  } cases[] = {
      {1024, "0", false},    {1024, "1", true},     {1024, "100", true}, {1024, "101", false},
      {1003, "4096", true},  {1003, "4097", false}, {1005, "0", false},  {1018, "12.5", true},
      {1018, "12,5", false}, {1020, "abc", false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh dialog, so one refused value cannot affect the next case.
    CCompressorDlg dlg;
    dialog_template::Control<QLineEdit>(&dlg, c.nId)->setText(QString::fromLatin1(c.szText));
    const size_t nShown = m_messages.m_shown.size();
    EXPECT_EQ(dlg.UpdateData(true), c.bValid) << c.nId << " = " << c.szText;
    // Each refused value produces exactly one message, and an accepted value produces none.
    ASSERT_EQ(m_messages.m_shown.size() - nShown, c.bValid ? 0u : 1u) << c.nId << " = " << c.szText;
    if (!c.bValid) {
      EXPECT_EQ(m_messages.m_shown.back().icon, QMessageBox::Warning);
    }
  }
}

TEST_F(CompressorDlgTest, CancellingTheOutputChooserRestoresTheControls) {
  // The scripted chooser returns an empty name, which is how cancelling is shown.
  CFileChooserScript chooser({QString()});
  // Enabled by hand, to check that cancelling keeps it enabled rather than resetting it.
  Control(1022)->setEnabled(true);
  m_dlg.OnCompress();
  EXPECT_EQ(chooser.m_nCalls, 1);
  EXPECT_FALSE(m_dlg.IsRunning());
  EXPECT_TRUE(Enabled(1010));
  EXPECT_TRUE(Enabled(1022));
  EXPECT_FALSE(Enabled(1028));
  EXPECT_TRUE(Enabled(1008));
  EXPECT_TRUE(Enabled(2));
}

TEST_F(CompressorDlgTest, ABadFieldStopsCompressBeforeAnythingElse) {
  CFileChooserScript chooser({QStringLiteral("/tmp/never.jp2")});
  Edit(1024)->setText("101");
  m_dlg.OnCompress();
  // Validation runs before the output chooser, so the chooser is never called.
  EXPECT_EQ(chooser.m_nCalls, 0);
  EXPECT_FALSE(m_dlg.IsRunning());
  EXPECT_EQ(m_messages.m_shown.size(), 1u);
  EXPECT_TRUE(Enabled(1010));
  EXPECT_TRUE(Enabled(1008));
}

// ---- runs ----

class CompressorRunTest : public CompressorDlgTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const QDir dir(m_dir.path());
    // Two 32×24 tiles that will sit side by side in one row.
    m_strLeft = MakeTile(dir, "left.png", 32, 24, Qt::red);
    m_strRight = MakeTile(dir, "right.png", 32, 24, Qt::blue);
    m_strOutput = dir.filePath("out.jp2");
    Edit(1005)->setText("2");
    // The 2 typed above becomes the grid's column count only through this call.
    m_dlg.OnSetGridSize();
    // SetCellPath takes the column first: these calls fill row 1, columns 1 and 2.
    m_dlg.GetGrid().SetCellPath(1, 1, m_strLeft.toStdString());
    m_dlg.GetGrid().SetCellPath(2, 1, m_strRight.toStdString());
    QObject::connect(&m_dlg, &CCompressorDlg::ProgressBoxCreated, &m_dlg, [this](CProgressBoxDlg* pBox) {
      m_boxes.push_back(pBox);
      m_bCancelledAtStart.push_back(pBox->IsCancelled());
      // Enabled states captured while the box exists, to show that the run disables these
      // controls.
      m_bDuringRun = {Enabled(1010), Enabled(2), Enabled(1008), Enabled(1007), Enabled(1026), Enabled(1022),
                      Enabled(1028)};
      if (m_bCancelNextBox) {
        // Cancel is clicked twice; the run still has to end quietly.
        auto* pCancel = dialog_template::Control<QPushButton>(pBox, 1051);
        pCancel->click();
        pCancel->click();
        // Reset so that only the first box of the test is cancelled.
        m_bCancelNextBox = false;
      }
    });
  }

  // Presses Compress and waits for the run to end.
  void Run() {
    Control<QPushButton>(1010)->click();
    // Checked straight after the click: the run starts at once, before any waiting.
    ASSERT_TRUE(m_dlg.IsRunning());
    ASSERT_TRUE(WaitUntil([this] { return !m_dlg.IsRunning(); }, 60000));
    QTest::qWait(10);  // the box closes on its own posted event
  }

  QTemporaryDir m_dir;
  QString m_strLeft, m_strRight, m_strOutput;
  std::vector<QPointer<CProgressBoxDlg>> m_boxes;
  std::vector<bool> m_bCancelledAtStart;
  std::vector<bool> m_bDuringRun;
  bool m_bCancelNextBox = false;
};

TEST_F(CompressorRunTest, ARunWritesTheFileAndRestoresTheControls) {
  CFileChooserScript chooser({m_strOutput});
  Edit(1018)->setText("1000");
  Edit(1019)->setText("5000");
  Edit(1020)->setText("64");
  Edit(1021)->setText("48");
  auto* pDirection = Control<QComboBox>(1017);
  // The item with this text carries -1 as its data, as the first test checks.
  pDirection->setCurrentIndex(pDirection->findText(ResText(112)));
  // Bit 0 comes from an enabled 1022; 1028 stays off.
  Control(1022)->setEnabled(true);

  Run();

  EXPECT_TRUE(m_messages.m_shown.empty()) << m_messages.m_shown.front().strText.toStdString();
  ASSERT_EQ(m_boxes.size(), 1u);
  // The QPointer is null because the box was deleted when the run ended.
  EXPECT_FALSE(m_boxes[0]);  // closed with the run
  EXPECT_EQ(m_bDuringRun, (std::vector<bool>{false, false, false, false, false, false, false}));
  EXPECT_TRUE(Enabled(1010));
  EXPECT_TRUE(Enabled(2));
  EXPECT_TRUE(Enabled(1008));
  EXPECT_TRUE(Enabled(1007));
  EXPECT_TRUE(Enabled(1026));
  EXPECT_TRUE(Enabled(1022));
  EXPECT_FALSE(Enabled(1028));
  EXPECT_EQ(m_dlg.GetGeorefButtonFlags(), 1);

  // A typed extent of 48 combined with the -1 direction gives -48.
  EXPECT_EQ(m_dlg.GetRunParameters().dExtentY, -48.0);
  EXPECT_EQ(Edit(1012)->text(), m_strOutput);
  CNCSFile output;
  ASSERT_EQ(output.Open(m_strOutput.toLocal8Bit().constData(), false, false).GetErrorNumber(), 0);
  const NCSFileViewFileInfoEx* pInfo = output.GetFileInfo();
  ASSERT_NE(pInfo, nullptr);
  // 64 is the two 32-wide tiles side by side; the height stays 24.
  EXPECT_EQ(pInfo->nSizeX, 64u);
  EXPECT_EQ(pInfo->nSizeY, 24u);
  // 24 rows across an extent of -48 gives -48 / 24 = -2 per cell.
  EXPECT_DOUBLE_EQ(pInfo->fCellIncrementY, -2.0);
  // The Y origin is the 5000 typed into 1019.
  EXPECT_DOUBLE_EQ(pInfo->fOriginY, 5000.0);
  EXPECT_TRUE(Result().contains(m_strOutput));
}

TEST_F(CompressorRunTest, CancelEndsTheRunQuietlyAndANewRunGetsAFreshBox) {
  CFileChooserScript chooser({m_strOutput});
  m_bCancelNextBox = true;
  Run();
  EXPECT_TRUE(m_messages.m_shown.empty());
  EXPECT_TRUE(Enabled(1010));
  EXPECT_TRUE(Enabled(2));
  EXPECT_TRUE(Enabled(1008));
  EXPECT_FALSE(Result().startsWith("Written"));
  // Nothing should be left on disk after a cancel.
  EXPECT_FALSE(QFile::exists(m_strOutput));  // nothing half-written is left

  Run();  // the output name is kept: no chooser this time
  EXPECT_EQ(chooser.m_nCalls, 1);
  ASSERT_EQ(m_boxes.size(), 2u);
  // The second box does not inherit the first run's cancel.
  EXPECT_FALSE(m_bCancelledAtStart[1]);
  EXPECT_TRUE(m_messages.m_shown.empty());
  EXPECT_TRUE(QFile::exists(m_strOutput));
  EXPECT_TRUE(Result().startsWith("Written"));
}

// The Fast (HTJ2K) choice: the output name's extension follows it and a
// typed ".jph" or ".jp2" name sets it; the user's next dialog starts with
// it; a run with it writes a JPH file that GDAL reads.
TEST_F(CompressorRunTest, FastChoiceWritesHtj2kFollowsTheNameAndIsRemembered) {
  const QString strKey = QStringLiteral("output/fastCodec");
  auto* pFast = m_dlg.findChild<QCheckBox*>(QStringLiteral("fastCodecCheck"));
  ASSERT_NE(pFast, nullptr);
  EXPECT_FALSE(pFast->toolTip().isEmpty());
  // Starting from unchecked, a click turns Fast on whatever the stored setting was.
  pFast->setChecked(false);
  TypeInto(Edit(1012), m_strOutput);
  pFast->click();
  // Turning Fast on changes the typed .jp2 name to .jph and stores the choice in the settings.
  EXPECT_EQ(Edit(1012)->text(), QDir(m_dir.path()).filePath("out.jph"));
  EXPECT_TRUE(QSettings().value(strKey).toBool());
  {
    // A new dialog reads the stored choice as it starts.
    CCompressorDlg next;
    EXPECT_TRUE(next.findChild<QCheckBox*>(QStringLiteral("fastCodecCheck"))->isChecked());
  }

  Run();
  EXPECT_TRUE(m_messages.m_shown.empty()) << m_messages.m_shown.front().strText.toStdString();
  QFile file(QDir(m_dir.path()).filePath("out.jph"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // After the 12-byte JPEG 2000 signature box comes the file-type box. Its type sits at bytes 16
  // to 19 and its brand at 20 to 23.
  EXPECT_EQ(file.read(24).mid(16), QByteArray("ftypjph "));
  file.close();
  CNCSFile output;
  ASSERT_EQ(output.Open(file.fileName().toLocal8Bit().constData(), false, false).GetErrorNumber(), 0);
  EXPECT_EQ(output.GetFileInfo()->nSizeX, 64u);

  TypeInto(Edit(1012), m_strOutput);
  EXPECT_FALSE(pFast->isChecked()) << "a .jp2 name is JPEG 2000";
  // The upper-case extension still sets Fast, so the match ignores case.
  TypeInto(Edit(1012), QDir(m_dir.path()).filePath("typed.JPH"));
  EXPECT_TRUE(pFast->isChecked()) << "a .jph name is HTJ2K";
  // Removed so that other tests and later dialogs start from the default.
  QSettings().remove(strKey);
}

TEST_F(CompressorRunTest, AnUnreadableOutputIsReportedAndTheControlsComeBack) {
  // The output folder does not exist, so writing fails partway through the run.
  CFileChooserScript chooser({QDir(m_dir.path()).filePath("missing-folder/out.jp2")});
  Run();
  ASSERT_EQ(m_messages.m_shown.size(), 1u);
  EXPECT_TRUE(m_messages.m_shown[0].strText.startsWith("Error during compression:"));
  EXPECT_EQ(m_messages.m_shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(Enabled(1010));
  EXPECT_TRUE(Enabled(2));
}

// The About box and compressor-cli --version give one version; the box
// names the libraries the program runs with and the licence.
TEST(CompressorDlgAbout, TheAboutBoxShowsTheCliVersionTheLibrariesInUseAndTheLicence) {
  QProcess cli;
  cli.start(QStringLiteral(MC_CLI_PATH), {QStringLiteral("--version")});
  ASSERT_TRUE(cli.waitForFinished(30000));
  // The CLI prints two words; the second is the version, checked below as three dot-separated
  // numbers.
  const QStringList words = QString::fromUtf8(cli.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
  ASSERT_EQ(words.size(), 2) << words.join(' ').toStdString();
  const QString strVersion = words.at(1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(strVersion).hasMatch());

  QString strShown;
  // The handler reads the modal dialog's labels in place of showing it, so the test never blocks.
  CCompressorDlg::SetModalHandler([&](QDialog& dialog) {
    for (const QLabel* pLabel : dialog.findChildren<QLabel*>()) strShown += pLabel->text() + QLatin1Char('\n');
  });
  CCompressorDlg dlg;
  dlg.findChild<QPushButton*>(QStringLiteral("aboutButton"))->click();
  // Reset so that later modal dialogs behave normally again.
  CCompressorDlg::SetModalHandler(nullptr);

  EXPECT_TRUE(strShown.contains(QStringLiteral("Compressor</b> ") + strVersion)) << strShown.toStdString();
  EXPECT_TRUE(strShown.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()))) << strShown.toStdString();
  // Each library must appear by name, followed by a version of at least major.minor.
  for (const char* szLibrary : {"GDAL", "OpenJPEG", "OpenJPH", "ImageMagick", "PROJ"})
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\b%1 \\d+\\.\\d+").arg(QLatin1String(szLibrary)))
                    .match(strShown)
                    .hasMatch())
        << szLibrary << " in " << strShown.toStdString();
  EXPECT_TRUE(strShown.contains(QStringLiteral("MIT License"))) << strShown.toStdString();
}

// Without a script the dialog's boxes are the platform's own: an error
// comes up with the standard error icon.
TEST(CompressorDlgMessages, AnErrorBoxCarriesTheStandardErrorIcon) {
  CCompressorDlg dlg;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  bool bIconDrawn = false;
  // The zero-delay timer fires inside the message box's own event loop, because ShowMessage blocks
  // until the box closes. From there it inspects the box and presses OK.
  QTimer::singleShot(0, &dlg, [&] {
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }));
    auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    shownIcon = pBox->icon();
    bIconDrawn = !pBox->iconPixmap().isNull();
    pBox->button(QMessageBox::Ok)->click();
  });
  // Returns only after the timer callback has pressed OK.
  dlg.ShowMessage("Error during compression: disk full");
  EXPECT_EQ(shownIcon, QMessageBox::Critical);
  EXPECT_TRUE(bIconDrawn);
}

// The window can be destroyed under a run (the process is ending). The run
// must then stop without waiting for the window's thread, whether it is
// waiting for its box or has a message to show, and nothing of it may stay
// on screen or touch the window afterwards.
TEST(CompressorDlgTeardown, AWindowDestroyedDuringARunStopsItAndLeavesNothingBehind) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString strTile = MakeTile(QDir(dir.path()), "tile.png", 32, 24, Qt::red);
  CMessageBoxScript messages;
  const struct {
    const char* szCase;
    QString strOutput;
    bool bBoxFirst;  // let the box come up before the window goes
  } cases[] = {
      {"message pending", QDir(dir.path()).filePath("missing-folder/out.jp2"), false},
      {"box on screen", QDir(dir.path()).filePath("out.jp2"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szCase);
    // Created on the heap so it can be deleted in the middle of the run.
    auto* pDlg = new CCompressorDlg;
    pDlg->show();
    pDlg->GetGrid().SetCellPath(1, 1, strTile.toStdString());
    QPointer<CProgressBoxDlg> box;
    // The QPointer becomes null once the box is deleted, which the check after the wait relies on.
    QObject::connect(pDlg, &CCompressorDlg::ProgressBoxCreated, [&box](CProgressBoxDlg* pBox) { box = pBox; });
    CFileChooserScript chooser({c.strOutput});
    dialog_template::Control<QPushButton>(pDlg, 1010)->click();
    ASSERT_TRUE(pDlg->IsRunning());
    if (c.bBoxFirst) {
      ASSERT_TRUE(WaitUntil([&] { return box && box->isVisible(); }));
    }

    QElapsedTimer timer;
    timer.start();
    delete pDlg;
    // Deletion finishing within 3 s shows the run did not wait on the window's thread.
    EXPECT_LT(timer.elapsed(), 3000);
    QTest::qWait(50);  // whatever the run left queued for the GUI thread
    EXPECT_TRUE(box.isNull());
    // Neither the dialog, the box nor a message may stay visible.
    for (QWidget* pWidget : QApplication::topLevelWidgets()) EXPECT_FALSE(pWidget->isVisible());
    EXPECT_TRUE(messages.m_shown.empty());
  }
}
