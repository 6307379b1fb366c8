#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>

#include "GeoRefReader.h"
#include "GeorefTestSupport.h"
#include "WorldFileFixtures.h"

using georeftest::CScratchDir;
using georeftest::WriteBytes;

TEST(WorldFileCandidates, NamesAndOrderFollowTheTilePath) {
  struct Case {
    const char* szTile;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/maps/a.tif", {"/maps/a.wld", "/maps/a.WLD", "/maps/a.tifw", "/maps/a.tifW", "/maps/a.tfw", "/maps/a.tfW"}},
      {"a.TIF", {"a.wld", "a.WLD", "a.TIFw", "a.TIFW", "a.TFw", "a.TFW"}},
      {"a.jpeg", {"a.wld", "a.WLD", "a.jpegw", "a.jpegW", "a.jew", "a.jeW"}},
      {"a.jpg", {"a.wld", "a.WLD", "a.jpgw", "a.jpgW", "a.jgw", "a.jgW"}},
      // An extension of three characters with its '.' gets no short name.
      {"a.tf", {"a.wld", "a.WLD", "a.tfw", "a.tfW"}},
      {"tile", {"tile.wld", "tile.WLD", "tilew", "tileW"}},
      // The last '.' lies in a folder name: that is where the name is cut.
      {"/d1.2/tile", {"/d1.wld", "/d1.WLD", "/d1.2/tilew", "/d1.2/tileW", "/d1.2tw", "/d1.2tW"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CGeoRefReader::WorldFileCandidates(c.szTile), c.expected) << c.szTile;
}

namespace {

// Which file was read: each fixture world file puts its left edge elsewhere.
double LeftEdgeRead(CGeoRefReader& reader) {
  WorldFileBounds bounds{};
  reader.GetWorldFileBounds(bounds, 1, 1);
  return bounds.left;
}

}  // namespace

TEST(WorldFileSearch, TakesTheFirstCandidateThatOpensAsAFile) {
  CScratchDir dir;
  const std::string strTile = dir / "a.tif";
  CGeoRefReader reader;

  EXPECT_FALSE(reader.LoadWorldFile(strTile.c_str()));
  EXPECT_FALSE(reader.WorldFileExists(strTile.c_str()));

  // Only the upper-case short name: distinct from a.tfw on this file system.
  WriteBytes(dir / "a.tfW", "1 0 0 -1 1.5 0");
  ASSERT_TRUE(reader.LoadWorldFile(strTile.c_str()));
  EXPECT_EQ(LeftEdgeRead(reader), 1);

  WriteBytes(dir / "a.tfw", "1 0 0 -1 2.5 0");
  ASSERT_TRUE(reader.LoadWorldFile(strTile.c_str()));
  EXPECT_EQ(LeftEdgeRead(reader), 2);

  // A folder or a named pipe with a candidate's name is not a world file
  // (and the pipe, which nobody writes, must not be waited on).
  std::filesystem::create_directory(dir / "a.wld");
  ASSERT_EQ(mkfifo((dir / "a.WLD").c_str(), 0600), 0);
  alarm(30);  // a reader that waits on the pipe ends the test instead of hanging it
  ASSERT_TRUE(reader.LoadWorldFile(strTile.c_str()));
  EXPECT_EQ(LeftEdgeRead(reader), 2);
  EXPECT_TRUE(reader.WorldFileExists(strTile.c_str()));
  alarm(0);
  std::filesystem::remove(dir / "a.wld");
  std::filesystem::remove(dir / "a.WLD");

  // .wld wins over the extension-based names; the content ends at a NUL.
  WriteBytes(dir / "a.wld", std::string("1 0 0 -1 100.5\0 200.5", 21));
  ASSERT_TRUE(reader.LoadWorldFile(strTile.c_str()));
  EXPECT_EQ(LeftEdgeRead(reader), 100);
  WorldFileBounds bounds{};
  reader.GetWorldFileBounds(bounds, 1, 1);
  EXPECT_EQ(bounds.top, 0.5);  // centre Y lay beyond the NUL: 0

  // The existence test finds it but leaves no text behind.
  EXPECT_TRUE(reader.WorldFileExists(strTile.c_str()));
  EXPECT_FALSE(reader.HasText());
}

namespace {

WorldFileBounds BoundsOf(const std::string& strText, int32_t nWidth, int32_t nHeight) {
  CScratchDir dir;
  WriteBytes(dir / "t.wld", strText);
  CGeoRefReader reader;
  EXPECT_TRUE(reader.LoadWorldFile((dir / "t.tif").c_str()));
  WorldFileBounds bounds{-1, -1, -1, -1};
  EXPECT_TRUE(reader.GetWorldFileBounds(bounds, nWidth, nHeight));
  return bounds;
}

struct BoundsCase {
  const char* szWhat;
  std::string strText;
  int32_t nWidth, nHeight;
  double dLeft, dTop, dRight, dBottom;
};

const BoundsCase kBoundsCases[] = {
    {"one value per line", "1.0\n0\n0\n-1.0\n100.5\n200.5\n", 10, 10, 100, 201, 110, 191},
    {"all on one line", "1.0 0 0 -1.0 100.5 200.5", 10, 10, 100, 201, 110, 191},
    {"CR LF lines and extra spaces", "  1.0\r\n0\r\n\r\n0\r\n-1.0  \r\n100.5\r\n200.5\r\n", 10, 10, 100, 201, 110, 191},
    {"values after the sixth ignored", "1 0 0 -1 100.5 200.5 7 8 9", 10, 10, 100, 201, 110, 191},
    // Full precision: pixels much smaller than a map unit keep their place.
    {"degrees", "0.0001\n0\n0\n-0.0001\n13.25005\n52.59995\n", 64, 48, 13.25, 52.6, 13.2564, 52.5952},
    {"fractional metres", "0.3 0 0 -0.3 412345.65 5612345.85", 999, 10, 412345.5, 5612346, 412645.2, 5612343},
    {"negative edges", "1 0 0 -1 0 -10.2", 1, 1, -0.5, -9.7, 0.5, -10.7},
    {"only four values: centres are 0", "1 0 0 -1", 10, 10, -0.5, 0.5, 9.5, -9.5},
    // A tab joins values into one token; only its leading number counts.
    {"tabs do not separate", "2.0\t0\t0\t-2.0\n0\n0\n-2.0\n100\n200\n", 10, 10, 99, 201, 119, 181},
    // Blanks and tabs before a value are passed over as the C library does.
    {"tabs before values", "\t1.0\n\t0\n\t0\n\t-1.0\n\t100.5\n\t200.5\n", 10, 10, 100, 201, 110, 191},
    {"numeric prefix of a token", "1m 0 0 -1x 100.5abc 200.5e", 10, 10, 100, 201, 110, 191},
    {"no numeric prefix reads 0", "abc 0 0 -1 100.5 200.5", 10, 10, 100.5, 201, 100.5, 191},
    {"exponents", "1e0 0 0 -1E+0 1.005e2 2005e-1", 10, 10, 100, 201, 110, 191},
    // Only plain decimals: no hex, no inf or nan words.
    {"hex and words are not numbers", "0x10 0 0 -1 inf nan", 10, 10, 0, 0.5, 0, -9.5},
    {"sign without digits", "+ 0 0 -1 -.5e 200.5", 10, 10, -0.5, 201, -0.5, 191},
    {"empty text", "", 10, 10, 0, 0, 0, 0},
};

void ExpectBoundsOfEveryCase() {
  for (const BoundsCase& c : kBoundsCases) {
    WorldFileBounds bounds = BoundsOf(c.strText, c.nWidth, c.nHeight);
    EXPECT_NEAR(bounds.left, c.dLeft, 1e-9) << c.szWhat;
    EXPECT_NEAR(bounds.top, c.dTop, 1e-9) << c.szWhat;
    EXPECT_NEAR(bounds.right, c.dRight, 1e-9) << c.szWhat;
    EXPECT_NEAR(bounds.bottom, c.dBottom, 1e-9) << c.szWhat;
  }
}

}  // namespace

TEST(WorldFileBoundsTest, ParsesEachEdgeAtFullPrecision) { ExpectBoundsOfEveryCase(); }

TEST(WorldFileBoundsTest, RotationOrShearTermsAreReported) {
  const struct {
    const char* szText;
    bool bRotated;
  } cases[] = {{"1 0 0 -1 100.5 200.5", false}, {"1 0.3 0 -1 100.5 200.5", true}, {"1 0 -0.7 -1 100.5 200.5", true},
               {"1 0.0 -0 -1 100.5 200.5", false}};
  for (const auto& c : cases) {
    CScratchDir dir;
    WriteBytes(dir / "t.wld", c.szText);
    CGeoRefReader reader;
    ASSERT_TRUE(reader.LoadWorldFile((dir / "t.tif").c_str()));
    EXPECT_EQ(reader.IsWorldFileRotated(), c.bRotated) << c.szText;
  }
}

TEST(WorldFileBoundsTest, ReadsDecimalPointsUnderACommaDecimalLocale) {
  georeftest::CCommaDecimalLocale locale;
  if (!locale.IsActive()) GTEST_SKIP() << "no comma-decimal locale could be made";
  char szProbe[16];
  std::snprintf(szProbe, sizeof szProbe, "%.1f", 1.5);
  ASSERT_STREQ(szProbe, "1,5");
  ExpectBoundsOfEveryCase();
}

TEST(WorldFileGeoref, OriginAndExtentsOfATile) {
  CScratchDir dir;
  const std::string strTile = dir / "t.png";
  testsupport::CWorldFileValues values;
  values.m_dCentreX = 100.5;
  values.m_dCentreY = 200.5;
  std::string strError;
  ASSERT_TRUE(testsupport::WriteWorldFileTile(strTile, 10, 10, values, ".pgw", &strError)) << strError;

  CGeoRefReader reader;
  double dX = 0, dY = 0, dW = 0, dH = 0;
  {
    georeftest::CCommaDecimalLocale locale;  // the locale must not matter
    ASSERT_TRUE(reader.GetWorldFileGeoref(strTile.c_str(), dX, dY, dW, dH));
  }
  EXPECT_EQ(dX, 100);
  EXPECT_EQ(dY, 201);
  EXPECT_EQ(dW, 10);
  EXPECT_EQ(dH, 10);  // positive: map Y falls downward
}

TEST(WorldFileGeoref, MissingEmptyAndUnreadableCases) {
  CScratchDir dir;
  CGeoRefReader reader;
  const double kUntouched = 12345.0;
  double dX = kUntouched, dY = kUntouched, dW = kUntouched, dH = kUntouched;

  // No world file: false, nothing written.
  EXPECT_FALSE(reader.GetWorldFileGeoref((dir / "none.png").c_str(), dX, dY, dW, dH));
  // An empty world file: true, nothing written.
  WriteBytes(dir / "empty.pgw", "");
  EXPECT_TRUE(reader.GetWorldFileGeoref((dir / "empty.png").c_str(), dX, dY, dW, dH));
  EXPECT_EQ(dX, kUntouched);
  EXPECT_EQ(dY, kUntouched);
  EXPECT_EQ(dW, kUntouched);
  EXPECT_EQ(dH, kUntouched);

  // A tile that is no image: the origin still comes from the world file.
  WriteBytes(dir / "broken.png", "not an image");
  WriteBytes(dir / "broken.pgw", "1 0 0 -1 100.5 200.5\n");
  EXPECT_TRUE(reader.GetWorldFileGeoref((dir / "broken.png").c_str(), dX, dY, dW, dH));
  EXPECT_EQ(dX, 100);
  EXPECT_EQ(dY, 201);
  EXPECT_EQ(dW, 0);
  EXPECT_EQ(dH, 0);
}
