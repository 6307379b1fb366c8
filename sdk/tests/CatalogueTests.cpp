// The geodetic data folder and the names it lists.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>

#include "CodecTestSupport.h"
#include "GdtCatalogue.h"

namespace {

// bAllCrLf turns false as soon as any line, the header included, lacks a CR before its LF.
struct CDatFile {
  std::string strHeader;
  std::vector<std::string> lines;  // without line ends
  bool bAllCrLf = true;
};

// Splits the bytes at each LF and strips one trailing CR from each line, so stored lines compare
// equal to text written without line ends. Bytes after the last LF are dropped and reported as a
// failure. An empty or unreadable file gives an empty header and no lines. For example,
// "H\r\nA,1\r\n" gives header "H", lines {"A,1"} and bAllCrLf true.
CDatFile ReadDat(const std::string& strPath) {
  CDatFile file;
  std::string strBytes = ReadFileBytes(strPath);
  size_t nStart = 0;
  bool bFirst = true;
  while (nStart < strBytes.size()) {
    size_t nEnd = strBytes.find('\n', nStart);
    if (nEnd == std::string::npos) {
      ADD_FAILURE() << strPath << ": last line not ended";
      break;
    }
    std::string strLine = strBytes.substr(nStart, nEnd - nStart);
    // A bare LF, which leaves an empty line, also counts as not CR LF.
    if (strLine.empty() || strLine.back() != '\r') file.bAllCrLf = false;
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    (bFirst ? file.strHeader : file.lines.emplace_back()) = strLine;
    // bFirst is cleared after the first line, so only that line goes to strHeader and every later
    // line is appended.
    bFirst = false;
    nStart = nEnd + 1;
  }
  return file;
}

// The text before the first comma, or the whole line when there is no comma. This is how the
// catalogue reader takes names.
std::string NameOf(const std::string& strLine) { return strLine.substr(0, strLine.find(',')); }

// Detects the folder again on each call because a test in this file changes the environment
// variable the detection reads.
std::string GdtPath() {
  CNCSJP2FileView::DetectGDTPath();
  return CNCSJP2FileView::GetGDTPath();
}

// Every name comes before the longer names that begin with it, ignoring
// case, as the dialog selects the first entry beginning with a text.
void ExpectPrefixesFirst(const std::vector<std::string>& names) {
  // Compares each name with every earlier one and reports an earlier, longer name that begins with
  // it, ignoring case. For example, {"NAD83(HARN)", "NAD83"} fails because "NAD83(HARN)" starts
  // with "nad83" and comes first.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[j].size() > names[i].size() && strncasecmp(names[j].c_str(), names[i].c_str(), names[i].size()) == 0) {
        ADD_FAILURE() << "\"" << names[j] << "\" comes before its prefix \"" << names[i] << "\"";
      }
}

}  // namespace

// Each file must have over 100 entries, CR LF endings and a header. Its expected lines must appear
// verbatim, name and fields together. Every name must be non-empty and come before the longer
// names it begins.
TEST(CodecCatalogue, FilesListNamesWithEpsgCodes) {
  struct {
    const char* szFile;
    const char* szFirst;
    std::vector<std::string> expectedLines;
  } const cases[] = {
      {"project.dat", "GEOGRAPHIC", {"UTM zone 11N,EPSG:16011,Transverse Mercator"}},
      {"datum.dat", nullptr, {"WGS 84,EPSG:4326", "NAD83,EPSG:4269", "ETRS89,EPSG:4258"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szFile);
    CDatFile file = ReadDat(GdtPath() + "/" + c.szFile);
    // The assertion ends the test here, so front() below is never taken on an empty list.
    ASSERT_GT(file.lines.size(), 100u);
    EXPECT_TRUE(file.bAllCrLf);
    EXPECT_FALSE(file.strHeader.empty());
    // datum.dat has no fixed first entry, so its szFirst is null and the check is skipped.
    if (c.szFirst) {
      EXPECT_EQ(NameOf(file.lines.front()), c.szFirst);
    }
    for (const std::string& strLine : c.expectedLines)
      EXPECT_NE(std::find(file.lines.begin(), file.lines.end(), strLine), file.lines.end()) << strLine;
    std::vector<std::string> names;
    for (const std::string& strLine : file.lines) {
      names.push_back(NameOf(strLine));
      EXPECT_FALSE(names.back().empty());
    }
    ExpectPrefixesFirst(names);
  }
  // If "WGS 84" is missing, its iterator is end() and the comparison fails. If only "WGS 84
  // (G1150)" is missing, the comparison still passes.
  std::vector<std::string> datums;
  for (const std::string& strLine : ReadDat(GdtPath() + "/datum.dat").lines) datums.push_back(NameOf(strLine));
  auto wgs84 = std::find(datums.begin(), datums.end(), "WGS 84");
  auto g1150 = std::find(datums.begin(), datums.end(), "WGS 84 (G1150)");
  EXPECT_LT(wgs84, g1150);
}

// EPSG names with commas are listed with semicolons, whole, and a name the
// list shows writes the system it names.
TEST(CodecCatalogue, NamesWithCommasSurviveTheRoundTrip) {
  // The search prefix ends with the comma after the name. The name must therefore appear whole,
  // with its commas turned to semicolons, and be followed by fields.
  CDatFile file = ReadDat(GdtPath() + "/project.dat");
  auto found = std::find_if(file.lines.begin(), file.lines.end(),
                            [](const std::string& s) { return s.rfind("WISCRS Kenosha; Milwaukee; Ozaukee and Racine Counties (m),", 0) == 0; });
  ASSERT_NE(found, file.lines.end());
  std::string strName = NameOf(*found);
  EXPECT_EQ(strName, "WISCRS Kenosha; Milwaukee; Ozaukee and Racine Counties (m)");

  // A tile written with the listed name must be identified by GDAL as EPSG 7554. Looking up 7554
  // must then give back that same name.
  CScratchFolder folder;
  CJp2TileSpec fixture;
  fixture.m_strProjection = strName;
  fixture.m_strDatum = "NAD83(2011)";
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("wis.jp2"), fixture));
  GDALDatasetUniquePtr pDataset = OpenWithGdal(folder.Path("wis.jp2"));
  ASSERT_TRUE(pDataset && pDataset->GetSpatialRef());
  EXPECT_STREQ(pDataset->GetSpatialRef()->GetAuthorityCode(nullptr), "7554");
  std::string strProjection, strDatum;
  ASSERT_NCS_OK(CNCSJP2FileView::GetProjectionAndDatum(7554, strProjection, strDatum));
  EXPECT_EQ(strProjection, strName);
}

// Each projected code splits into a catalogue projection and datum. Geographic codes give
// "GEOGRAPHIC" as their projection.
TEST(CodecCatalogue, ProjectionAndDatumOfEpsgCodes) {
  struct {
    int nCode;
    const char* szProjection;
    const char* szDatum;
  } const cases[] = {
      {32611, "UTM zone 11N", "WGS 84"},
      {26911, "UTM zone 11N", "NAD83"},
      {25832, "UTM zone 32N", "ETRS89"},
      {4326, "GEOGRAPHIC", "WGS 84"},
      {4269, "GEOGRAPHIC", "NAD83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nCode);
    std::string strProjection, strDatum;
    ASSERT_NCS_OK(CNCSJP2FileView::GetProjectionAndDatum(c.nCode, strProjection, strDatum));
    EXPECT_EQ(strProjection, c.szProjection);
    EXPECT_EQ(strDatum, c.szDatum);
  }
  // Zero, a negative code, an out-of-range code and a vertical system all fail with
  // NCS_UNKNOWN_CRS, and the message must contain the code.
  for (int nCode : {0, -5, 99999, 5773 /* a vertical system */}) {
    SCOPED_TRACE(nCode);
    std::string strProjection = "kept", strDatum = "kept";
    CNCSError error = CNCSJP2FileView::GetProjectionAndDatum(nCode, strProjection, strDatum);
    EXPECT_EQ(error.GetErrorNumber(), NCS_UNKNOWN_CRS);
    EXPECT_NE(error.GetErrorMessage().find(std::to_string(nCode)), std::string::npos) << error.GetErrorMessage();
  }
}

TEST(CodecCatalogue, DataFolderFromTheEnvironmentOrBesideTheProgram) {
  // The caller's value is saved so it can be put back at the end for the tests that follow.
  const char* szSaved = std::getenv("COMPRESSOR_GDT_PATH");
  std::string strSaved = szSaved ? szSaved : "";

  // Trailing slashes, even doubled ones, are removed from the value.
  setenv("COMPRESSOR_GDT_PATH", "/some/where/gdt//", 1);
  CNCSJP2FileView::DetectGDTPath();
  EXPECT_STREQ(CNCSJP2FileView::GetGDTPath(), "/some/where/gdt");

  unsetenv("COMPRESSOR_GDT_PATH");
  CNCSJP2FileView::DetectGDTPath();
  // Without the variable, the folder is "gdt" beside the running executable, found through
  // /proc/self/exe.
  std::string strExe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(CNCSJP2FileView::GetGDTPath(), strExe.substr(0, strExe.rfind('/')) + "/gdt");

  // Runs detection again so that GetGDTPath matches the environment as it was before this test.
  if (szSaved) setenv("COMPRESSOR_GDT_PATH", strSaved.c_str(), 1);
  CNCSJP2FileView::DetectGDTPath();
}

// Each catalogue pair written by the codec layer must come out as the EPSG
// system it stands for, whatever the method: GDAL reads the file and finds
// that very code.
TEST(CodecCatalogue, WrittenFilesAreIdentifiedAsTheEntrysEpsgCode) {
  // Codes covering each group of projection methods the catalogue must map, plus geographic
  // systems.
  const int anCodes[] = {
      // transverse Mercator
      32632, 32733, 25833, 27700, 2193, 28355, 31467, 3006, 26917, 2263,
      // Lambert conformal conic
      2154, 3034, 31370, 3347, 2062, 32118,
      // Lambert azimuthal equal area
      3035, 3573, 6931,
      // stereographic (oblique and polar)
      28992, 3413, 3031, 31600,
      // Albers equal area
      5070, 3577, 3005,
      // oblique Mercator, Mercator, Cassini
      2056, 3395, 3068,
      // geographic
      4326, 4258, 4269, 4283, 4167, 4612, 4150,
  };
  CScratchFolder folder;
  for (int nCode : anCodes) {
    SCOPED_TRACE(nCode);
    CJp2TileSpec fixture;
    // The fixture takes the catalogue names and the EPSG system's units for the code, so the names
    // and units decide the code GDAL finds. The origin is set away from zero.
    ASSERT_NCS_OK(CNCSJP2FileView::GetProjectionAndDatum(nCode, fixture.m_strProjection, fixture.m_strDatum));
    OGRSpatialReference epsg;
    ASSERT_EQ(epsg.importFromEPSG(nCode), OGRERR_NONE);
    fixture.m_nUnits = UnitsCodeOf(&epsg);
    fixture.m_dOriginX = 1000.5;
    fixture.m_dOriginY = 2000.25;
    const std::string strPath = folder.Path(std::to_string(nCode) + ".jp2");
    ASSERT_NCS_OK(WriteJp2Tile(strPath, fixture));
    GDALDatasetUniquePtr pDataset = OpenWithGdal(strPath);
    ASSERT_TRUE(pDataset && pDataset->GetSpatialRef());
    OGRSpatialReference written(*pDataset->GetSpatialRef());
    const char* szCode = written.GetAuthorityCode(nullptr);
    // When GDAL reports no authority code directly, AutoIdentifyEPSG may derive one from the
    // definition.
    if (!szCode && written.AutoIdentifyEPSG() == OGRERR_NONE) szCode = written.GetAuthorityCode(nullptr);
    ASSERT_NE(szCode, nullptr) << fixture.m_strProjection << " / " << fixture.m_strDatum;
    EXPECT_EQ(std::atoi(szCode), nCode) << fixture.m_strProjection << " / " << fixture.m_strDatum;
  }
}
