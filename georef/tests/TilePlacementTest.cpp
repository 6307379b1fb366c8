// Tiles that carry their own georeferencing are checked against the place
// their cell gives them in the mosaic the first such tile places.
#include <gtest/gtest.h>

#include "GeorefFromTiles.h"
#include "GeorefTestSupport.h"
#include "TileGrid.h"
#include "WorldFileFixtures.h"

using georeftest::CScratchDir;

namespace {

// A 20 x 10 tile of 2 map units per pixel whose outer top-left corner is
// (dLeft, dTop), with its world file.
std::string Tile(const CScratchDir& dir, const std::string& strName, double dLeft, double dTop,
                 uint32_t nWidth = 20, double dPixel = 2.0) {
  const std::string strPath = dir / strName;
  std::string strError;
  EXPECT_TRUE(testsupport::WriteWorldFileTile(strPath, nWidth, 10,
                                              testsupport::WorldFileForCorner(dLeft, dTop, dPixel, -dPixel), ".pgw",
                                              &strError))
      << strError;
  return strPath;
}

CTileGrid Grid(const std::vector<std::vector<std::string>>& rows) {
  CTileGrid grid;
  grid.Resize(rows.size(), rows.front().size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows[i].size(); ++j) grid[i][j] = rows[i][j];
  return grid;
}

}  // namespace

TEST(CheckTilePlacement, NamesTilesOutOfPlaceOrOfAnotherSize) {
  CScratchDir dir;
  // Row 0: (1000, 500) and (1040, 500); row 1 lies 20 map units lower.
  const std::string a = Tile(dir, "a.png", 1000, 500), b = Tile(dir, "b.png", 1040, 500);
  const std::string c = Tile(dir, "c.png", 1000, 480), d = Tile(dir, "d.png", 1040, 480);
  const std::string nudged = Tile(dir, "nudged.png", 1040.8, 480);   // less than half a pixel off
  const std::string shifted = Tile(dir, "shifted.png", 1041.5, 480);  // more than half a pixel off
  const std::string wide = Tile(dir, "wide.png", 1040, 480, 21);
  const std::string coarse = Tile(dir, "coarse.png", 1040, 480, 20, 2.5);
  const struct {
    const char* szWhat;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> expected;  // a text each warning holds, in order
  } cases[] = {
      {"in place", {{a, b}, {c, d}}, {}},
      {"an empty first cell and a repeated file", {{"", b}, {c, c}}, {}},
      {"less than half a pixel", {{a, b}, {c, nudged}}, {}},
      {"swapped", {{a, b}, {d, c}},
       {"d.png (row 2, column 1) lies at 1040 480, but its cell puts it at 1000 480", "c.png (row 2, column 2)"}},
      {"rows swapped", {{c, d}, {a, b}}, {"a.png (row 2, column 1)", "b.png (row 2, column 2)"}},
      {"more than half a pixel", {{a, b}, {c, shifted}}, {"shifted.png (row 2, column 2) lies at 1041.5 480"}},
      {"another pixel size", {{a, b}, {c, wide}}, {"wide.png (row 2, column 2) has 21 x 10 pixels"}},
      {"another cell size", {{a, b}, {c, coarse}}, {"coarse.png (row 2, column 2) has 20 x 10 pixels of 2.5 -2.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CGeoRefReader reader;
    const std::vector<std::string> warnings = CheckTilePlacement(Grid(c.rows), reader);
    ASSERT_EQ(warnings.size(), c.expected.size()) << (warnings.empty() ? "" : warnings.front());
    for (size_t n = 0; n < warnings.size(); ++n)
      EXPECT_NE(warnings[n].find(c.expected[n]), std::string::npos) << warnings[n];
  }
}
