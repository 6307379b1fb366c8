/*
 * Exercises the GeoTIFF side of CGeoRefReader: CheckGeoTiff's classification, DescribeGeoTiff's
 * appended key listing and output codes, GetGeoTiffExtents, the static AppendPrintText, and
 * whether library messages reach stderr. Each fixture is a CGeoTiffSpec variant written into a
 * scratch folder by testsupport::WriteGeoTiff. A fresh reader is made for each check, and every
 * output starts at a sentinel so the tests can tell which values the reader wrote. The table
 * expects CheckGeoTiff to give 0 for unusable or key-less files, 1 for tie point and scale without
 * a model type, 2 for a model type without a tie point, and 3 for a full north-up file.
 */
#include <geovalues.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "GeoRefReader.h"
#include "GeoTiffFixtures.h"
#include "GeorefTestSupport.h"

using georeftest::CScratchDir;
using testsupport::CGeoTiffSpec;

namespace {

// A write failure is reported through EXPECT rather than ASSERT, so the path is still returned and
// the case then fails on its own expectations.
std::string MakeTiff(const CScratchDir& dir, const std::string& strName, const CGeoTiffSpec& fixture) {
  std::string strPath = dir / strName;
  std::string strError;
  EXPECT_TRUE(testsupport::WriteGeoTiff(strPath, fixture, &strError)) << strError;
  return strPath;
}

// A valid TIFF carrying no GeoTIFF keys; the table expects 0 from both CheckGeoTiff and
// DescribeGeoTiff.
CGeoTiffSpec PlainTiff() {
  CGeoTiffSpec fixture;
  fixture.m_bGeoKeys = false;
  return fixture;
}

// Only a tie point at (1000, 9000) and a 2-unit pixel scale are set, leaving every other field at
// the spec's defaults; both calls are expected to return 1 and write no codes.
CGeoTiffSpec TieAndScaleWithoutModel() {
  CGeoTiffSpec fixture;
  fixture.m_tiePoint = std::array<double, 2>{1000, 9000};
  fixture.m_pixelScale = std::array<double, 2>{2, 2};
  return fixture;
}

// The north-up fixture with its tie point removed, so the corners cannot be converted; the codes
// are still expected (PCS 32611, units 1), but the Y direction is not.
CGeoTiffSpec ModelWithoutTiePoint() {
  CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2);
  fixture.m_tiePoint.reset();
  return fixture;
}

// With the user-defined code and a foot linear unit, the table expects PCS 32767 and units 3.
CGeoTiffSpec InFeet() {
  CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2, KvUserDefined);
  fixture.m_nLinearUnits = Linear_Foot;
  return fixture;
}

// The geographic system 4326 is given without any linear unit; the reader is expected to report
// that code as the PCS and units 2, meaning degrees.
CGeoTiffSpec GeographicWithoutLinearUnit() {
  CGeoTiffSpec fixture;
  fixture.m_nModelType = ModelTypeGeographic;
  fixture.m_nGCSCode = 4326;
  fixture.m_tiePoint = std::array<double, 2>{10, 50};
  fixture.m_pixelScale = std::array<double, 2>{0.01, 0.01};
  return fixture;
}

// A negative Y scale flips the expected Y direction from the north-up -1 to 1.
CGeoTiffSpec YGrowsDownward() {
  CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2);
  fixture.m_pixelScale = std::array<double, 2>{2, -2};
  return fixture;
}

// -99 is not among the codes or directions the cases expect, so finding it afterwards shows that
// the output was left unwritten.
constexpr int32_t kUnset = -99;

struct DescribeOutcome {
  int nResult;
  std::string strListing;
  int32_t nPCS = kUnset, nYDirection = kUnset, nUnits = kUnset;
};

// The listing is seeded with "before\r\n" so the callers can check that DescribeGeoTiff appends to
// the text rather than replacing it.
DescribeOutcome Describe(const std::string& strPath) {
  DescribeOutcome outcome;
  outcome.strListing = "before\r\n";
  CGeoRefReader reader;
  outcome.nResult =
      reader.DescribeGeoTiff(strPath.c_str(), outcome.strListing, outcome.nPCS, outcome.nYDirection, outcome.nUnits);
  return outcome;
}

}  // namespace

TEST(GeoTiffReader, ClassifiesAndDescribesTiles) {
  CScratchDir dir;
  // A text file given a .tif name, so classification must go by content and not by extension.
  georeftest::WriteBytes(dir / "text.tif", "not a TIFF at all");
  struct Case {
    const char* szWhat;
    std::string strPath;
    int nCheck;
    int nDescribe;
    int32_t nPCS, nYDirection, nUnits;
  };
  const Case cases[] = {
      {"missing file", dir / "missing.tif", 0, 0, kUnset, kUnset, kUnset},
      {"not a TIFF", dir / "text.tif", 0, 0, kUnset, kUnset, kUnset},
      {"plain TIFF", MakeTiff(dir, "plain.tif", PlainTiff()), 0, 0, kUnset, kUnset, kUnset},
      {"tie point and scale, no model type", MakeTiff(dir, "nomodel.tif", TieAndScaleWithoutModel()), 1, 1, kUnset,
       kUnset, kUnset},
      // The corners do not convert: the Y direction stays unwritten.
      {"model type, no tie point", MakeTiff(dir, "notie.tif", ModelWithoutTiePoint()), 2, 2, 32611, kUnset, 1},
      {"north up in metres", MakeTiff(dir, "northup.tif", testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2)), 3, 2,
       32611, -1, 1},
      {"user-defined system in feet", MakeTiff(dir, "feet.tif", InFeet()), 3, 2, 32767, -1, 3},
      // A geographic file is named by its geographic system, in degrees.
      {"geographic without a linear unit", MakeTiff(dir, "geo.tif", GeographicWithoutLinearUnit()), 3, 2, 4326, -1,
       2},
      {"map Y grows downward", MakeTiff(dir, "grows.tif", YGrowsDownward()), 3, 2, 32611, 1, 1},
  };
  // A new reader is made for each case, so no state from one file can affect the next.
  for (const Case& c : cases) {
    CGeoRefReader reader;
    EXPECT_EQ(reader.CheckGeoTiff(c.strPath.c_str()), c.nCheck) << c.szWhat;
    DescribeOutcome outcome = Describe(c.strPath);
    EXPECT_EQ(outcome.nResult, c.nDescribe) << c.szWhat;
    EXPECT_EQ(outcome.nPCS, c.nPCS) << c.szWhat;
    EXPECT_EQ(outcome.nYDirection, c.nYDirection) << c.szWhat;
    EXPECT_EQ(outcome.nUnits, c.nUnits) << c.szWhat;
    if (c.nDescribe == 2) {
      // Appended, never replacing; the user-defined system's listing too.
      EXPECT_EQ(outcome.strListing.rfind("before\r\n", 0), 0u) << c.szWhat;
      EXPECT_NE(outcome.strListing.find("Geotiff_Information:"), std::string::npos) << c.szWhat;
    } else {
      // Results other than 2 must leave the seeded text exactly as it was.
      EXPECT_EQ(outcome.strListing, "before\r\n") << c.szWhat;
    }
  }
}

TEST(GeoTiffReader, ListingLinesEndInCrLf) {
  CScratchDir dir;
  std::string strPath = MakeTiff(dir, "northup.tif", testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2));
  DescribeOutcome outcome = Describe(strPath);
  ASSERT_EQ(outcome.nResult, 2);
  // The length floor keeps a near-empty listing from passing the line-end scan trivially; the n >
  // 0 test keeps the scan from reading before the start.
  ASSERT_GT(outcome.strListing.size(), 20u);
  for (size_t n = 0; n < outcome.strListing.size(); ++n) {
    if (outcome.strListing[n] == '\n') {
      ASSERT_TRUE(n > 0 && outcome.strListing[n - 1] == '\r') << "bare LF at " << n;
    }
  }
  EXPECT_EQ(outcome.strListing.substr(outcome.strListing.size() - 2), "\r\n");
}

TEST(GeoTiffReader, ExtentsOfATile) {
  CScratchDir dir;
  CGeoRefReader reader;
  double dX = kUnset, dY = kUnset, dW = kUnset, dH = kUnset;
  uint32_t nWidth = 0, nHeight = 0;

  std::string strNorthUp = MakeTiff(dir, "northup.tif", testsupport::NorthUpGeoTiff(100, 50, 1000, 9000, 2));
  ASSERT_EQ(reader.GetGeoTiffExtents(strNorthUp.c_str(), dX, dY, dW, dH, nWidth, nHeight), 1);
  EXPECT_DOUBLE_EQ(dX, 1000);
  EXPECT_DOUBLE_EQ(dY, 9000);
  // Width 100 pixels × scale 2 gives 200; height 50 × 2 gives 100, reported as -100 because map Y
  // falls as rows go down.
  EXPECT_DOUBLE_EQ(dW, 200);
  EXPECT_DOUBLE_EQ(dH, -100);
  EXPECT_EQ(nWidth, 100u);
  EXPECT_EQ(nHeight, 50u);

  // Without keys the pixel size is still delivered, the map values are not.
  dX = dY = dW = dH = kUnset;
  std::string strPlain = MakeTiff(dir, "plain.tif", [] {
    CGeoTiffSpec fixture = PlainTiff();
    fixture.m_nWidth = 7;
    fixture.m_nHeight = 3;
    return fixture;
  }());
  // Result 0 still delivers the 7 × 3 pixel size.
  EXPECT_EQ(reader.GetGeoTiffExtents(strPlain.c_str(), dX, dY, dW, dH, nWidth, nHeight), 0);
  EXPECT_EQ(nWidth, 7u);
  EXPECT_EQ(nHeight, 3u);
  EXPECT_EQ(dX, kUnset);
  EXPECT_EQ(dH, kUnset);

  // dX still holds the sentinel from the plain-file call, so finding it unchanged proves this call
  // wrote nothing either.
  std::string strNoTie = MakeTiff(dir, "notie.tif", ModelWithoutTiePoint());
  EXPECT_EQ(reader.GetGeoTiffExtents(strNoTie.c_str(), dX, dY, dW, dH, nWidth, nHeight), 0);
  EXPECT_EQ(dX, kUnset);
}

// AppendPrintText returns 1 in every case, and only a trailing LF is turned into CR LF; an empty
// piece leaves the target unchanged.
TEST(GeoTiffReader, AppendPrintTextEndsLinesInCrLf) {
  struct Case {
    std::string strBefore;
    std::string strPiece;
    std::string strAfter;
  };
  const Case cases[] = {
      {"", "abc\n", "abc\r\n"},
      {"x", "abc", "xabc"},
      {"abc", "\n", "abc\r\n"},
      // Only the final LF is looked at.
      {"", "a\nb\n", "a\nb\r\n"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string strTarget = c.strBefore;
    // A writable copy is passed because data() of a non-const string yields char*.
    std::string strPiece = c.strPiece;
    EXPECT_EQ(CGeoRefReader::AppendPrintText(strPiece.data(), &strTarget), 1);
    EXPECT_EQ(strTarget, c.strAfter) << c.strPiece;
  }
}

TEST(GeoTiffReader, LibraryMessagesStayOffTheTerminalUnlessVerbose) {
  CScratchDir dir;
  georeftest::WriteBytes(dir / "text.tif", "not a TIFF at all");
  std::string strPath = dir / "text.tif";
  // A code no catalogue knows makes the key normaliser complain too.
  std::string strUnknown = MakeTiff(dir, "unknown.tif", testsupport::NorthUpGeoTiff(10, 10, 0, 0, 1, 12345));
  CGeoRefReader reader;

  // Clearing the variable first gives the default quiet mode, whatever the environment of the test
  // run.
  unsetenv("COMPRESSOR_GEOREF_VERBOSE");
  testing::internal::CaptureStderr();
  reader.CheckGeoTiff(strPath.c_str());
  std::string strListing;
  int32_t nPCS = 0, nYDirection = 0, nUnits = 0;
  // A code of 12345 is known to no catalogue and still yields result 2; its warnings must not
  // appear on stderr.
  EXPECT_EQ(reader.DescribeGeoTiff(strUnknown.c_str(), strListing, nPCS, nYDirection, nUnits), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setenv("COMPRESSOR_GEOREF_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  reader.CheckGeoTiff(strPath.c_str());
  reader.DescribeGeoTiff(strUnknown.c_str(), strListing, nPCS, nYDirection, nUnits);
  std::string strVerbose = testing::internal::GetCapturedStderr();
  // The variable is cleared before the assertion so that a failure cannot leave verbose mode on
  // for later tests.
  unsetenv("COMPRESSOR_GEOREF_VERBOSE");
  EXPECT_NE(strVerbose.find("libtiff"), std::string::npos) << strVerbose;
}
