// Where compressor-cli places a mosaic and which coordinate system it names,
// checked against GDAL reading the very tiles: tiles are made with GDAL's
// own tools (or world files as GIS programs write them), taken with
// --georef-from-tiles, and the output is read back through GDAL.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ScratchDir.h"

namespace {

using testsupport::CScratchDir;

std::string CliPath() {
  const char* szPath = std::getenv("COMPRESSOR_CLI");
  return szPath != nullptr && *szPath != '\0' ? szPath : MC_DEFAULT_CLI;
}

std::string Quote(const std::string& strText) { return "'" + strText + "'"; }

struct CCliRun {
  int nStatus = -1;
  std::string strOut;
};

// Runs compressor-cli with its standard output and errors together.
CCliRun RunCli(const std::string& strArgs, const CScratchDir& dir) {
  const std::string strLog = dir / "cli.log";
  const int nRaw = std::system((Quote(CliPath()) + " " + strArgs + " >" + Quote(strLog) + " 2>&1").c_str());
  std::ifstream in(strLog);
  CCliRun run;
  run.nStatus = WIFEXITED(nRaw) ? WEXITSTATUS(nRaw) : -1;
  run.strOut.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

bool Shell(const std::string& strCommand) { return std::system((strCommand + " >/dev/null 2>&1").c_str()) == 0; }

// What GDAL reads from a file: its geotransform and the EPSG code of its
// coordinate system (0 for none or one without a code).
struct CPlacement {
  bool bOpened = false;
  bool bPlaced = false;
  double adfTransform[6] = {0, 1, 0, 0, 0, 1};
  int nEpsg = 0;
};

CPlacement ReadWithGdal(const std::string& strPath) {
  GDALAllRegister();
  CPlacement placement;
  // Only what the file itself holds: no side file may answer for it.
  CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
  GDALDatasetUniquePtr pDs(GDALDataset::Open(strPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  CPLSetConfigOption("GDAL_PAM_ENABLED", nullptr);
  if (!pDs) return placement;
  placement.bOpened = true;
  placement.bPlaced = pDs->GetGeoTransform(placement.adfTransform) == CE_None;
  if (const OGRSpatialReference* pSrs = pDs->GetSpatialRef()) {
    OGRSpatialReference srs(*pSrs);
    const char* szCode = srs.GetAuthorityCode(nullptr);
    if (!szCode && srs.AutoIdentifyEPSG() == OGRERR_NONE) szCode = srs.GetAuthorityCode(nullptr);
    if (szCode) placement.nEpsg = std::atoi(szCode);
  }
  return placement;
}

void WriteText(const std::string& strPath, const std::string& strText) { std::ofstream(strPath) << strText; }

// A world file as GIS programs write it: six lines, full precision.
std::string WorldFile(double dA, double dD, double dB, double dE, double dC, double dF) {
  char szText[256];
  std::snprintf(szText, sizeof szText, "%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n%.17g\n", dA, dD, dB, dE, dC, dF);
  return szText;
}

struct CTileCase {
  const char* szWhat;
  const char* szTile;       // file name of the tile in the scratch folder
  std::string strMake;      // shell command run in the scratch folder ("" for none)
  std::string strWorldFile; // world file beside the tile ("" for none); its name is the tile's + "w"-style
  const char* szWorldName;
  const char* szRefusal;    // nullptr: placed as GDAL places the tile
};

// 64 x 48 pixels throughout; base.tif and base.png are made first.
const std::string kFromTif = "gdal_translate -q ";
const CTileCase kCases[] = {
    {"geographic WGS 84", "g4326.tif", kFromTif + "-a_srs EPSG:4326 -a_ullr 10 50 10.0064 49.9952 base.tif g4326.tif",
     "", nullptr, nullptr},
    {"geographic ETRS89", "g4258.tif", kFromTif + "-a_srs EPSG:4258 -a_ullr 7.5 47.25 7.5128 47.2404 base.tif g4258.tif",
     "", nullptr, nullptr},
    {"geographic NAD83", "g4269.tif", kFromTif + "-a_srs EPSG:4269 -a_ullr -100 40 -99.9936 39.9952 base.tif g4269.tif",
     "", nullptr, nullptr},
    {"UTM zone 32N", "utm.tif",
     kFromTif + "-a_srs EPSG:32632 -a_ullr 500000.5 5400000.25 500032.5 5399976.25 base.tif utm.tif", "", nullptr,
     nullptr},
    {"LAEA Europe", "laea.tif",
     kFromTif + "-a_srs EPSG:3035 -a_ullr 4321000 3210000 4321640 3209520 base.tif laea.tif", "", nullptr, nullptr},
    {"Swiss LV95", "lv95.tif",
     kFromTif + "-a_srs EPSG:2056 -a_ullr 2600000 1200000 2600016 1199988 base.tif lv95.tif", "", nullptr, nullptr},
    {"pixel-is-point GeoTIFF", "point.tif",
     kFromTif + "-mo AREA_OR_POINT=Point -a_srs EPSG:32633 -a_ullr 300000 5000000 300064 4999952 base.tif point.tif",
     "", nullptr, nullptr},
    {"world file in degrees", "deg.png", "cp base.png deg.png", WorldFile(0.0001, 0, 0, -0.0001, 13.25005, 52.59995),
     "deg.pgw", nullptr},
    {"world file in fractional metres", "frac.png", "cp base.png frac.png",
     WorldFile(0.3, 0, 0, -0.3, 412345.65, 5612345.85), "frac.pgw", nullptr},
    {"Y growing downward without a coordinate system", "ydown.tif",
     kFromTif + "-a_ullr 100 200 164 248 base.tif ydown.tif", "", nullptr, nullptr},
    {"origin (0, 0) with unit cells", "zero.tif", kFromTif + "-a_ullr 0 0 64 -48 base.tif zero.tif", "", nullptr,
     nullptr},
    {"rotated GeoTIFF", "rot.tif", kFromTif + "rot.vrt rot.tif", "", nullptr, "rotated"},
    {"rotated world file", "rotw.png", "cp base.png rotw.png", WorldFile(0.9, 0.1, 0.1, -0.9, 1000.45, 2000.45),
     "rotw.pgw", "rotated"},
};

const char* const kRotatedVrt =
    "<VRTDataset rasterXSize=\"64\" rasterYSize=\"48\"><SRS>EPSG:32632</SRS>"
    "<GeoTransform>500000, 0.9, 0.1, 5400000, 0.1, -0.9</GeoTransform>"
    "<VRTRasterBand dataType=\"Byte\" band=\"1\"/></VRTDataset>";

}  // namespace

TEST(GeorefPlacement, OutputLiesWhereGdalPlacesTheTileOrIsRefused) {
  CScratchDir dir;
  const std::string strCd = "cd " + Quote(dir.Path()) + " && ";
  ASSERT_TRUE(Shell(strCd + "gdal_create -q -of GTiff -outsize 64 48 -bands 3 -ot Byte -burn 90 base.tif"));
  ASSERT_TRUE(Shell(strCd + "gdal_translate -q -of PNG base.tif base.png && rm -f base.png.aux.xml"));
  WriteText(dir / "rot.vrt", kRotatedVrt);

  for (const CTileCase& c : kCases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_TRUE(Shell(strCd + c.strMake)) << c.strMake;
    if (c.szWorldName) WriteText(dir / c.szWorldName, c.strWorldFile);
    Shell(strCd + "rm -f *.aux.xml");
    const std::string strTile = dir / c.szTile;
    const std::string strOutput = dir / (std::string(c.szTile) + ".jp2");
    const CCliRun run = RunCli("-q --georef-from-tiles --columns 1 -o " + Quote(strOutput) + " " + Quote(strTile), dir);
    if (c.szRefusal) {
      EXPECT_NE(run.nStatus, 0) << run.strOut;
      EXPECT_NE(run.strOut.find(c.szRefusal), std::string::npos) << run.strOut;
      EXPECT_NE(run.strOut.find(c.szTile), std::string::npos) << run.strOut;
      EXPECT_FALSE(ReadWithGdal(strOutput).bOpened);
      continue;
    }
    ASSERT_EQ(run.nStatus, 0) << run.strOut;
    const CPlacement tile = ReadWithGdal(strTile);
    const CPlacement output = ReadWithGdal(strOutput);
    ASSERT_TRUE(tile.bPlaced);
    ASSERT_TRUE(output.bPlaced);
    const double dScale = std::max(std::fabs(tile.adfTransform[1]), std::fabs(tile.adfTransform[5]));
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(output.adfTransform[i], tile.adfTransform[i],
                  1e-9 * std::max(std::fabs(tile.adfTransform[i]), dScale))
          << "geotransform term " << i;
    EXPECT_EQ(output.nEpsg, tile.nEpsg);
  }
}

// --projection and --datum take an EPSG code, a whole name, or the start of
// exactly one name; anything else is refused before any work.
TEST(GeorefPlacement, CatalogueNamesFollowTheCommandLineRules) {
  CScratchDir dir;
  ASSERT_TRUE(Shell("cd " + Quote(dir.Path()) + " && gdal_create -q -of GTiff -outsize 8 8 -bands 3 -ot Byte t.tif"));
  const std::string strJob = "--dry-run --columns 1 -o " + Quote(dir / "o.jp2") + " " + Quote(dir / "t.tif") + " ";
  const struct {
    const char* szWhat;
    std::string strArgs;
    int nStatus;
    std::vector<std::string> expected;  // texts the output holds
  } cases[] = {
      {"whole names win over longer ones", "--projection 'utm zone 30n' --datum 'WGS 84'", 0,
       {"projection: UTM zone 30N\n", "datum: WGS 84\n"}},
      {"a projected code sets both", "--projection EPSG:3035", 0,
       {"projection: Europe Equal Area 2001\n", "datum: ETRS89\n"}},
      {"a geographic code", "--projection epsg:4269", 0, {"projection: GEOGRAPHIC\n", "datum: NAD83\n"}},
      {"a datum code", "--projection 'UTM zone 33N' --datum EPSG:4258", 0,
       {"projection: UTM zone 33N\n", "datum: ETRS89\n"}},
      {"the start of several names", "--projection 'UTM zone 3' --datum WGS", 2,
       {"projection \"UTM zone 3\" begins ", "\"UTM zone 30N\"", "EPSG:CODE"}},
      {"unknown text", "--projection 'No such projection'", 2, {"unknown projection \"No such projection\""}},
      {"a code without a catalogue entry", "--projection EPSG:5773", 2, {"--projection EPSG:5773"}},
      {"a code and a datum", "--projection EPSG:3035 --datum ETRS89", 2, {"leave out --datum"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    const CCliRun run = RunCli(strJob + c.strArgs, dir);
    EXPECT_EQ(run.nStatus, c.nStatus) << run.strOut;
    for (const std::string& strText : c.expected) EXPECT_NE(run.strOut.find(strText), std::string::npos) << run.strOut;
  }
  const CCliRun listed = RunCli("--list projections 'utm zone 30n'", dir);
  EXPECT_EQ(listed.nStatus, 0);
  EXPECT_NE(listed.strOut.find("EPSG:16030 UTM zone 30N\n"), std::string::npos) << listed.strOut;
  const CCliRun byCode = RunCli("--list datums 4258", dir);
  EXPECT_EQ(byCode.strOut, "EPSG:4258  ETRS89\n");
}

// Without --georef-from-tiles a GeoTIFF tile still places the mosaic: the
// dry run prints that placement, and the coordinate system the job leaves
// unused is named once.
TEST(GeorefPlacement, DryRunPrintsTheGeometryARunWritesAndTheUnusedSystemOnce) {
  CScratchDir dir;
  ASSERT_TRUE(Shell("cd " + Quote(dir.Path()) +
                    " && gdal_create -q -of GTiff -outsize 64 48 -bands 3 -ot Byte base.tif && gdal_translate -q "
                    "-a_srs EPSG:32632 -a_ullr 500000 5400000 500032 5399976 base.tif t.tif"));
  const std::string strTile = Quote(dir / "t.tif");
  const CCliRun run = RunCli("--dry-run --columns 2 -o " + Quote(dir / "o.jp2") + " " + strTile + " " + strTile, dir);
  ASSERT_EQ(run.nStatus, 0) << run.strOut;
  EXPECT_NE(run.strOut.find("origin: 500000 5400000\nextent: 64 24\n"), std::string::npos) << run.strOut;
  const std::string strNote = "is in UTM zone 32N / WGS 84 (EPSG:32632), but the output is written in ";
  const size_t nAt = run.strOut.find(strNote);
  EXPECT_NE(nAt, std::string::npos) << run.strOut;
  EXPECT_EQ(run.strOut.find(strNote, nAt + 1), std::string::npos) << run.strOut;
}
