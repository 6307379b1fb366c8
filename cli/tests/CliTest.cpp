// compressor-cli run as a user runs it: the real program, real tile files,
// the output read back through GDAL.
#include <fcntl.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "GeoTiffFixtures.h"
#include "NCSFile.h"

namespace fs = std::filesystem;

namespace {

std::string CliPath() {
  const char* szPath = std::getenv("COMPRESSOR_CLI");
  return szPath != nullptr && *szPath != '\0' ? szPath : MC_DEFAULT_CLI;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CRun {
  int nStatus = -1;
  std::string strOut;
  std::string strErr;
};

// The program as a child process, its output going to files.
class CChild {
 public:
  // Each child logs to files of its own: a child stopped before it opened
  // them must not leave an earlier child's output to be read as its own.
  // The child runs in workingDir when one is given.
  CChild(const std::vector<std::string>& args, const fs::path& dir, const fs::path& workingDir = {})
      : m_out(dir / ("stdout" + std::to_string(s_nRuns) + ".txt")),
        m_err(dir / ("stderr" + std::to_string(s_nRuns) + ".txt")) {
    ++s_nRuns;
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    m_pid = fork();
    if (m_pid == 0) {
      const int fdOut = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fdErr = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fdOut, STDOUT_FILENO);
      dup2(fdErr, STDERR_FILENO);
      if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
      std::vector<char*> pointers;
      for (std::string& strArg : argv) pointers.push_back(strArg.data());
      pointers.push_back(nullptr);
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  pid_t Pid() const { return m_pid; }
  bool Running() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  std::string Err() const { return ReadText(m_err); }
  // Waits while the child runs and bReady() says no, for a minute at most.
  template <class FReady>
  void WaitUntil(FReady bReady) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Running() && !bReady() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  CRun Wait() {
    int nWaitStatus = 0;
    waitpid(m_pid, &nWaitStatus, 0);
    CRun run;
    run.nStatus = WIFEXITED(nWaitStatus) ? WEXITSTATUS(nWaitStatus) : 128 + WTERMSIG(nWaitStatus);
    run.strOut = ReadText(m_out);
    run.strErr = ReadText(m_err);
    return run;
  }

 private:
  static inline int s_nRuns = 0;
  pid_t m_pid = -1;
  fs::path m_out;
  fs::path m_err;
};

struct CGeoTiffTile {
  int nWidth = 32;
  int nHeight = 24;
  double dOriginX = 0;
  double dOriginY = 0;
  double dCellX = 1;
  double dCellY = -1;
  int nEpsg = 0;  // 0: no coordinate system
  unsigned char nRed = 200;
};

class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GDALAllRegister(); }

  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("cli_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(m_dir);
  }

  std::string Path(const std::string& strName) const { return (m_dir / strName).string(); }

  CRun Run(const std::vector<std::string>& args, const fs::path& workingDir = {}) {
    return CChild(args, m_dir, workingDir).Wait();
  }

  // An RGB GeoTIFF tile of one colour (red given, green and blue fixed).
  std::string MakeGeoTiff(const std::string& strName, const CGeoTiffTile& tile) {
    const std::string strPath = Path(strName);
    GDALDriverH hDriver = GDALGetDriverByName("GTiff");
    GDALDatasetH hDs = GDALCreate(hDriver, strPath.c_str(), tile.nWidth, tile.nHeight, 3, GDT_Byte, nullptr);
    double transform[6] = {tile.dOriginX, tile.dCellX, 0, tile.dOriginY, 0, tile.dCellY};
    GDALSetGeoTransform(hDs, transform);
    if (tile.nEpsg != 0) {
      OGRSpatialReferenceH hSrs = OSRNewSpatialReference(nullptr);
      OSRImportFromEPSG(hSrs, tile.nEpsg);
      GDALSetSpatialRef(hDs, hSrs);
      OSRDestroySpatialReference(hSrs);
    }
    const unsigned char values[3] = {tile.nRed, 100, 50};
    for (int nBand = 0; nBand < 3; ++nBand) GDALFillRaster(GDALGetRasterBand(hDs, nBand + 1), values[nBand], 0);
    GDALClose(hDs);
    return strPath;
  }

  // Sixteen tiles of 512 x 512, the same file in every cell: big enough to
  // stop in mid-run.
  std::vector<std::string> BigTileList(int nColumns, int nRows) {
    CGeoTiffTile tile;
    tile.nWidth = tile.nHeight = 512;
    const std::string strTile = MakeGeoTiff("big.tif", tile);
    return std::vector<std::string>(static_cast<size_t>(nColumns * nRows), strTile);
  }

  fs::path m_dir;
};

struct COutput {
  int nWidth = 0;
  int nHeight = 0;
  int nBands = 0;
  double transform[6] = {};
  std::vector<unsigned char> red;  // band 1, whole image
};

COutput ReadOutput(const std::string& strPath) {
  COutput output;
  GDALDatasetH hDs = GDALOpen(strPath.c_str(), GA_ReadOnly);
  if (hDs == nullptr) return output;
  output.nWidth = GDALGetRasterXSize(hDs);
  output.nHeight = GDALGetRasterYSize(hDs);
  output.nBands = GDALGetRasterCount(hDs);
  GDALGetGeoTransform(hDs, output.transform);
  output.red.resize(static_cast<size_t>(output.nWidth) * output.nHeight);
  if (GDALRasterIO(GDALGetRasterBand(hDs, 1), GF_Read, 0, 0, output.nWidth, output.nHeight, output.red.data(),
                   output.nWidth, output.nHeight, GDT_Byte, 0, 0) != CE_None)
    output.red.clear();
  GDALClose(hDs);
  return output;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(CliTest, TileListGivesAGeoreferencedMosaicWithWhiteEmptyCells) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  tile.nRed = 20;
  const std::string strB = MakeGeoTiff("b.tif", tile);
  const std::string strOut = Path("mosaic.jp2");
  const CRun run = Run({"--columns", "2", "-o", strOut, "--origin", "1000", "5000", "--extent", "64", "48",
                        "--ratio", "1", "--progress", "bar", strA, strB, strB});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  const COutput output = ReadOutput(strOut);
  EXPECT_EQ(output.nWidth, 64);
  EXPECT_EQ(output.nHeight, 48);
  EXPECT_EQ(output.nBands, 3);
  EXPECT_DOUBLE_EQ(output.transform[0], 1000);
  EXPECT_DOUBLE_EQ(output.transform[3], 5000);
  EXPECT_DOUBLE_EQ(output.transform[1], 1);
  EXPECT_DOUBLE_EQ(output.transform[5], -1);  // Y falls by default
  ASSERT_EQ(output.red.size(), 64u * 48u);
  EXPECT_NEAR(output.red[5 * 64 + 5], 200, 3);          // a
  EXPECT_NEAR(output.red[5 * 64 + 40], 20, 3);          // b
  EXPECT_NEAR(output.red[30 * 64 + 5], 20, 3);          // b again, row 2
  EXPECT_NEAR(output.red[30 * 64 + 40], 255, 3);        // the padded empty cell
  for (const char* szPart : {"100%", "lines/s", "left"}) EXPECT_NE(run.strErr.find(szPart), std::string::npos) << run.strErr;
  EXPECT_EQ(Entries(m_dir).size(), 5u) << "only the tiles, the output and the two logs, no partial file";
}

TEST_F(CliTest, SavedSettingsFileRunsTheSameJob) {
  CGeoTiffTile tile;
  MakeGeoTiff("a.tif", tile);
  // Names relative to the folder it runs in are saved in full: the file is
  // then run from another folder.
  const std::string strA = (fs::canonical(m_dir) / "a.tif").string();
  const std::string strJob = Path("job.txt");
  const std::string strOut = (fs::canonical(m_dir) / "from job.jp2").string();
  const CRun dry = Run({"--columns", "1", "-o", "from job.jp2", "--origin", "10.5", "20", "--y-direction", "grows",
                        "--units", "feet", "--ratio", "5", "--save-settings", "job.txt", "--dry-run", "a.tif", ""},
                       m_dir);
  ASSERT_EQ(dry.nStatus, 0) << dry.strErr;
  EXPECT_FALSE(fs::exists(strOut));
  EXPECT_NE(dry.strOut.find("grid: 2 rows x 1 columns, 1 tiles, 1 empty cells"), std::string::npos) << dry.strOut;
  EXPECT_NE(dry.strOut.find("origin: 10.5 20"), std::string::npos) << dry.strOut;
  const std::string strSaved = ReadText(strJob);
  EXPECT_EQ(strSaved.find(strOut + "\r\n"), strSaved.find("\r\n") + 2) << "line 2 is the output path";
  EXPECT_NE(strSaved.find("\r\n5\r\n1\r\n2\r\n" + strA + "\r\n\r\n"), std::string::npos) << strSaved;

  const CRun run = Run({"-q", strJob});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  EXPECT_EQ(run.strErr, "");
  const COutput output = ReadOutput(strOut);
  EXPECT_EQ(output.nWidth, 32);
  EXPECT_EQ(output.nHeight, 48);
  EXPECT_DOUBLE_EQ(output.transform[0], 10.5);
  EXPECT_DOUBLE_EQ(output.transform[3], 20);
  // The codec layer's own reader gives the header as written.
  CNCSFile file;
  ASSERT_TRUE(file.Open(strOut.c_str(), false, false).Success());
  ASSERT_NE(file.GetFileInfo(), nullptr);
  EXPECT_GT(file.GetFileInfo()->fCellIncrementY, 0) << "Y grows downward";
  EXPECT_EQ(file.GetFileInfo()->eCellSizeUnits, ECW_CELL_UNITS_FEET);
}

TEST_F(CliTest, GeorefFromTilesTakesTheFirstGeoreferencedTileAndCommandLineWins) {
  // The first cell is a plain image; the GeoTIFF at row 1, column 2 places
  // the whole 2 x 2 mosaic: origin X moves one tile width to the left.
  std::string strError;
  const std::string strPlain = Path("plain.tif");
  testsupport::CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(32, 24, 1032, 5000, 1.0, 32632);
  const std::string strGeo = Path("geo.tif");
  ASSERT_TRUE(testsupport::WriteGeoTiff(strGeo, fixture, &strError)) << strError;
  testsupport::CGeoTiffSpec plainSpec;
  plainSpec.m_bGeoKeys = false;
  ASSERT_TRUE(testsupport::WriteGeoTiff(strPlain, plainSpec, &strError)) << strError;

  const CRun taken = Run({"--dry-run", "--georef-from-tiles", "--columns", "2", "-o", Path("o.jp2"), strPlain, strGeo,
                          "", strGeo});
  ASSERT_EQ(taken.nStatus, 0) << taken.strErr;
  EXPECT_NE(taken.strOut.find("origin: 1000 5000\n"), std::string::npos) << taken.strOut;
  EXPECT_NE(taken.strOut.find("extent: 64 48\n"), std::string::npos) << taken.strOut;
  EXPECT_NE(taken.strOut.find("y-direction: Y falls downward (north up) (-1)"), std::string::npos) << taken.strOut;
  EXPECT_NE(taken.strOut.find("units: Meters (1)"), std::string::npos) << taken.strOut;
  EXPECT_NE(taken.strErr.find("geo.tif (row 1, column 2, GeoTIFF keys)"), std::string::npos) << taken.strErr;

  const CRun overridden = Run({"--dry-run", "--georef-from-tiles", "--origin", "1", "2", "--y-direction", "grows",
                               "--columns", "2", "-o", Path("o.jp2"), strPlain, strGeo});
  ASSERT_EQ(overridden.nStatus, 0) << overridden.strErr;
  EXPECT_NE(overridden.strOut.find("origin: 1 2\n"), std::string::npos) << overridden.strOut;
  EXPECT_NE(overridden.strOut.find("extent: 64 24\n"), std::string::npos) << overridden.strOut;
  EXPECT_NE(overridden.strOut.find("(1)\norigin"), std::string::npos) << overridden.strOut;

  // A user-defined system cannot be named: its keys are listed with a note.
  testsupport::CGeoTiffSpec userDefined = testsupport::NorthUpGeoTiff(32, 24, 0, 0, 1.0, 32767);
  ASSERT_TRUE(testsupport::WriteGeoTiff(Path("user.tif"), userDefined, &strError)) << strError;
  const CRun listed = Run({"--dry-run", "--georef-from-tiles", "--columns", "1", "-o", Path("o.jp2"), Path("user.tif")});
  ASSERT_EQ(listed.nStatus, 0) << listed.strErr;
  EXPECT_NE(listed.strErr.find("GeoTIFF keys of " + Path("user.tif")), std::string::npos) << listed.strErr;
  EXPECT_NE(listed.strErr.find("has no name in the catalogue"), std::string::npos) << listed.strErr;
  EXPECT_NE(listed.strOut.find("projection: RAW"), std::string::npos) << listed.strOut;
}

TEST_F(CliTest, BadUsageAndUnreadableJobsExitWith2BeforeAnyWork) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  const std::string strOut = Path("out.jp2");
  std::ofstream(Path("foreign.txt")) << "Some other file\r\n";
  std::ofstream(Path("letters.txt")) << "Compressor settings 1\r\n" + strOut +
                                            "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\nten\r\n1\r\n1\r\n" +
                                            strA + "\r\n";
  std::ofstream(Path("nan.txt")) << "Compressor settings 1\r\n" + strOut +
                                        "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\nnan\r\n0\r\n0\r\n0\r\n10\r\n1\r\n1\r\n" +
                                        strA + "\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string strReason;
  };
  const std::vector<Case> cases = {
      {{"--bogus", strA}, "unknown option \"--bogus\""},
      {{}, "give a settings file"},
      {{"--columns", "1", strA}, "-o PATH"},
      {{"--columns", "1", "-o", strOut, "--ratio", "0", strA}, "--ratio must be a whole number from 1 to 100"},
      {{"--columns", "1", "-o", strOut, "--ratio", "101", strA}, "not \"101\""},
      {{"--columns", "1", "-o", strOut, "--ratio", "25abc", strA}, "not \"25abc\""},
      {{"--columns", "0", "-o", strOut, strA}, "--columns must be a whole number from 1 to 4096"},
      {{"--columns", "1", "-o", strOut, "--origin", "1,5", "2", strA}, "'.' as the decimal point"},
      {{"--columns", "1", "-o", strOut, "--origin", "1"}, "takes two values"},
      {{"--columns", "1", "-o", strOut, "--units", "inches", strA}, "meters|degrees|feet|other"},
      {{"--columns", "1", "-o", strOut, "--projection", "NoSuchProjection", strA}, "unknown projection"},
      {{"--columns", "1", "-o", strOut, "--datum", "NoSuchDatum", strA}, "unknown datum"},
      {{"--columns", "2", "-o", strOut, strA, Path("missing.tif")}, "missing.tif (row 1, column 2) cannot be read"},
      {{Path("foreign.txt")}, "not a settings file"},
      {{Path("letters.txt")}, "ratio 0 from line 11"},
      {{Path("nan.txt")}, "line 7 of " + Path("nan.txt") + " gives origin X \"nan\", which is not a finite number"},
      {{"--columns", "1", "-o", strA, strA}, "is the tile at row 1, column 1"},
      {{Path("nowhere.txt")}, "No such file"},
      {{strA, strA}, "add --columns"},
      {{"--columns", "1", "-o", m_dir.string(), strA}, "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strReason);
    const CRun run = Run(c.args);
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_NE(run.strErr.find(c.strReason), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strOut, "");
    EXPECT_FALSE(fs::exists(strOut));
  }
}

TEST_F(CliTest, HelpAndVersionGoToStdout) {
  for (const char* szOption : {"--help", "--version"}) {
    const CRun run = Run({szOption});
    EXPECT_EQ(run.nStatus, 0);
    EXPECT_NE(run.strOut.find("compressor-cli"), std::string::npos);
    EXPECT_EQ(run.strErr, "");
  }
}

TEST_F(CliTest, NoReadableTileExitsWith3AndFailedRunWith1) {
  std::ofstream(Path("text.tif")) << "not an image";
  const std::string strOut = Path("out.jp2");
  const CRun none = Run({"--columns", "2", "-o", strOut, Path("text.tif"), ""});
  EXPECT_EQ(none.nStatus, 3) << none.strErr;
  EXPECT_NE(none.strErr.find("no tile"), std::string::npos) << none.strErr;
  EXPECT_FALSE(fs::exists(strOut));

  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  const std::string strUnwritable = Path("no such folder/out.jp2");
  const CRun failed = Run({"--columns", "1", "-o", strUnwritable, strA});
  EXPECT_EQ(failed.nStatus, 1) << failed.strErr;
  EXPECT_NE(failed.strErr.find("Error during compression: "), std::string::npos) << failed.strErr;
  // The message names the file the user asked for, not the temporary one.
  EXPECT_NE(failed.strErr.find(strUnwritable), std::string::npos) << failed.strErr;
  EXPECT_EQ(failed.strErr.find("partial"), std::string::npos) << failed.strErr;
}

TEST_F(CliTest, CtrlCInMidRunLeavesNothingAtTheTarget) {
  // With no file at the target, and with an earlier file there that must survive.
  for (const auto& [nSignal, bEarlierFile] : {std::pair{SIGINT, false}, std::pair{SIGTERM, true}}) {
    SCOPED_TRACE(strsignal(nSignal));
    const std::string strOut = Path("big.jp2");
    if (bEarlierFile) std::ofstream(strOut) << "an earlier file";
    std::vector<std::string> args = {"--columns", "12", "-o", strOut, "--progress", "plain"};
    const std::vector<std::string> tiles = BigTileList(12, 12);
    args.insert(args.end(), tiles.begin(), tiles.end());
    CChild child(args, m_dir);
    // Wait for the first line of progress, then interrupt.
    child.WaitUntil([&child] { return child.Err().find("%)") != std::string::npos; });
    kill(child.Pid(), nSignal);
    const CRun run = child.Wait();
    EXPECT_EQ(run.nStatus, 130) << run.strErr;
    EXPECT_NE(run.strErr.find("cancelled"), std::string::npos) << run.strErr;
    if (bEarlierFile)
      EXPECT_EQ(ReadText(strOut), "an earlier file");
    else
      EXPECT_FALSE(fs::exists(strOut));
    for (const std::string& strName : Entries(m_dir)) EXPECT_EQ(strName.find("partial"), std::string::npos) << strName;
    fs::remove(strOut);
  }
}

TEST_F(CliTest, CtrlCWhileTheJobIsReadIsACancel) {
  // A settings file behind a pipe that nobody writes: the program waits in
  // its open until the interrupt.
  const std::string strFifo = Path("job.fifo");
  ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
  CChild child({strFifo}, m_dir);
  const std::string strOpenAt = std::to_string(SYS_openat) + " ";
  child.WaitUntil([&] { return ReadText("/proc/" + std::to_string(child.Pid()) + "/syscall").rfind(strOpenAt, 0) == 0; });
  kill(child.Pid(), SIGINT);
  const CRun run = child.Wait();
  EXPECT_EQ(run.nStatus, 130) << run.strErr;
  EXPECT_NE(run.strErr.find("cancelled; nothing was written"), std::string::npos) << run.strErr;
}

}  // namespace
