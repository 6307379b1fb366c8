// The progress box as a run sees it, driven from a thread of its own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "DialogTemplate.h"
#include "ProgressBoxDlg.h"
#include "ThreadForProgressBox.h"
#include "UiTestSupport.h"

using namespace ui_test;
using namespace std::chrono_literals;

// The run starts with a zero wait while the GUI thread is blocked in join. The box cannot exist
// yet, so IsCancelled reports true, and the text sent then is still shown once the box appears.
TEST(ProgressBox, ATextSentBeforeTheBoxExistsIsTheFirstItShows) {
  auto* pThread = new CThreadForProgressBox(0, nullptr);
  QPointer<CProgressBoxDlg> box;
  // BoxCreated hands over the box. A QPointer is used so that box becomes null when the box is
  // destroyed.
  QObject::connect(pThread, &CThreadForProgressBox::BoxCreated, [&box](CProgressBoxDlg* pBox) { box = pBox; });
  bool bCancelledBeforeBox = false;
  // The GUI thread handles no events meanwhile, so the wait runs out first.
  std::thread run([&] {
    pThread->Start(0ms);
    bCancelledBeforeBox = pThread->IsCancelled();
    pThread->SetText("Compressing line 10 of 40");
  });
  run.join();
  EXPECT_TRUE(bCancelledBeforeBox);

  // The box is created on the GUI thread, so it appears only once WaitUntil processes events.
  ASSERT_TRUE(WaitUntil([&] { return box && box->isVisible(); }));
  ASSERT_TRUE(WaitUntil([&] { return box->GetText() == "Compressing line 10 of 40"; }));
  EXPECT_EQ(dialog_template::Control<QLabel>(box, 1011)->text(), "Compressing line 10 of 40");
  // Once the box exists, IsCancelled reports false, even though the wait ran out earlier.
  EXPECT_FALSE(pThread->IsCancelled());

  auto* pCancel = dialog_template::Control<QPushButton>(box, 1051);
  // A second click must neither disable the button nor close the box. Cancelling only sets the
  // flag, and the box stays until PostQuit.
  pCancel->click();
  pCancel->click();
  EXPECT_TRUE(pThread->IsCancelled());
  EXPECT_TRUE(pCancel->isEnabled());
  EXPECT_TRUE(box->isVisible());

  // PostQuit is called from a thread other than the GUI thread, as a run would call it. The box is
  // destroyed afterwards, which nulls the QPointer.
  std::thread stop([&] { pThread->PostQuit(); });
  stop.join();
  EXPECT_TRUE(WaitUntil([&] { return box.isNull(); }));
}

TEST(ProgressBox, TheRunWaitsUntilTheBoxIsOnScreen) {
  auto* pThread = new CThreadForProgressBox(0, nullptr);
  std::atomic<bool> bStarted{false};
  std::atomic<bool> bCancelled{true};
  std::thread run([&] {
    // Start blocks the worker thread until the box is shown, or until 60 s pass. WaitUntil keeps
    // the GUI thread handling events so that the box can appear.
    pThread->Start(60000ms);
    bCancelled = pThread->IsCancelled();
    bStarted = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return bStarted.load(); }));
  run.join();
  EXPECT_FALSE(bCancelled.load());  // the box existed when the wait ended
  pThread->PostQuit();
  // Gives the GUI thread time to handle the quit before the test ends.
  QTest::qWait(10);
}

TEST(ProgressBox, TheBarFollowsTheLinesAndTurnsBusyWhileTheLastLinesAreEncoded) {
  auto* pThread = new CThreadForProgressBox(0, nullptr);
  QPointer<CProgressBoxDlg> box;
  QObject::connect(pThread, &CThreadForProgressBox::BoxCreated, [&box](CProgressBoxDlg* pBox) { box = pBox; });
  std::atomic<bool> bStarted{false};
  std::thread run([&] {
    pThread->Start(60000ms);
    bStarted = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return bStarted.load(); }));
  run.join();
  ASSERT_TRUE(box);
  auto* pBar = box->findChild<QProgressBar*>(QStringLiteral("progressLines"));
  ASSERT_NE(pBar, nullptr);

  pThread->SetText("Compressing line 20 of 40");
  ASSERT_TRUE(WaitUntil([&] { return pBar->value() == 20; }));
  EXPECT_EQ(pBar->maximum(), 40);

  pThread->SetText("Compressing line 30 of 40");  // the last report of a 40-line image
  // A maximum of 0 makes QProgressBar show a busy indicator, with no value.
  ASSERT_TRUE(WaitUntil([&] { return pBar->maximum() == 0; }));
  // For this last report, the label adds a second line to the text that was sent.
  EXPECT_EQ(dialog_template::Control<QLabel>(box, 1011)->text(),
            "Compressing line 30 of 40\nEncoding the last lines into the file...");

  pThread->PostQuit();
  EXPECT_TRUE(WaitUntil([&] { return box.isNull(); }));
}

TEST(ProgressBox, OnlyCancelCancelsAndTheBoxShowsElapsedAndRemainingTime) {
  auto* pThread = new CThreadForProgressBox(0, nullptr);
  QPointer<CProgressBoxDlg> box;
  QObject::connect(pThread, &CThreadForProgressBox::BoxCreated, [&box](CProgressBoxDlg* pBox) { box = pBox; });
  std::atomic<bool> bStarted{false};
  std::thread run([&] {
    pThread->Start(60000ms);
    bStarted = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return bStarted.load(); }));
  run.join();
  ASSERT_TRUE(box);

  // Stray keys and the window's close button leave the run alone.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(box, key);
  box->close();
  QTest::qWait(20);
  EXPECT_FALSE(pThread->IsCancelled());
  EXPECT_TRUE(box->isVisible());

  auto* pTime = box->findChild<QLabel*>(QStringLiteral("progressTime"));
  ASSERT_NE(pTime, nullptr);
  EXPECT_TRUE(pTime->text().startsWith("Elapsed 0:0")) << pTime->text().toStdString();
  pThread->SetText("Compressing line 20 of 40");
  // Half of the lines are done after about 1 s, so both elapsed and remaining are about 0:01. The
  // pattern also accepts 0:02 to allow for timing slack.
  QTest::qWait(1100);
  ASSERT_TRUE(WaitUntil([&] { return pTime->text().contains("left"); })) << pTime->text().toStdString();
  EXPECT_TRUE(pTime->text().contains(QRegularExpression("^Elapsed 0:0[12], about 0:0[12] left$")))
      << pTime->text().toStdString();
  // The last report turns the bar busy, and the time estimate is dropped from the label.
  pThread->SetText("Compressing line 30 of 40");  // the last lines: no estimate
  EXPECT_TRUE(WaitUntil([&] { return !pTime->text().contains("left"); })) << pTime->text().toStdString();

  dialog_template::Control<QPushButton>(box, 1051)->click();
  EXPECT_TRUE(pThread->IsCancelled());
  pThread->PostQuit();
  EXPECT_TRUE(WaitUntil([&] { return box.isNull(); }));
}
