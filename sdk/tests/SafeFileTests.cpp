// Replacing files safely: the completeness check that stands between a
// written file and the earlier one, and the clean-up of temporary files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "CodecTestSupport.h"
#include "SafeFile.h"

namespace {

std::string WrittenJp2(const CScratchFolder& folder) {
  CTestRecord record(64, 48, 10);
  CRecordingWriter writer;
  writer.m_nWidth = 64;
  const std::string strPath = folder.Path("whole.jp2");
  EXPECT_TRUE(writer.SetFileInfo(record.Info()).Success());
  EXPECT_TRUE(writer.Open(strPath.c_str(), false, true).Success());
  EXPECT_TRUE(writer.Write().Success());
  EXPECT_TRUE(writer.Close(true).Success());
  return ReadFileBytes(strPath);
}

}  // namespace

// A file cut anywhere (the disk filled up, the last write was lost) is
// told from a whole one, and so is anything that is no JPEG 2000 file.
TEST(SafeFile, IncompleteJpeg2000FilesAreRecognised) {
  CScratchFolder folder;
  const std::string strWhole = WrittenJp2(folder);
  ASSERT_GT(strWhole.size(), 200u);
  EXPECT_EQ(safe_file::Jpeg2000Incompleteness(folder.Path("whole.jp2")), "");
  struct {
    const char* szWhat;
    std::string strBytes;
  } const cases[] = {
      {"last byte lost", strWhole.substr(0, strWhole.size() - 1)},
      {"last kilobyte lost", strWhole.substr(0, strWhole.size() - 1024)},
      {"cut in half", strWhole.substr(0, strWhole.size() / 2)},
      {"only the signature", strWhole.substr(0, 12)},
      {"cut inside a box header", strWhole.substr(0, 15)},
      {"empty", ""},
      {"bytes appended", strWhole + "more"},
      {"text", "an earlier file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    WriteFileBytes(folder.Path("cut.jp2"), c.strBytes);
    EXPECT_NE(safe_file::Jpeg2000Incompleteness(folder.Path("cut.jp2")), "");
    // It still begins as JPEG 2000: an output may replace it.
    EXPECT_EQ(safe_file::IsJpeg2000OrEcwContent(folder.Path("cut.jp2")), c.strBytes.size() >= 12 && c.strBytes[4] == 'j');
  }
}

// Temporary files of a process that has gone are removed by the next one
// that writes into the folder; those of live processes and files of other
// programs are left alone.
TEST(SafeFile, StaleTemporariesOfDeadProcessesAreRemoved) {
  CScratchFolder folder;
  const pid_t nDead = fork();
  if (nDead == 0) _exit(0);
  ASSERT_GT(nDead, 0);
  waitpid(nDead, nullptr, 0);
  const std::string strDead = ".out.jp2.mc-" + std::to_string(nDead) + "-0.tmp";
  const std::string strLive = ".out.jp2.mc-" + std::to_string(getppid()) + "-0.tmp";
  for (const std::string& strName : {strDead, strLive, std::string(".out.jp2.mc-x-0.tmp"), std::string("notes.tmp")})
    WriteFileBytes(folder.Path(strName), "x");
  std::string strError;
  const std::string strTemporary = safe_file::CreateTemporaryBeside(folder.Path("out.jp2"), strError);
  ASSERT_NE(strTemporary, "") << strError;
  safe_file::DiscardTemporary(strTemporary);
  std::vector<std::string> kept = {".out.jp2.mc-x-0.tmp", strLive, "notes.tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder.Entries(), kept);
}
