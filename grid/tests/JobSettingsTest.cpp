/*
 * Tests CSettingsFile against real files, each test in its own temporary folder. Save must write
 * the signature, ten setting values, the tile column and row counts, then every cell row by row,
 * one CR LF line each. Load reads these back by position with lenient number conversion. A refused
 * load must leave its target untouched, and a failed save must leave the old file and no
 * temporaries behind; a child process with a small file size limit checks this. Saves must also
 * keep an existing file's permissions and a symbolic link.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JobSettings.h"

namespace fs = std::filesystem;

namespace {

// Hand-built files start with this line; SetUp asserts it still equals CSettingsFile::Signature(),
// since every success and refusal case below depends on it.
const std::string kSig = "Compressor settings 1";

class JobSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the test so tests never share one, and removed first so files left
    // by an interrupted run do not show up in Strays.
    m_dir = fs::temp_directory_path() /
            ("jobsettings_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    ASSERT_EQ(CSettingsFile::Signature(), kSig) << "string table out of step with these tests";
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string Path(const std::string& strName) const { return (m_dir / strName).string(); }
  // Binary mode, so the exact line ends a case builds (CR LF, bare LF or none) reach the disk; the
  // default name is the one the Strays checks keep.
  std::string WriteBytes(const std::string& strBytes, const std::string& strName = "job.txt") {
    std::ofstream(Path(strName), std::ios::binary) << strBytes;
    return Path(strName);
  }
  static std::string ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files in the folder other than the given ones (left-over temporaries).
  std::vector<std::string> Strays(const std::string& strKeep) const {
    std::vector<std::string> strays;
    for (const auto& entry : fs::directory_iterator(m_dir))
      if (entry.path().filename() != strKeep) strays.push_back(entry.path().filename().string());
    return strays;
  }

  // Row 1 has an empty middle cell, so a save must write an empty line for it and a load must give
  // it back as an empty path.
  static CJobSettings TwoByThree() {
    CJobSettings s;
    s.m_strOutputFile = "/out/mosaic.jp2";
    s.m_strDatum = "WGS84";
    s.m_strProjection = "GEODETIC";
    s.m_strUnits = "Degrees";
    s.m_strDirectionY = "Y falls downward (north up)";
    s.m_strOriginX = "2000";
    s.m_strOriginY = "7000.5";
    s.m_strExtentX = "1500";
    s.m_strExtentY = "800";
    s.m_strRatio = "20";
    s.m_tileGrid = {{"/t/a.tif", "", "/t/c.tif"}, {"/t/d.tif", "/t/e.tif", "/t/f.tif"}};
    return s;
  }

  fs::path m_dir;
};

// Setting lines 2 to 13 of a file, joined with the given line end.
std::string Body(const std::vector<std::string>& lines, const std::string& strEnd = "\r\n") {
  std::string strBytes;
  for (const std::string& strLine : lines) strBytes += strLine + strEnd;
  return strBytes;
}

TEST_F(JobSettingsTest, SaveWritesSignatureSettingsAndTilesRowByRow) {
  CJobSettings settings = TwoByThree();
  std::string strError;
  ASSERT_TRUE(CSettingsFile::Save(Path("job.txt"), settings, strError)) << strError;
  EXPECT_EQ(ReadBytes(Path("job.txt")),
            Body({kSig, "/out/mosaic.jp2", "WGS84", "GEODETIC", "Degrees", "Y falls downward (north up)", "2000",
                  "7000.5", "1500", "800", "20", "3", "2", "/t/a.tif", "", "/t/c.tif", "/t/d.tif", "/t/e.tif",
                  "/t/f.tif"}));
  EXPECT_TRUE(Strays("job.txt").empty());
}

TEST_F(JobSettingsTest, SaveThenLoadGivesTheSameJob) {
  const CJobSettings saved = TwoByThree();
  std::string strError;
  ASSERT_TRUE(CSettingsFile::Save(Path("job.txt"), saved, strError)) << strError;
  CLoadedSettings loaded;
  ASSERT_TRUE(CSettingsFile::Load(Path("job.txt"), loaded, strError)) << strError;
  EXPECT_EQ(loaded.m_strOutputFile, saved.m_strOutputFile);
  EXPECT_EQ(loaded.m_strDatum, saved.m_strDatum);
  EXPECT_EQ(loaded.m_strProjection, saved.m_strProjection);
  EXPECT_EQ(loaded.m_strUnits, saved.m_strUnits);
  EXPECT_EQ(loaded.m_strDirectionY, saved.m_strDirectionY);
  EXPECT_DOUBLE_EQ(loaded.OriginY(), 7000.5);
  EXPECT_DOUBLE_EQ(loaded.ExtentX(), 1500);
  EXPECT_EQ(loaded.Ratio(), 20);
  EXPECT_EQ(loaded.m_tileGrid, saved.m_tileGrid);
  // All 2 x 3 cells came from the file, so six cells are counted and the file is not short.
  EXPECT_EQ(loaded.m_nCellsRead, 6u);
  EXPECT_FALSE(loaded.m_bFileShort);
}

TEST_F(JobSettingsTest, LoadReadsLinesByPositionAndConvertsClassically) {
  struct Case {
    const char* szName;
    std::string strBytes;
    std::string strOutput;
    std::string strDatum;
    double dOriginX;
    int nRatio;
    CTileGrid grid;
    size_t nCellsRead;
    bool bShort;
  };
  const std::vector<std::string> base = {"/o.jp2", "RAW", "RAW", "Meters", "Y falls", " 12.5e1xyz", "0", "0", "0"};
  auto with = [&](const std::string& strRatio, const std::string& strCols, const std::string& strRows) {
    std::vector<std::string> lines = {kSig};
    lines.insert(lines.end(), base.begin(), base.end());
    lines.insert(lines.end(), {strRatio, strCols, strRows});
    return lines;
  };
  auto join = [](std::vector<std::string> lines, std::vector<std::string> tiles, const std::string& strEnd) {
    lines.insert(lines.end(), tiles.begin(), tiles.end());
    return Body(lines, strEnd);
  };
  // In the ratio cases "25abc" gives 25, letters alone give 0 and "7,5" gives 7. In "one line
  // short" the fourth cell reads empty at the end yet still counts, so four cells are read and the
  // file is short. A last tile without a line end is still read whole, and that file is not short.
  const std::vector<Case> cases = {
      {"ratio 25 followed by letters", join(with("25abc", "2", "1"), {"a", "b"}, "\r\n"), "/o.jp2", "RAW", 125, 25,
       {{"a", "b"}}, 2, false},
      {"ratio of letters only", join(with("abc", "1", "1"), {"a"}, "\r\n"), "/o.jp2", "RAW", 125, 0, {{"a"}}, 1,
       false},
      {"decimal comma stops the number", join(with("7,5", "1", "1"), {"a"}, "\r\n"), "/o.jp2", "RAW", 125, 7, {{"a"}},
       1, false},
      {"tile block one line short", join(with("10", "2", "2"), {"a", "b", "c"}, "\r\n"), "/o.jp2", "RAW", 125, 10,
       {{"a", "b"}, {"c", ""}}, 4, true},
      {"last tile without line end", join(with("10", "2", "1"), {"a"}, "\r\n") + "b",
       "/o.jp2", "RAW", 125, 10, {{"a", "b"}}, 2, false},
      {"tile block ends after the first row", Body(with("10", "1", "3")) + "a",
       "/o.jp2", "RAW", 125, 10, {{"a"}, {""}, {""}}, 1, true},
      {"empty cells are CR LF lines", join(with("10", "2", "1"), {"", "b"}, "\r\n"), "/o.jp2", "RAW", 125, 10,
       {{"", "b"}}, 2, false},
      {"bare LF ends read the same", join(with("10", "2", "1"), {"a", "b"}, "\n"), "/o.jp2", "RAW", 125, 10,
       {{"a", "b"}}, 2, false},
      // With bare LF ends an empty value line vanishes and every later line
      // moves up one place: here the empty output path takes the datum line.
      {"bare LF empty value is lost", Body({kSig, "", "RAW", "PROJ", "Meters", "Y falls", "1", "2", "3", "4", "10",
                                            "1", "1", "1", "a"},
                                           "\n"),
       "RAW", "PROJ", 2, 1, {{"a"}}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    CLoadedSettings loaded;
    std::string strError;
    // Every case overwrites the same job.txt.
    ASSERT_TRUE(CSettingsFile::Load(WriteBytes(c.strBytes), loaded, strError)) << strError;
    EXPECT_EQ(loaded.m_strOutputFile, c.strOutput);
    EXPECT_EQ(loaded.m_strDatum, c.strDatum);
    EXPECT_DOUBLE_EQ(loaded.OriginX(), c.dOriginX);
    EXPECT_EQ(loaded.Ratio(), c.nRatio);
    EXPECT_EQ(loaded.m_tileGrid, c.grid);
    EXPECT_EQ(loaded.m_nCellsRead, c.nCellsRead);
    EXPECT_EQ(loaded.m_bFileShort, c.bShort);
  }
}

TEST_F(JobSettingsTest, LoadRefusesForeignFilesAndBadCountsAndChangesNothing) {
  const std::string strTail = "/o.jp2\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n";
  struct Case {
    const char* szName;
    std::string strBytes;
    const char* szReason;
  };
  const std::vector<Case> cases = {
      {"signature differs in case only", "compressor settings 1\r\n" + strTail + "1\r\n1\r\na\r\n",
       "not a settings file"},
      {"signature with trailing space", kSig + " \r\n" + strTail + "1\r\n1\r\na\r\n", "not a settings file"},
      {"empty file", "", "not a settings file"},
      {"zero columns", kSig + "\r\n" + strTail + "0\r\n1\r\n", "line 12 gives 0 tile columns"},
      {"letters for rows", kSig + "\r\n" + strTail + "1\r\nmany\r\n", "line 13 gives 0 tile rows"},
      {"negative rows", kSig + "\r\n" + strTail + "1\r\n-2\r\n", "line 13 gives -2 tile rows"},
      {"4097 columns", kSig + "\r\n" + strTail + "4097\r\n1\r\n", "line 12 gives 4097 tile columns"},
      {"file ends before the counts", kSig + "\r\n/o.jp2\r\nRAW\r\n", "line 12 gives 0"},
      {"binary file without line ends", std::string(1 << 20, '\0') + kSig, "its first line is binary data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    CLoadedSettings loaded;
    // Filled beforehand so the checks below prove a refused load changes neither the values nor
    // the grid.
    loaded.m_strOutputFile = "untouched";
    loaded.m_tileGrid = {{"keep"}};
    std::string strError;
    const std::string strPath = WriteBytes(c.strBytes);
    EXPECT_FALSE(CSettingsFile::Load(strPath, loaded, strError));
    EXPECT_NE(strError.find(c.szReason), std::string::npos) << strError;
    // Every message names the path, whatever the reason.
    EXPECT_NE(strError.find(strPath), std::string::npos) << strError;
    EXPECT_EQ(loaded.m_strOutputFile, "untouched");
    EXPECT_EQ(loaded.m_tileGrid, CTileGrid({{"keep"}}));
  }
  CLoadedSettings loaded;
  std::string strError;
  // A missing file gives the system's reason text; a folder gives a message that says it is one.
  EXPECT_FALSE(CSettingsFile::Load(Path("missing.txt"), loaded, strError));
  EXPECT_NE(strError.find("No such file"), std::string::npos) << strError;
  EXPECT_FALSE(CSettingsFile::Load(m_dir.string(), loaded, strError));
  EXPECT_NE(strError.find("folder"), std::string::npos) << strError;
  // A device that never ends is refused, not read until memory runs out.
  if (fs::exists("/dev/zero")) {
    EXPECT_FALSE(CSettingsFile::Load("/dev/zero", loaded, strError));
    EXPECT_NE(strError.find("not a settings file"), std::string::npos) << strError;
  }
}

TEST_F(JobSettingsTest, ApplyingALoadReplacesTheGridButKeepsUnreadCells) {
  CTileGrid grid = {{"o11", "o12", "o13"}, {"o21", "o22", "o23"}, {"o31", "o32", "o33"}};
  // An empty output path (a CR LF empty line), then 2 columns and 2 rows, so a full tile block is
  // four lines.
  const std::string strHead =
      kSig + "\r\n\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n2\r\n2\r\n";
  CLoadedSettings full;
  std::string strError;
  ASSERT_TRUE(CSettingsFile::Load(WriteBytes(strHead + "a\r\nb\r\nc\r\nd\r\n"), full, strError)) << strError;
  CTileGrid target = grid;
  // A complete load replaces the 3 x 3 grid with the 2 x 2 one read, and no old path survives.
  full.ApplyTilesTo(target);
  EXPECT_EQ(target, CTileGrid({{"a", "b"}, {"c", "d"}}));

  // The second read meets the end and stores an empty path; row 2 is never
  // read, so it keeps the paths that the common block held before.
  CLoadedSettings cut;
  ASSERT_TRUE(CSettingsFile::Load(WriteBytes(strHead + "a\r\n"), cut, strError)) << strError;
  target = grid;
  cut.ApplyTilesTo(target);
  // The target is first cut to 2 x 2, keeping o11, o12, o21 and o22; the cells read then overwrite
  // row 1 with a and an empty path.
  EXPECT_EQ(target, CTileGrid({{"a", ""}, {"o21", "o22"}}));
  EXPECT_TRUE(cut.m_bFileShort);
}

// An empty grid and a ragged one (2 cells, then 1) are both refused before any file is created.
TEST_F(JobSettingsTest, SaveRefusesGridsThatCouldNotBeLoadedBack) {
  std::string strError;
  CJobSettings settings = TwoByThree();
  settings.m_tileGrid = {};
  EXPECT_FALSE(CSettingsFile::Save(Path("job.txt"), settings, strError));
  EXPECT_NE(strError.find("0 rows"), std::string::npos) << strError;
  settings.m_tileGrid = {{"a", "b"}, {"c"}};
  EXPECT_FALSE(CSettingsFile::Save(Path("job.txt"), settings, strError));
  EXPECT_FALSE(fs::exists(Path("job.txt")));
}

TEST_F(JobSettingsTest, FailedSaveKeepsTheOldFile) {
  const std::string strOld = Body({kSig, "/old.jp2", "RAW", "RAW", "Meters", "Y falls", "0", "0", "0", "0", "10",
                                   "1", "1", "/old/tile.tif"});
  const std::string strPath = WriteBytes(strOld);
  // 64 x 64 cells of a 47-byte path plus CR LF come to 200704 bytes, far above the 16384-byte
  // limit set in the child.
  CJobSettings big = TwoByThree();
  big.m_tileGrid.Resize(64, 64);
  for (CTileRow& row : big.m_tileGrid)
    for (std::string& strCell : row) strCell = "/a/rather/long/path/to/a/tile/of/the/mosaic.tif";

  // The disk fills up half-way through the save: a child process gets a file
  // size limit well below the size of the new file.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // With the signal ignored, passing the size limit no longer kills the child: the write fails
    // with an error instead, which Save must report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      16384, 16384
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string strError;
    // _exit leaves at once, skipping the test framework's exit work in the forked copy; status 0
    // would mean Save claimed success.
    _exit(CSettingsFile::Save(strPath, big, strError) ? 0 : 1);
  }
  int nStatus = 0;
  ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 1) << "the save should have failed";
  // The old bytes are intact and no stray file is left, so the failed save wrote elsewhere and
  // removed that file.
  EXPECT_EQ(ReadBytes(strPath), strOld);
  EXPECT_TRUE(Strays("job.txt").empty());

  // A target that cannot be replaced: the message says why, nothing is left behind.
  fs::create_directories(m_dir / "sub" / "inner");
  std::string strError;
  // The target is a non-empty folder: the save fails with "cannot replace", the folder keeps its
  // content, and only sub sits beside job.txt.
  EXPECT_FALSE(CSettingsFile::Save(Path("sub"), big, strError));
  EXPECT_NE(strError.find("cannot replace"), std::string::npos) << strError;
  EXPECT_TRUE(fs::is_directory(m_dir / "sub" / "inner"));
  EXPECT_EQ(Strays("job.txt"), std::vector<std::string>{"sub"});
}

TEST_F(JobSettingsTest, SaveOverAnExistingFileReplacesItAndKeepsItsPermissions) {
  const std::string strPath = WriteBytes("old\r\n");
  // Owner read and write plus group read (0640), a mode that a replacing save must carry over to
  // the new file.
  fs::permissions(strPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::string strError;
  ASSERT_TRUE(CSettingsFile::Save(strPath, TwoByThree(), strError)) << strError;
  EXPECT_EQ(ReadBytes(strPath).substr(0, kSig.size()), kSig);
  EXPECT_EQ(fs::status(strPath).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A line break or NUL in a value would end the value there and turn its
// rest into the next line: the path saved would name another file.
TEST_F(JobSettingsTest, SaveRefusesValuesALineCannotHold) {
  // Each case puts a bad value at m_tileGrid[1][2], named in the message as row 2, column 3
  // (counting from 1), with the break shown as \n, \r or \0; the last case breaks the output path
  // instead.
  struct {
    std::string strTile;
    std::string strOutput;
    const char* szNamed;
  } const cases[] = {
      {"/t/new\nline.png", "/out/mosaic.jp2", "tile \"/t/new\\nline.png\" at row 2, column 3"},
      {"/t/cr\r.png", "/out/mosaic.jp2", "tile \"/t/cr\\r.png\" at row 2, column 3"},
      {std::string("/t/nul\0.png", 11), "/out/mosaic.jp2", "tile \"/t/nul\\0.png\" at row 2, column 3"},
      {"/t/f.tif", "/out/two\nlines.jp2", "output path \"/out/two\\nlines.jp2\""},
  };
  const std::string strOld = "an earlier file";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szNamed);
    // A fresh old file for each case, so each case proves its own refusal left the bytes alone.
    const std::string strPath = WriteBytes(strOld);
    CJobSettings settings = TwoByThree();
    settings.m_tileGrid[1][2] = c.strTile;
    settings.m_strOutputFile = c.strOutput;
    std::string strError;
    EXPECT_FALSE(CSettingsFile::Save(strPath, settings, strError));
    EXPECT_NE(strError.find(c.szNamed), std::string::npos) << strError;
    EXPECT_EQ(ReadBytes(strPath), strOld);
    EXPECT_TRUE(Strays("job.txt").empty());
  }
}

// A settings path that is a link keeps being the link: the file it names
// gets the new content, with its permissions.
TEST_F(JobSettingsTest, SaveWritesThroughASymbolicLink) {
  fs::create_directories(m_dir / "real");
  const std::string strReal = WriteBytes("old\r\n", "real/job.txt");
  fs::permissions(strReal, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link target is relative, so it resolves against m_dir and reaches real/job.txt.
  fs::create_symlink("real/job.txt", m_dir / "link.txt");
  std::string strError;
  ASSERT_TRUE(CSettingsFile::Save(Path("link.txt"), TwoByThree(), strError)) << strError;
  // The save replaces the file the link names, not the link: link.txt stays a link, and the real
  // file gets the signature and keeps mode 0640.
  EXPECT_TRUE(fs::is_symlink(m_dir / "link.txt"));
  EXPECT_EQ(ReadBytes(strReal).substr(0, kSig.size()), kSig);
  EXPECT_EQ(fs::status(strReal).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // m_dir holds only link.txt and real, so no temporary was left beside the link.
  EXPECT_EQ(Strays("link.txt"), std::vector<std::string>{"real"});
  EXPECT_EQ(fs::directory_iterator(m_dir / "real")->path().filename(), "job.txt");
}

}  // namespace
