/*
 * Tests how CGeorefLists is filled from the project.dat and datum.dat catalogues, the fixed units
 * and Y direction lists and their defaults, CGeorefList's selection rules, and SelectEpsg against
 * the codec layer's catalogue. Catalogues are written into scratch folders, and cases that need
 * the codec layer's folder skip when it is absent.
 */
#include "GeorefLists.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "GeorefTestSupport.h"
#include "NCSFile.h"

using georeftest::CScratchDir;
using georeftest::WriteBytes;

namespace {

// Collects every entry's text in list order, so whole lists can be compared at once.
std::vector<std::string> Texts(const CGeorefList& list) {
  std::vector<std::string> texts;
  for (int n = 0; n < list.GetCount(); ++n) texts.push_back(list.GetItem(n).strText);
  return texts;
}

std::vector<long> Data(const CGeorefList& list) {
  std::vector<long> data;
  for (int n = 0; n < list.GetCount(); ++n) data.push_back(list.GetItem(n).nData);
  return data;
}

}  // namespace

TEST(GeorefListsFill, CatalogueLinesBecomeEntries) {
  struct Case {
    const char* szWhat;
    std::string strProjectDat;
    std::vector<std::string> expected;
  };
  // In every case "RAW" comes first and the header line is dropped; an entry is the text before
  // the first comma, trimmed. A blank CR LF line gives an empty entry, while a blank LF line is
  // skipped.
  const Case cases[] = {
      {"CR LF lines", "name,a,b\r\nAlpha,1,2\r\nBeta,3\r\nGamma\r\n", {"RAW", "Alpha", "Beta", "Gamma"}},
      {"LF lines", "name,a,b\nAlpha,1,2\nBeta,3\nGamma\n", {"RAW", "Alpha", "Beta", "Gamma"}},
      // Whoever wrote the file left off the last line end: the name is still listed.
      {"last line without a line end", "name\r\nAlpha\r\nBeta\r\nGamma", {"RAW", "Alpha", "Beta", "Gamma"}},
      {"name trimmed before the first comma", "name\r\n  Lambert Conformal ,x,y\r\n", {"RAW", "Lambert Conformal"}},
      {"no comma: the whole line trimmed", "name\r\n\t Whole line \r\n", {"RAW", "Whole line"}},
      {"blank CR LF line lists an empty entry", "name\r\nAlpha\r\n\r\nBeta\r\n", {"RAW", "Alpha", "", "Beta"}},
      {"blank LF line is skipped", "name\nAlpha\n\nBeta\n", {"RAW", "Alpha", "Beta"}},
      {"header only", "name,a,b\r\n", {"RAW"}},
      {"header only, no line end", "name,a,b", {"RAW"}},
      {"empty file", "", {"RAW"}},
  };
  for (const Case& c : cases) {
    CScratchDir dir;
    WriteBytes(dir / "project.dat", c.strProjectDat);
    // The datum file stays the same in every case, showing that each catalogue is read on its own.
    WriteBytes(dir / "datum.dat", "name\r\nWGS 84,x\r\n");
    CGeorefLists lists;
    lists.FillFrom(dir.Path().string());
    EXPECT_EQ(Texts(lists.m_projection), c.expected) << c.szWhat;
    EXPECT_EQ(Texts(lists.m_datum), (std::vector<std::string>{"RAW", "WGS 84"})) << c.szWhat;
  }
}

TEST(GeorefListsFill, MissingCataloguesLeaveOnlyRaw) {
  CScratchDir dir;
  WriteBytes(dir / "datum.dat", "name\nWGS 84\n");
  CGeorefLists lists;
  lists.FillFrom(dir.Path().string());  // no project.dat: the datum list is still read
  EXPECT_EQ(Texts(lists.m_projection), std::vector<std::string>{"RAW"});
  EXPECT_EQ(Texts(lists.m_datum), (std::vector<std::string>{"RAW", "WGS 84"}));

  // An empty folder path finds neither catalogue, and the lists that are left hold only "RAW".
  lists.FillFrom("");
  EXPECT_EQ(Texts(lists.m_projection), std::vector<std::string>{"RAW"});
  EXPECT_EQ(Texts(lists.m_datum), std::vector<std::string>{"RAW"});
}

TEST(GeorefListsFill, UnitsAndDirectionCarryTheirCodesAndDefaultsAreSelected) {
  CScratchDir dir;
  WriteBytes(dir / "project.dat", "name\nGEOGRAPHIC\nUTM zone 11N\n");
  CGeorefLists lists;
  lists.FillFrom(dir.Path().string());
  // The second fill must replace the entries rather than add to them.
  lists.FillFrom(dir.Path().string());  // filling again does not list anything twice

  EXPECT_EQ(Texts(lists.m_projection), (std::vector<std::string>{"RAW", "GEOGRAPHIC", "UTM zone 11N"}));
  EXPECT_EQ(Texts(lists.m_units), (std::vector<std::string>{"Meters", "Degrees", "Feet", "Other units"}));
  // Units carry codes 1 to 4 in list order, and the Y direction carries -1 and then 1.
  EXPECT_EQ(Data(lists.m_units), (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(Data(lists.m_directionY), (std::vector<long>{-1, 1}));
  EXPECT_EQ(lists.m_projection.GetText(), "RAW");
  EXPECT_EQ(lists.m_datum.GetText(), "RAW");
  EXPECT_EQ(lists.m_units.GetSelectedData(), 1);
  EXPECT_EQ(lists.m_directionY.GetSelectedData(), -1);

  // Picking other entries, then the defaults again.
  lists.m_projection.SelectString("utm");
  lists.m_units.SelectData(3);
  lists.m_directionY.SelectData(1);
  lists.SetDefaults();
  EXPECT_EQ(lists.m_projection.GetText(), "RAW");
  EXPECT_EQ(lists.m_units.GetSelectedData(), 1);
  EXPECT_EQ(lists.m_directionY.GetSelectedData(), -1);
}

TEST(GeorefListsFill, ReadsTheCodecLayersCatalogueFolder) {
  CScratchDir dir;
  WriteBytes(dir / "project.dat", "name\nUTM zone 11N\n");
  WriteBytes(dir / "datum.dat", "name\nWGS 84\n");
  const char* szOld = getenv("COMPRESSOR_GDT_PATH");
  std::string strOld = szOld ? szOld : "";
  // The variable points the codec layer at the scratch folder; strFound is read before the old
  // value is restored.
  setenv("COMPRESSOR_GDT_PATH", dir.Path().c_str(), 1);
  CGeorefLists lists;
  lists.Fill();
  const std::string strFound = CNCSJP2FileView::GetGDTPath();
  if (szOld)
    setenv("COMPRESSOR_GDT_PATH", strOld.c_str(), 1);
  else
    unsetenv("COMPRESSOR_GDT_PATH");
  // The folder is detected again after the restore, so the codec layer does not keep the scratch
  // path for later tests.
  CNCSJP2FileView::DetectGDTPath();
  if (strFound.empty()) GTEST_SKIP() << "the codec layer does not locate its catalogue folder yet";

  EXPECT_EQ(Texts(lists.m_projection), (std::vector<std::string>{"RAW", "UTM zone 11N"}));
  EXPECT_EQ(Texts(lists.m_datum), (std::vector<std::string>{"RAW", "WGS 84"}));
}

TEST(GeorefList, SelectionRules) {
  CGeorefList list;
  list.SetItemData(list.AddString("UTM zone 11N"), 11);
  list.SetItemData(list.AddString("utm zone 12N"), 12);
  list.SetItemData(list.AddString("GEOGRAPHIC"), 0);
  EXPECT_EQ(list.GetCurSel(), -1);
  EXPECT_EQ(list.GetText(), "");
  EXPECT_EQ(list.GetSelectedData(), -1);

  // The first item that begins with the text, in any case.
  EXPECT_EQ(list.SelectString("UTM ZONE 1"), 0);
  EXPECT_EQ(list.SelectString("utm zone 12"), 1);
  EXPECT_EQ(list.SelectString("geo"), 2);
  EXPECT_EQ(list.GetText(), "GEOGRAPHIC");
  // No match: the selection stays.
  EXPECT_EQ(list.SelectString("GEOGRAPHIC WGS"), -1);
  EXPECT_EQ(list.SelectData(99), -1);
  EXPECT_EQ(list.GetCurSel(), 2);
  EXPECT_EQ(list.SelectData(12), 1);
  EXPECT_EQ(list.GetSelectedData(), 12);
}

// A coordinate system's code selects the entries listed with its codes,
// never a longer name that merely begins the same (deprecated systems
// included); a code without entries changes nothing.
TEST(GeorefLists, EpsgCodesSelectTheirOwnEntries) {
  CGeorefLists lists;
  lists.Fill();
  if (lists.m_projection.GetCount() < 2) GTEST_SKIP() << "no catalogue folder found for this run";
  const struct {
    int nCode;
    const char* szProjection;
    const char* szDatum;
  } cases[] = {
      {3073, "Maine CS2000 Central zone", "NAD83"},
      {3076, "Maine CS2000 Central zone", "NAD83(HARN)"},
      {24571, "Rectified Skew Orthomorphic Malaya Grid", "Kertau 1968"},
      {26193, "Sahara", "Merchich"},
      {22832, "UTM zone 32N", "Douala"},
      {26432, "UTM zone 32S", "Mhast"},
      {3035, "Europe Equal Area 2001", "ETRS89"},
      {4326, "GEOGRAPHIC", "WGS 84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nCode);
    // Each case works on a copy, so every SelectEpsg starts from the same selections and a later
    // case cannot pass because of an earlier one.
    CGeorefLists chosen = lists;
    ASSERT_TRUE(chosen.SelectEpsg(c.nCode));
    EXPECT_EQ(chosen.m_projection.GetText(), c.szProjection);
    EXPECT_EQ(chosen.m_datum.GetText(), c.szDatum);
  }
  CGeorefLists unchanged = lists;
  EXPECT_FALSE(unchanged.SelectEpsg(5773));  // a vertical system
  EXPECT_EQ(unchanged.m_projection.GetCurSel(), lists.m_projection.GetCurSel());
  EXPECT_EQ(unchanged.m_datum.GetCurSel(), lists.m_datum.GetCurSel());
}
