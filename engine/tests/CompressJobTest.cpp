// The run around the codec: start and end of a job, its messages and its
// progress reports.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "EngineTestSupport.h"

// Without a tile grid the run fails before any box opens. Exactly one message is shown, with
// NCS_NO_TILE_GRID's text and a trailing newline, the same text is kept as the last error, and the
// owner is both called and posted to once.
TEST(CompressJob, WithoutTileGridReports85AndGivesTheControlsBack) {
  CRecordingFrontEnd frontEnd;
  CRecordingOwner owner;
  CMosaicCompressor job;
  job.SetFrontEnd(&frontEnd);
  job.SetOwner(&owner);
  job.Compress();

  ASSERT_EQ(frontEnd.m_messages.size(), 1u);
  EXPECT_EQ(frontEnd.m_messages[0], "Error during compression: " + CNCSError(NCS_NO_TILE_GRID).GetErrorMessage() + "\n");
  EXPECT_EQ(job.GetLastErrorText(), frontEnd.m_messages[0]);
  EXPECT_TRUE(frontEnd.m_startedTextIds.empty());
  EXPECT_EQ(owner.m_nPosted, 1);
  EXPECT_EQ(owner.m_nDone, 1);
  EXPECT_EQ(job.GetOutcome(), CompressionOutcome::Failed);
}

// A 2 x 3 grid of empty cells. The box opens with text id 0 and gets one quit post, the owner is
// called without a post, and the scratch folder stays empty, so no output file is left behind.
TEST(CompressJob, GridWithoutTilesEndsQuietlyWithTheBoxClosed) {
  CScratchDir dir;
  const CTileGrid grid(2, CTileRow(3));
  CRecordingFrontEnd frontEnd;
  CRecordingOwner owner;
  CMosaicCompressor job;
  job.SetFrontEnd(&frontEnd);
  job.SetOwner(&owner);
  job.SetTileGrid(&grid);
  job.SetOutputFile((dir / "out.jp2").c_str());
  job.Compress();

  EXPECT_TRUE(frontEnd.m_messages.empty());
  EXPECT_EQ(frontEnd.m_startedTextIds, std::vector<unsigned>{0});
  EXPECT_EQ(frontEnd.m_progress.m_nQuitPosts, 1);
  EXPECT_EQ(owner.m_nDone, 1);
  EXPECT_EQ(owner.m_nPosted, 0);
  EXPECT_EQ(job.GetOutcome(), CompressionOutcome::NoUsableTile);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(CompressJob, ProgressEveryTenthLineUnlessATileTextIsPending) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "a.png", 4, 25, {1, 2, 3});
  const CTileGrid grid{CTileRow{dir / "a.png"}};
  CTestCompressor job;
  CRecordingProgress progress;
  job.PrepareRun(grid, 4, 25);
  job.AttachProgress(&progress);
  for (uint32_t nLine = 0; nLine < 25; ++nLine) job.WriteStatus(nLine);
  EXPECT_EQ(progress.m_texts, (std::vector<std::string>{"Compressing line 0 of 25", "Compressing line 10 of 25",
                                                       "Compressing line 20 of 25"}));
  EXPECT_TRUE(job.Status().empty());

  // A pending tile text stands in for the line count, and keeps doing so.
  progress.m_texts.clear();
  job.Status() = "Loading tile x.png";
  for (uint32_t nLine = 0; nLine < 25; ++nLine) job.WriteStatus(nLine);
  // Still three texts at the same lines, all the tile text, so sending it does not clear the
  // status.
  EXPECT_EQ(progress.m_texts, std::vector<std::string>(3, "Loading tile x.png"));

  // Without a box, nothing is sent and Cancel is never pressed.
  CTestCompressor boxless;
  boxless.PrepareRun(grid, 4, 25);
  boxless.WriteStatus(0);
  // Four pixels wide, matching the single 4-pixel tile column prepared above.
  CLineBuffers line(4);
  EXPECT_TRUE(boxless.ReadLine(0, line).Success());
}

// With no front end set and no grid, the error message is written to standard error and is exactly
// the kept last error text.
TEST(CompressJob, MessagesGoToStandardErrorWithoutAFrontEnd) {
  CMosaicCompressor job;
  testing::internal::CaptureStderr();
  job.Compress();
  const std::string strErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(strErr, job.GetLastErrorText());
  EXPECT_NE(strErr.find("Error during compression: "), std::string::npos);
}

// A message box that throws ends the run through the job's last guard; the
// output must still be closed, or the next run of the same job is refused.
TEST(CompressJob, RunEndedByAThrowingMessageBoxLeavesTheJobReusable) {
  class CThrowingFrontEnd : public CRecordingFrontEnd {
   public:
    void ShowMessage(const std::string& strText) override {
      CRecordingFrontEnd::ShowMessage(strText);
      // Only the first message throws, so messages in a later run reach the list normally.
      if (m_messages.size() == 1) throw std::runtime_error("message box failed");
    }
  };
  CScratchDir dir;
  WriteSolidRasterTile(dir / "t.png", 4, 4, {10, 20, 30});
  // A text file named as a PNG makes the second cell unreadable, which fails the first run.
  std::ofstream(dir / "bad.png") << "not an image";
  const CTileGrid badGrid{CTileRow{dir / "t.png", dir / "bad.png"}};
  const CTileGrid goodGrid{CTileRow{dir / "t.png", dir / "t.png"}};
  CThrowingFrontEnd frontEnd;
  CRecordingOwner owner;
  CMosaicCompressor job;
  job.SetFrontEnd(&frontEnd);
  job.SetOwner(&owner);
  job.SetOutputFile((dir / "out.jp2").c_str());
  // Datum and projection "RAW", units 1, user origin and extents 0, ratio 1.
  job.SetParameters("RAW", "RAW", 1, 0, 0, 0, 0, 1);
  job.SetTileGrid(&badGrid);
  job.Compress();
  EXPECT_EQ(job.GetOutcome(), CompressionOutcome::Failed);
  EXPECT_EQ(owner.m_nDone, 1);

  job.SetTileGrid(&goodGrid);
  // The second run on the same object must succeed, which needs the first run's output to have
  // been closed.
  job.Compress();
  EXPECT_EQ(job.GetOutcome(), CompressionOutcome::Written) << job.GetLastErrorText();
  // Three entries: t.png, bad.png and out.jp2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3) << "tiles and output only";
}
