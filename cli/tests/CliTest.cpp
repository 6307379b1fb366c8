// compressor-cli run as a user runs it: the real program, real tile files,
// the output read back through GDAL.
#include <fcntl.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
  // The child runs in workingDir when one is given; fnInChild, when given,
  // runs in the child just before the program starts (limits, closed
  // descriptors).
  CChild(const std::vector<std::string>& args, const fs::path& dir, const fs::path& workingDir = {},
         const std::function<void()>& fnInChild = {})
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
      if (fnInChild) fnInChild();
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
                        "--ratio", "1", "--jobs", "3", "--progress", "bar", strA, strB, strB});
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
  const CRun dry = Run({"--columns", "1", "-o", "from job.jp2", "--origin", "10.5", "20", "--extent", "32", "48",
                        "--y-direction", "grows",
                        "--units", "feet", "--ratio", "5", "--save-settings", "job.txt", "--dry-run", "a.tif", ""},
                       m_dir);
  ASSERT_EQ(dry.nStatus, 0) << dry.strErr;
  EXPECT_FALSE(fs::exists(strOut));
  EXPECT_NE(dry.strOut.find("grid: 2 rows x 1 column, 1 tile, 1 empty cell"), std::string::npos) << dry.strOut;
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
  std::ofstream(Path("job.txt")) << "Compressor settings 1\r\n" + strOut +
                                        "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n1\r\n1\r\n" +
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
      {{"--columns", "1", "-o", strOut, "--jobs", "0", strA}, "--jobs must be a whole number from 1 to 1024"},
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
      {{"--columns", "1", "-o", strOut, "--codec", "jpeg", strA}, "--codec must be one of jpeg2000|htj2k"},
      {{"--columns", "1", "-o", strOut, "--codec", "htj2k", strA}, "give the output a .jph name"},
      {{"--columns", "1", "-o", Path("out.jph"), "--codec", "jpeg2000", strA}, "a .jph file holds HTJ2K"},
      {{"--parts", "3", Path("job.txt"), "-o", strOut}, "--parts N and --part K go together"},
      {{"--parts", "3", "--part", "3", Path("job.txt"), "-o", strOut}, "--part must be from 0 to 2"},
      {{"--parts", "2", "--part", "0", "--columns", "1", strA, "-o", strOut}, "takes a settings file JOB"},
      {{"--join", Path("job.txt"), "-o", strOut}, "--join needs the fragments"},
      {{"--join", "--parts", "2", Path("job.txt"), "-o", strOut, strA}, "--join takes the fragments of every part"},
      {{"--parts", "2", "--part", "0", "--codec", "htj2k", Path("job.txt"), "-o", strOut}, "writes JPEG 2000 only"},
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

// The fast mode end to end: a 2 x 2 mosaic of photo-like GeoTIFF tiles cut
// from one picture, written as HTJ2K (chosen by the ".jph" name, or asked
// for), read back with GDAL: placed, in its coordinate system, lossless
// exactly, lossy near the picture and near the asked ratio.
TEST_F(CliTest, Htj2kMosaicReadsBackPlacedAndNearTheRatio) {
  const std::string strPicture = Path("picture.tif");
  const std::string strMake = "convert -seed 7 -size 512x384 plasma:fractal -blur 0x1 -depth 8 -type TrueColor " +
                              strPicture + " > " + Path("make.log") + " 2>&1";
  ASSERT_EQ(std::system(strMake.c_str()), 0) << ReadText(Path("make.log"));
  std::vector<std::string> tiles;
  for (int nRow = 0; nRow < 2; ++nRow) {
    for (int nColumn = 0; nColumn < 2; ++nColumn) {
      const int nX = nColumn * 256, nY = nRow * 192;
      tiles.push_back(Path("tile_" + std::to_string(nRow) + std::to_string(nColumn) + ".tif"));
      const std::string strCut = "gdal_translate -q -srcwin " + std::to_string(nX) + " " + std::to_string(nY) +
                                 " 256 192 -a_srs EPSG:32632 -a_ullr " + std::to_string(500000 + nX) + " " +
                                 std::to_string(5600000 - nY) + " " + std::to_string(500000 + nX + 256) + " " +
                                 std::to_string(5600000 - nY - 192) + " " + strPicture + " " + tiles.back();
      ASSERT_EQ(std::system(strCut.c_str()), 0) << strCut;
    }
  }
  const COutput picture = ReadOutput(strPicture);
  struct {
    const char* szName;
    std::vector<std::string> codec;
    int nRatio;
  } const cases[] = {{"lossless.jph", {}, 1}, {"ratio10.jph", {"--codec", "htj2k"}, 10}, {"ratio25.jph", {}, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    std::vector<std::string> args = {"--georef-from-tiles", "--json", "--ratio", std::to_string(c.nRatio),
                                     "--columns", "2", "-o", Path(c.szName)};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    args.insert(args.end(), tiles.begin(), tiles.end());
    const CRun run = Run(args);
    ASSERT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_NE(run.strOut.find("\"codec\": \"htj2k\""), std::string::npos) << run.strOut;

    const COutput output = ReadOutput(Path(c.szName));
    ASSERT_EQ(output.nWidth, 512);
    ASSERT_EQ(output.nHeight, 384);
    const double expected[6] = {500000, 1, 0, 5600000, 0, -1};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(output.transform[i], expected[i]) << i;
    GDALDatasetH hDs = GDALOpen(Path(c.szName).c_str(), GA_ReadOnly);
    ASSERT_NE(hDs, nullptr);
    OGRSpatialReferenceH hSrs = GDALGetSpatialRef(hDs);
    EXPECT_STREQ(hSrs ? OSRGetAuthorityCode(hSrs, nullptr) : "", "32632");
    GDALClose(hDs);

    ASSERT_EQ(output.red.size(), picture.red.size());
    double dSquares = 0;
    for (size_t i = 0; i < output.red.size(); ++i) dSquares += std::pow(double(output.red[i]) - picture.red[i], 2);
    if (c.nRatio == 1) {
      EXPECT_EQ(dSquares, 0.0) << "lossless is exact";
      continue;
    }
    const double dPsnr = 10 * std::log10(255.0 * 255.0 / (dSquares / static_cast<double>(output.red.size())));
    EXPECT_GT(dPsnr, 30.0);
    const double dAchieved = 512.0 * 384 * 3 / static_cast<double>(fs::file_size(Path(c.szName)));
    EXPECT_NEAR(dAchieved, c.nRatio, 0.1 * c.nRatio);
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
    CGeoTiffTile small;
    if (bEarlierFile) {
      ASSERT_EQ(Run({"--columns", "1", "-o", strOut, MakeGeoTiff("small.tif", small)}).nStatus, 0);
    }
    const std::string strEarlier = bEarlierFile ? ReadText(strOut) : std::string();
    std::vector<std::string> args = {"--columns", "12", "-o", strOut, "--progress", "plain"};
    const std::vector<std::string> tiles = BigTileList(12, 12);
    args.insert(args.end(), tiles.begin(), tiles.end());
    CChild child(args, m_dir);
    // Wait for the first tick of progress past 0, then interrupt.
    child.WaitUntil([&child] { return child.Err().find("0.") != std::string::npos; });
    kill(child.Pid(), nSignal);
    const CRun run = child.Wait();
    EXPECT_EQ(run.nStatus, 130) << run.strErr;
    EXPECT_NE(run.strErr.find("cancelled"), std::string::npos) << run.strErr;
    if (bEarlierFile) {
      EXPECT_TRUE(ReadText(strOut) == strEarlier) << "the earlier output changed";
    } else {
      EXPECT_FALSE(fs::exists(strOut));
    }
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

TEST_F(CliTest, ProgressIsOneGdalStyleLineUnlessVerbose) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  const std::string strOut = Path("out.jp2");
  // Standard error is a file here: no terminal, so the GDAL-style line.
  const CRun run = Run({"--columns", "2", "-o", strOut, strA, strA, strA, strA});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  const std::string strLine = "0...10...20...30...40...50...60...70...80...90...100 - done.\n";
  EXPECT_EQ(run.strErr.find(strLine), 0u) << run.strErr;
  EXPECT_EQ(run.strErr.find("tile"), std::string::npos) << run.strErr;
  EXPECT_EQ(run.strErr.find("Compressing line"), std::string::npos) << run.strErr;

  const CRun verbose = Run({"-v", "--columns", "2", "-o", strOut, strA, strA, strA, strA});
  ASSERT_EQ(verbose.nStatus, 0) << verbose.strErr;
  EXPECT_NE(verbose.strErr.find("\nLoading tile " + strA + "\n"), std::string::npos) << verbose.strErr;
  EXPECT_NE(verbose.strErr.find("Examining tile " + strA), std::string::npos) << verbose.strErr;
  EXPECT_NE(verbose.strErr.find("100 - done.\n"), std::string::npos) << verbose.strErr;

  // A failed run ends the line without "done".
  const CRun failed = Run({"--columns", "1", "-o", Path("no such folder/out.jp2"), strA});
  EXPECT_EQ(failed.nStatus, 1);
  EXPECT_EQ(failed.strErr.find("done"), std::string::npos) << failed.strErr;
}

TEST_F(CliTest, JsonDescribesTheWrittenFileAsGdalReadsIt) {
  std::string strError;
  testsupport::CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(32, 24, 1000, 5000, 0.5, 32632);
  const std::string strGeo = Path("geo.tif");
  ASSERT_TRUE(testsupport::WriteGeoTiff(strGeo, fixture, &strError)) << strError;
  const std::string strOut = Path("out \"quoted\".jp2");
  const CRun run = Run({"--json", "--georef-from-tiles", "--ratio", "20", "--columns", "2", "-o", strOut, strGeo,
                        "", strGeo});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  // The summary line for people, on standard error.
  EXPECT_NE(run.strErr.find("wrote " + strOut + ": 64 x 48 pixels, "), std::string::npos) << run.strErr;
  EXPECT_NE(run.strErr.find("(asked 20:1), EPSG:32632 (WGS 84 / UTM zone 32N), bounds 1000 4976 1032 5000"), std::string::npos)
      << run.strErr;
  // The object for scripts, read back by a JSON parser.
  std::ofstream(Path("result.json")) << run.strOut;
  const std::string strScript =
      "import json,sys; d=json.load(open(sys.argv[1])); "
      "print(d['output'], d['width'], d['height'], d['bytes'] > 0, d['ratio_achieved'] > 1, d['epsg'], "
      "d['geotransform'], d['tiles'], len(d['warnings']), d['seconds'] >= 0, sep='|')";
  const std::string strCommand = "python3 -c \"" + strScript + "\" " + Path("result.json") + " > " +
                                 Path("parsed.txt") + " 2>&1";
  ASSERT_EQ(std::system(strCommand.c_str()), 0) << ReadText(Path("parsed.txt")) << run.strOut;
  EXPECT_EQ(ReadText(Path("parsed.txt")),
            strOut + "|64|48|True|True|32632|[1000, 0.5, 0, 5000, 0, -0.5]|2|0|True\n")
      << run.strOut;
  EXPECT_EQ(std::count(run.strOut.begin(), run.strOut.end(), '\n'), 1) << "one line: " << run.strOut;
}

TEST_F(CliTest, TileListFromAFileOrStandardInput) {
  CGeoTiffTile tile;
  fs::create_directories(m_dir / "tiles");
  MakeGeoTiff("tiles/a.tif", tile);
  tile.nRed = 20;
  MakeGeoTiff("tiles/b.tif", tile);
  // Relative to the list's folder, CR LF as an editor may save it, an empty
  // line for an empty cell.
  std::ofstream(m_dir / "tiles" / "list.txt") << "a.tif\r\n\r\nb.tif\r\n" + Path("tiles/a.tif") + "\r\n";
  const std::string strOut = Path("listed.jp2");
  const CRun run = Run({"--columns", "2", "--tile-list", Path("tiles/list.txt"), "-o", strOut, "--ratio", "1"});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  const COutput output = ReadOutput(strOut);
  ASSERT_EQ(output.red.size(), 64u * 48u);
  EXPECT_NEAR(output.red[5 * 64 + 5], 200, 3);    // a
  EXPECT_NEAR(output.red[5 * 64 + 40], 255, 3);   // the empty line
  EXPECT_NEAR(output.red[30 * 64 + 5], 20, 3);    // b
  EXPECT_NEAR(output.red[30 * 64 + 40], 200, 3);  // a by its full path

  // "-" reads the list from standard input, relative to the working folder.
  const std::string strCommand = "cd " + Path("tiles") + " && printf 'b.tif\\na.tif\\n' | " + CliPath() +
                                 " --dry-run --columns 1 -o x.jp2 --tile-list - > " + Path("stdin.txt") + " 2>&1";
  ASSERT_EQ(std::system(strCommand.c_str()), 0) << ReadText(Path("stdin.txt"));
  EXPECT_NE(ReadText(Path("stdin.txt")).find("grid: 2 rows x 1 column, 2 tiles, 0 empty cells"), std::string::npos)
      << ReadText(Path("stdin.txt"));

  struct Case {
    std::vector<std::string> args;
    std::string strReason;
  };
  std::ofstream(Path("empty.txt")) << "";
  std::ofstream(Path("missing.txt")) << "tiles/a.tif\nnone.tif\n";
  const std::vector<Case> cases = {
      {{"--tile-list", Path("nowhere.txt"), "--columns", "1", "-o", strOut}, "cannot read the tile list"},
      {{"--tile-list", Path("empty.txt"), "--columns", "1", "-o", strOut}, "lists no tiles"},
      {{"--tile-list", Path("missing.txt"), "--columns", "1", "-o", strOut}, "none.tif (row 2, column 1)"},
      {{"--tile-list", Path("empty.txt"), "-o", strOut}, "--tile-list needs --columns"},
      {{"--tile-list", Path("empty.txt"), "--columns", "1", "-o", strOut, "x.tif"}, "not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strReason);
    const CRun refused = Run(c.args);
    EXPECT_EQ(refused.nStatus, 2);
    EXPECT_NE(refused.strErr.find(c.strReason), std::string::npos) << refused.strErr;
  }
}

TEST_F(CliTest, UnreadableTilesAreFoundBeforeTheFirstLine) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  std::ofstream(Path("text.tif")) << "not an image";
  std::ofstream(Path("text.jp2")) << "not an image either";
  const std::string strOut = Path("out.jp2");
  // The unreadable tiles sit in the last row, reached only at the end.
  std::vector<std::string> args = {"--columns", "2", "-o", strOut};
  for (int i = 0; i < 6; ++i) args.push_back(strA);
  args.push_back(Path("text.tif"));
  args.push_back(Path("text.jp2"));
  const CRun run = Run(args);
  EXPECT_EQ(run.nStatus, 1) << run.strErr;
  EXPECT_NE(run.strErr.find("text.tif (row 4, column 1) cannot be read"), std::string::npos) << run.strErr;
  EXPECT_NE(run.strErr.find("text.jp2 (row 4, column 2) cannot be read"), std::string::npos) << run.strErr;
  EXPECT_EQ(run.strErr.find("0..."), std::string::npos) << "no line was compressed: " << run.strErr;
  EXPECT_FALSE(fs::exists(strOut));

  // The same from a settings file, whose tiles may have gone since it was saved.
  std::ofstream(Path("job.txt")) << "Compressor settings 1\r\n" + strOut +
                                        "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n2\r\n1\r\n" +
                                        strA + "\r\n" + Path("gone.tif") + "\r\n";
  const CRun saved = Run({Path("job.txt")});
  EXPECT_EQ(saved.nStatus, 1) << saved.strErr;
  EXPECT_NE(saved.strErr.find("gone.tif (row 1, column 2) cannot be read: No such file"), std::string::npos)
      << saved.strErr;
  EXPECT_FALSE(fs::exists(strOut));
}

// ---- nothing lost, nothing left behind ----

// An RGB GeoTIFF of pseudo-random bytes: it barely compresses, so the
// output's size is known to be large.
std::string MakeNoiseTile(const std::string& strPath, int nSize, unsigned nSeed) {
  GDALDatasetH hDs = GDALCreate(GDALGetDriverByName("GTiff"), strPath.c_str(), nSize, nSize, 3, GDT_Byte, nullptr);
  std::vector<unsigned char> bytes(static_cast<size_t>(nSize) * nSize * 3);
  unsigned nState = nSeed;
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>((nState = nState * 1103515245u + 12345u) >> 16);
  EXPECT_EQ(GDALDatasetRasterIO(hDs, GF_Write, 0, 0, nSize, nSize, bytes.data(), nSize, nSize, GDT_Byte, 3, nullptr,
                                0, 0, 0),
            CE_None);
  GDALClose(hDs);
  return strPath;
}

// Temporary files of ours, or the image library's, left in a folder.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& strName : Entries(dir))
    if (strName.find(".mc-") != std::string::npos || strName.rfind("magick-", 0) == 0) found.push_back(strName);
  return found;
}

TEST_F(CliTest, AFullDiskFailsTheRunAndKeepsTheEarlierOutputByteIdentical) {
  const std::string strOut = Path("out.jp2");
  const CRun first =
      Run({"--columns", "1", "-o", strOut, "--ratio", "1", MakeNoiseTile(Path("first.tif"), 200, 1)});
  ASSERT_EQ(first.nStatus, 0) << first.strErr;
  const std::string strEarlier = ReadText(strOut);
  ASSERT_GT(strEarlier.size(), 50000u);
  // The new file's size, from a run without a limit.
  const std::string strSecond = MakeNoiseTile(Path("second.tif"), 200, 2);
  ASSERT_EQ(Run({"--columns", "1", "-o", Path("sized.jp2"), "--ratio", "1", strSecond}).nStatus, 0);
  const rlim_t nSize = fs::file_size(Path("sized.jp2"));
  fs::remove(Path("sized.jp2"));
  // A file size limit just under it, with SIGXFSZ ignored, makes the last
  // writes fail as a disk that fills up at the end does.
  const rlim_t nLimit = nSize - 100;
  CChild child({"--columns", "1", "-o", strOut, "--ratio", "1", strSecond}, m_dir, {}, [nLimit] {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {nLimit, nLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  const CRun full = child.Wait();
  EXPECT_EQ(full.nStatus, 1) << full.strErr;
  EXPECT_NE(full.strErr.find("File too large"), std::string::npos) << full.strErr;
  EXPECT_EQ(full.strErr.find("wrote"), std::string::npos) << full.strErr;
  EXPECT_TRUE(ReadText(strOut) == strEarlier) << "the earlier output changed";
  EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
}

// GDAL would read an old sidecar's georeferencing over the new file's own.
TEST_F(CliTest, AnEarlierOutputsSidecarGoesWithIt) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  const std::string strOut = Path("out.jp2");
  ASSERT_EQ(Run({"--columns", "1", "-o", strOut, strA}).nStatus, 0);
  std::ofstream(strOut + ".aux.xml") << "<PAMDataset><GeoTransform>1, 2, 0, 3, 0, -2</GeoTransform></PAMDataset>";
  const CRun run = Run({"--columns", "1", "-o", strOut, "--origin", "1000", "5000", strA});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  EXPECT_FALSE(fs::exists(strOut + ".aux.xml"));
  EXPECT_DOUBLE_EQ(ReadOutput(strOut).transform[0], 1000);
}

// Paths that would replace a file the user still needs are refused before
// any work, and nothing is touched; so are inputs a run would refuse later.
TEST_F(CliTest, NamesThatWouldDestroyFilesAreRefusedAndNothingIsTouched) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  const std::string strTileBytes = ReadText(strA);
  const std::string strNotes = Path("notes.txt");
  std::ofstream(strNotes) << "my notes";
  const std::string strJob = Path("job.txt");
  const std::string strOut = Path("out.jp2");
  struct Case {
    std::vector<std::string> args;
    int nStatus;
    std::string strReason;
  };
  const std::vector<Case> cases = {
      {{"--columns", "1", "-o", strOut, "--save-settings", strA, strA}, 2, "is the tile at row 1, column 1"},
      {{"--columns", "1", "-o", strJob, "--save-settings", strJob, strA}, 2, "is the output file"},
      {{"--columns", "1", "-o", strNotes, strA}, 2, "not JPEG 2000 or ECW"},
      {{"--dry-run", "--columns", "1", "-o", strNotes, strA}, 2, "not JPEG 2000 or ECW"},
      {{""}, 2, "Usage:"},
      {{"--columns", "1", "-o", strOut, "--extent", "-5", "10", strA}, 2, "--extent X is a magnitude"},
      {{"--dry-run", "--columns", "1", "-o", strOut, "--projection", "UTM zone 32N", "--datum", "RAW", strA}, 1,
       "needs a datum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strReason);
    const CRun run = Run(c.args);
    EXPECT_EQ(run.nStatus, c.nStatus) << run.strErr;
    EXPECT_NE(run.strErr.find(c.strReason), std::string::npos) << run.strErr;
    EXPECT_EQ(run.strOut, "");
    EXPECT_EQ(ReadText(strA), strTileBytes);
    EXPECT_EQ(ReadText(strNotes), "my notes");
    EXPECT_FALSE(fs::exists(strJob));
    EXPECT_FALSE(fs::exists(strOut));
  }
}

TEST_F(CliTest, OutputAndSettingsPathsThatAreLinksStayLinks) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  fs::create_directories(m_dir / "real");
  ASSERT_EQ(Run({"--columns", "1", "-o", Path("real/out.jp2"), strA}).nStatus, 0);
  std::ofstream(Path("real/job.txt")) << "old settings";
  fs::permissions(Path("real/out.jp2"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real/out.jp2", m_dir / "out.jp2");
  fs::create_symlink("real/job.txt", m_dir / "job.txt");
  const CRun run = Run({"--columns", "2", "-o", Path("out.jp2"), "--save-settings", Path("job.txt"), strA, strA});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  EXPECT_TRUE(fs::is_symlink(m_dir / "out.jp2"));
  EXPECT_TRUE(fs::is_symlink(m_dir / "job.txt"));
  EXPECT_EQ(ReadOutput(Path("real/out.jp2")).nWidth, 64);
  EXPECT_EQ(fs::status(Path("real/out.jp2")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(ReadText(Path("real/job.txt")).rfind("Compressor settings 1\r\n", 0), 0u);
}

// A second interrupt ends the program at once, a SIGKILL cannot be caught,
// a reader that went away breaks the pipe: none of them leaves temporary
// files, at the latest after the next run into the same folder.
TEST_F(CliTest, InterruptsKillsAndBrokenPipesLeaveNoTemporaryFiles) {
  struct {
    const char* szWhat;
    std::vector<int> signals;
    bool bDiskCache;  // the image library's pixel cache goes to files beside the output
  } const cases[] = {{"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}, true}, {"SIGKILL", {SIGKILL}, false}};
  CGeoTiffTile large;
  large.nWidth = large.nHeight = 2000;
  const std::string strLarge = MakeGeoTiff("large.tif", large);
  CGeoTiffTile small;
  const std::string strSmall = MakeGeoTiff("small.tif", small);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    std::vector<std::string> args = {"--columns", "3", "-o", Path("big.jp2"), "--progress", "plain"};
    args.insert(args.end(), 9, strLarge);
    CChild child(args, m_dir, {}, [bDiskCache = c.bDiskCache] {
      if (!bDiskCache) return;
      for (const char* szLimit : {"MAGICK_MEMORY_LIMIT", "MAGICK_MAP_LIMIT", "MAGICK_AREA_LIMIT"})
        setenv(szLimit, "1KiB", 1);
    });
    // Until the output's temporary file (and the pixel cache) are there.
    child.WaitUntil([&] {
      const std::vector<std::string> found = Leftovers(m_dir);
      const auto has = [&found](const char* szPart) {
        return std::any_of(found.begin(), found.end(),
                           [szPart](const std::string& strName) { return strName.find(szPart) != std::string::npos; });
      };
      return has(".mc-") && (!c.bDiskCache || has("magick-"));
    });
    // Two signals of one kind sent at once would merge into one; of two
    // kinds, the second reaches a program that is already cancelling.
    for (int nSignal : c.signals) kill(child.Pid(), nSignal);
    const CRun run = child.Wait();
    // Ended at once by one of the signals, not by the cancel.
    EXPECT_TRUE(run.nStatus == 128 + SIGKILL || run.nStatus == 128 + SIGINT || run.nStatus == 128 + SIGTERM)
        << run.nStatus;
    EXPECT_EQ(run.strErr.find("cancelled;"), std::string::npos) << run.strErr;
    EXPECT_FALSE(fs::exists(Path("big.jp2")));
    // The next run into the folder finds what a killed run left.
    ASSERT_EQ(Run({"--columns", "1", "-o", Path("small.jp2"), strSmall}).nStatus, 0);
    EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
  }

  // Progress into a pipe whose reader has gone: the run goes on to the end.
  const std::string strCommand = "( '" + CliPath() + "' --columns 2 -o '" + Path("piped.jp2") + "' --progress plain '" +
                                 strSmall + "' '" + strSmall + "'; echo $? > '" + Path("status.txt") +
                                 "' ) 2>&1 | head -c 1 > /dev/null";
  ASSERT_EQ(std::system(strCommand.c_str()), 0);
  EXPECT_EQ(ReadText(Path("status.txt")), "0\n");
  EXPECT_EQ(ReadOutput(Path("piped.jp2")).nWidth, 64);
  EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
}

// Started with standard error closed, the program must not write its
// progress into whatever file takes descriptor 2.
TEST_F(CliTest, ClosedStandardStreamsDoNotReachTheOutput) {
  // Tall enough that progress is still printed while the encoder writes.
  std::vector<std::string> args = {"--columns", "1", "-o", Path("out.jp2"), "--progress", "plain", "-v"};
  const std::vector<std::string> tiles = BigTileList(1, 6);
  args.insert(args.end(), tiles.begin(), tiles.end());
  CChild child(args, m_dir, {}, [] { close(STDERR_FILENO); });
  const CRun run = child.Wait();
  ASSERT_EQ(run.nStatus, 0);
  EXPECT_EQ(ReadText(Path("out.jp2")).find("..."), std::string::npos);
  const COutput output = ReadOutput(Path("out.jp2"));
  ASSERT_EQ(output.red.size(), 512u * 3072u);
  EXPECT_NEAR(output.red[3000 * 512 + 500], 200, 3);
}

// A full grid of 4096 x 4096 cells is held once; where even that does not
// fit, the program says so instead of aborting.
TEST_F(CliTest, AFullGridFitsUnderAMemoryLimitAndRunningOutIsReported) {
  CGeoTiffTile tile;
  const std::string strA = MakeGeoTiff("a.tif", tile);
  {
    std::ofstream job(Path("huge.txt"), std::ios::binary);
    job << "Compressor settings 1\r\n" + Path("out.jp2") +
               "\r\nRAW\r\nRAW\r\nMeters\r\nY falls\r\n0\r\n0\r\n0\r\n0\r\n10\r\n4096\r\n4096\r\n" + strA + "\r\n";
    std::string strEmptyRow;
    for (int i = 0; i < 4096; ++i) strEmptyRow += "\r\n";
    for (int nRow = 0; nRow < 4096; ++nRow) job << (nRow == 0 ? strEmptyRow.substr(2) : strEmptyRow);
  }
  struct {
    rlim_t nBytes;
    int nStatus;
    const char* szSays;
  } const cases[] = {{900u << 20, 0, "grid: 4096 rows x 4096 columns, 1 tile"}, {350u << 20, 1, "out of memory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szSays);
    CChild child({"--dry-run", Path("huge.txt")}, m_dir, {}, [nBytes = c.nBytes] {
      const struct rlimit limit {nBytes, nBytes};
      setrlimit(RLIMIT_AS, &limit);
    });
    const CRun run = child.Wait();
    EXPECT_EQ(run.nStatus, c.nStatus) << run.strErr;
    EXPECT_NE((run.strOut + run.strErr).find(c.szSays), std::string::npos) << run.strOut << run.strErr;
  }
}

// ---- one job in parts, joined ----

class SplitJobTest : public CliTest {
 protected:
  // A 2 x 4 grid of 300-pixel noise tiles: 600 x 1200 pixels, three rows of
  // codestream tiles (the last partial, as is the last column), each across
  // two grid rows; saved as a job whose own output is single.jp2. Tiles of
  // another side are named after it.
  std::string MakeJob(const std::string& strName, const std::string& strRatio, int nTileSide = 300) {
    std::vector<std::string> args = {"--quiet", "--columns", "2", "--ratio", strRatio, "-o", Path("single.jp2"),
                                     "--save-settings", Path(strName), "--dry-run"};
    const std::string strStem = nTileSide == 300 ? "noise" : "noise" + std::to_string(nTileSide) + "-";
    for (unsigned n = 0; n < 8; ++n) {
      const std::string strTile = Path(strStem + std::to_string(n) + ".tif");
      if (!fs::exists(strTile)) MakeNoiseTile(strTile, nTileSide, n + 1);
      args.push_back(strTile);
    }
    EXPECT_EQ(Run(args).nStatus, 0);
    return Path(strName);
  }
  CRun RunPart(const std::string& strJob, int nParts, int nPart, const std::string& strFragment) {
    return Run({"--quiet", "--parts", std::to_string(nParts), "--part", std::to_string(nPart), strJob, "-o",
                strFragment});
  }
  // Parts nParts of strJob, run in the order given, into fragments named
  // after strStem.
  std::vector<std::string> RunParts(const std::string& strJob, const std::string& strStem, int nParts,
                                    const std::vector<int>& order) {
    std::vector<std::string> fragments(static_cast<size_t>(nParts));
    for (const int k : order) {
      fragments[static_cast<size_t>(k)] = Path(strStem + "-" + std::to_string(k) + ".frag");
      const CRun run = RunPart(strJob, nParts, k, fragments[static_cast<size_t>(k)]);
      EXPECT_EQ(run.nStatus, 0) << run.strErr;
    }
    return fragments;
  }
  CRun Join(const std::string& strJob, const std::string& strOut, const std::vector<std::string>& fragments) {
    std::vector<std::string> args = {"--quiet", "--join", strJob, "-o", strOut};
    args.insert(args.end(), fragments.begin(), fragments.end());
    return Run(args);
  }
};

// With 600-pixel tiles (1200 x 2400 pixels) the first and last rows of
// codestream tiles lie inside a grid row and are coded from its decoded
// tiles in place, the others from lines copied out.
TEST_F(SplitJobTest, PartsRunInAnyOrderJoinToTheBytesOfOneRun) {
  const struct {
    const char* szRatio;
    int nTileSide;
  } kCases[] = {{"12", 300}, {"1", 300}, {"12", 600}};
  for (const auto& c : kCases) {
    const char* szRatio = c.szRatio;
    SCOPED_TRACE(std::string("ratio ") + szRatio + ", tiles of " + std::to_string(c.nTileSide));
    const std::string strJob =
        MakeJob("job" + std::string(szRatio) + "-" + std::to_string(c.nTileSide) + ".txt", szRatio, c.nTileSide);
    const CRun single = Run({"--quiet", strJob, "-o", Path("single.jp2")});
    ASSERT_EQ(single.nStatus, 0) << single.strErr;
    const std::string strSingle = ReadText(Path("single.jp2"));
    const std::vector<std::string> three = RunParts(strJob, "three", 3, {2, 0, 1});
    const std::vector<std::string> two = RunParts(strJob, "two", 2, {1, 0});
    const struct {
      std::vector<std::string> fragments;
      const char* szName;
    } joins[] = {{{three[1], three[2], three[0]}, "three.jp2"}, {two, "two.jp2"}};
    for (const auto& join : joins) {
      const CRun run = Join(strJob, Path(join.szName), join.fragments);
      ASSERT_EQ(run.nStatus, 0) << run.strErr;
      EXPECT_TRUE(ReadText(Path(join.szName)) == strSingle) << join.szName << " differs from the single run's file";
    }
    EXPECT_EQ(Leftovers(m_dir), std::vector<std::string>{});
  }
}

TEST_F(SplitJobTest, MissingForeignRepeatedOrDamagedFragmentsAreRefusedByName) {
  const std::string strJob = MakeJob("job.txt", "12");
  const std::vector<std::string> parts = RunParts(strJob, "part", 3, {0, 1, 2});
  // The same tiles at another ratio are another job; so is another split.
  const std::string strOther = MakeJob("other.txt", "20");
  const std::string strForeign = RunParts(strOther, "foreign", 3, {1})[1];
  const std::string strHalf = RunParts(strJob, "half", 2, {0})[0];
  const std::string strText = ReadText(parts[2]);
  const std::string strCut = Path("cut.frag");
  std::ofstream(strCut, std::ios::binary) << strText.substr(0, strText.size() - 100);
  const struct {
    std::vector<std::string> fragments;
    std::string strSays;
  } cases[] = {
      {{parts[0], parts[2]}, "part 1 of 3 is missing"},
      {{parts[0], parts[1], parts[1], parts[2]}, "fragment " + parts[1] + " repeats part 1 of 3"},
      {{parts[0], strForeign, parts[2]}, "fragment " + strForeign + " belongs to another job"},
      {{parts[0], parts[1], strHalf}, "fragment " + strHalf + " is part 0 of 2"},
      {{parts[0], parts[1], strCut}, "fragment " + strCut + " is cut short"},
      {{parts[0], parts[1], strJob}, "fragment " + strJob + " is not a fragment"},
      {{parts[0], parts[1], Path("absent.frag")}, "fragment " + Path("absent.frag") + " cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strSays);
    const CRun run = Join(strJob, Path("out.jp2"), c.fragments);
    EXPECT_EQ(run.nStatus, 2);
    EXPECT_NE(run.strErr.find(c.strSays), std::string::npos) << run.strErr;
    EXPECT_FALSE(fs::exists(Path("out.jp2")));
  }
}

// A part reads the grid rows of its own band only: a damaged tile in the
// first grid row stops the first part, by name, and not the last; one in
// the last grid row the other way round.
TEST_F(SplitJobTest, APartReadsOnlyTheGridRowsOfItsBand) {
  const std::string strJob = MakeJob("job.txt", "12");
  const struct {
    const char* szTile;
    int nReads;
    int nSkips;
  } cases[] = {{"noise1.tif", 0, 2}, {"noise7.tif", 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szTile);
    const std::string strTile = Path(c.szTile);
    const std::string strKept = ReadText(strTile);
    std::ofstream(strTile, std::ios::binary | std::ios::trunc) << "II*\0 not a TIFF any more";
    EXPECT_EQ(RunPart(strJob, 3, c.nSkips, Path("skips.frag")).nStatus, 0);
    const CRun reads = RunPart(strJob, 3, c.nReads, Path("reads.frag"));
    EXPECT_EQ(reads.nStatus, 1);
    EXPECT_NE(reads.strErr.find(strTile), std::string::npos) << reads.strErr;
    EXPECT_FALSE(fs::exists(Path("reads.frag")));
    std::ofstream(strTile, std::ios::binary | std::ios::trunc) << strKept;
  }
  const CRun tooMany = RunPart(strJob, 4, 0, Path("p.frag"));
  EXPECT_EQ(tooMany.nStatus, 2);
  EXPECT_NE(tooMany.strErr.find("--parts 4 is more than the 3 rows of codestream tiles"), std::string::npos)
      << tooMany.strErr;
}

// A part run again replaces its fragment; given the job's own output by
// mistake, it leaves that mosaic as it is.
TEST_F(SplitJobTest, APartReplacesItsFragmentButNoMosaic) {
  const std::string strJob = MakeJob("job.txt", "12");
  ASSERT_EQ(Run({"--quiet", strJob}).nStatus, 0);
  const std::string strMosaic = ReadText(Path("single.jp2"));
  const CRun overMosaic = RunPart(strJob, 3, 0, Path("single.jp2"));
  EXPECT_EQ(overMosaic.nStatus, 2);
  EXPECT_NE(overMosaic.strErr.find("is an existing file that is not a fragment"), std::string::npos)
      << overMosaic.strErr;
  EXPECT_TRUE(ReadText(Path("single.jp2")) == strMosaic);
  ASSERT_EQ(RunPart(strJob, 3, 0, Path("p.frag")).nStatus, 0);
  EXPECT_EQ(RunPart(strJob, 3, 0, Path("p.frag")).nStatus, 0);
}

}  // namespace
