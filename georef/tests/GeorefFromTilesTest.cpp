/*
 * Tests the three tile-based georeferencing entry points: TakeGeorefFromTiles fills a mosaic's
 * origin and extents, TakeProjectionFromTiles selects projection, datum, units and Y direction in
 * CGeorefLists, and GeorefButtonFlags scores a grid. Every source (GeoTIFF, .pgw world file, and
 * ECW/JP2 header through the codec layer) describes the same 1000 × 800 tile of 0.5-unit pixels,
 * so each source must give the same mosaic. Grids are CTileGrid rows of paths; empty paths and
 * unusable files are passed over in row-by-row order until a tile decides. Lists come from a small
 * catalogue that MakeLists writes, and codec cases skip when that layer cannot write or name
 * things.
 */
#include "GeorefFromTiles.h"

#include <geovalues.h>
#include <gtest/gtest.h>

#include "GeoTiffFixtures.h"
#include "GeorefTestSupport.h"
#include "Jp2Fixtures.h"
#include "NCSFile.h"
#include "WorldFileFixtures.h"

using georeftest::CScratchDir;
using georeftest::WriteBytes;

namespace {

// The mosaic tile of every source below: 1000 x 800 pixels of 0.5 map
// units, north up, outer top-left corner (2000, 7000).
constexpr uint32_t kWidth = 1000;
// At 0.5 units per pixel, one tile spans 500 × 400 map units; the expected origins and extents
// below are multiples of these.
constexpr uint32_t kHeight = 800;

// By default the GeoTIFF tile is north up with its top-left corner at (2000, 7000).
std::string MakeGeoTiffTile(const CScratchDir& dir, const std::string& strName,
                            testsupport::CGeoTiffSpec fixture = testsupport::NorthUpGeoTiff(kWidth, kHeight, 2000, 7000,
                                                                                         0.5)) {
  std::string strPath = dir / strName;
  std::string strError;
  EXPECT_TRUE(testsupport::WriteGeoTiff(strPath, fixture, &strError)) << strError;
  return strPath;
}

// The default negative pixel height means north up; a value of 0 gives a world file with no Y
// extent. The values go into a ".pgw" file beside the image.
std::string MakeWorldFileTile(const CScratchDir& dir, const std::string& strName, double dPixelHeight = -0.5) {
  std::string strPath = dir / strName;
  std::string strError;
  EXPECT_TRUE(testsupport::WriteWorldFileTile(strPath, kWidth, kHeight,
                                              testsupport::WorldFileForCorner(2000, 7000, 0.5, dPixelHeight), ".pgw",
                                              &strError))
      << strError;
  return strPath;
}

// An .ecw-named tile through the codec layer; "" when the layer cannot write one yet.
std::string MakeCodecTile(const CScratchDir& dir, const std::string& strName, const CJp2TileSpec& fixture) {
  std::string strPath = dir / strName;
  // An empty path signals failure so callers can skip; the file may still exist.
  return WriteJp2Tile(strPath, fixture).Success() ? strPath : std::string();
}

// The same placement as the other sources, with feet (expected to select units 3) and names that
// MakeLists' default catalogue contains.
CJp2TileSpec CodecTileSpec() {
  CJp2TileSpec fixture;
  fixture.m_nWidth = kWidth;
  fixture.m_nHeight = kHeight;
  fixture.m_dOriginX = 2000;
  fixture.m_dOriginY = 7000;
  fixture.m_dCellIncrementX = 0.5;
  fixture.m_dCellIncrementY = -0.5;
  fixture.m_strProjection = "UTM zone 32N";
  fixture.m_strDatum = "WGS 84";
  fixture.m_nUnits = ECW_CELL_UNITS_FEET;
  fixture.m_nCompressionRate = 20;
  return fixture;
}

// Lists over a small catalogue of our own.
CGeorefLists MakeLists(const std::vector<std::string>& projections = {"GEOGRAPHIC", "UTM zone 11N", "UTM zone 32N"},
                       const std::vector<std::string>& datums = {"NAD83", "WGS 84"}) {
  // FillFrom reads both catalogue files here while dir is still in scope, so the returned lists do
  // not depend on those files afterwards.
  CScratchDir dir;
  // Each catalogue is a header line and then one "name,code" line per entry, ending in CR LF.
  std::string strProject = "name,code\r\n";
  for (const std::string& str : projections) strProject += str + ",x\r\n";
  std::string strDatum = "name,code\r\n";
  for (const std::string& str : datums) strDatum += str + ",x\r\n";
  WriteBytes(dir / "project.dat", strProject);
  WriteBytes(dir / "datum.dat", strDatum);
  CGeorefLists lists;
  lists.FillFrom(dir.Path().string());
  return lists;
}

// Every cell starts as an empty path, which the functions pass over.
CTileGrid Grid(size_t nRows, size_t nCells) { return CTileGrid(nRows, CTileRow(nCells)); }

}  // namespace

namespace {

// The tile first in a 2 x 3 grid, and alone at row 1, cell 2: the mosaic's
// origin moves back by the tile's row and cell, the extents cover the grid.
void ExpectSameMosaicFrom(const std::string& strTile, ETileGeorefSource source) {
  struct Place {
    size_t nRow, nCell;
    double dOriginX, dOriginY;
  };
  // At row 1, cell 2 the origin moves back two tile widths and up one tile height: X = 2000 - 2 ×
  // 500 = 1000 and Y = 7000 + 400 = 7400.
  const Place places[] = {{0, 0, 2000, 7000}, {1, 2, 2000 - 2 * 500, 7000 + 400}};
  for (const Place& place : places) {
    CTileGrid grid = Grid(2, 3);
    grid[place.nRow][place.nCell] = strTile;
    CGeorefLists lists = MakeLists();
    // The direction is preset to 1 so the test can show that a north-up tile sets it back to -1.
    lists.m_directionY.SelectData(1);
    // Arbitrary starting values that no tile produces, so any field left unwritten would show.
    CMosaicGeorefFields fields{1, 2, 3, 4};
    CGeoRefReader reader;

    CTileGeorefResult result = TakeGeorefFromTiles(grid, reader, fields, lists);
    SCOPED_TRACE(strTile + " at row " + std::to_string(place.nRow));
    ASSERT_TRUE(result.m_bFound);
    EXPECT_EQ(result.m_source, source);
    EXPECT_EQ(result.m_nRow, place.nRow);
    EXPECT_EQ(result.m_nCell, place.nCell);
    EXPECT_EQ(result.m_strPath, strTile);
    EXPECT_DOUBLE_EQ(fields.m_dOriginX, place.dOriginX);
    EXPECT_DOUBLE_EQ(fields.m_dOriginY, place.dOriginY);
    // Extents cover the whole grid: 3 cells × 500 = 1500 and 2 rows × 400 = 800, whichever cell
    // holds the tile.
    EXPECT_DOUBLE_EQ(fields.m_dExtentX, 1500);
    EXPECT_DOUBLE_EQ(fields.m_dExtentY, 800);
    EXPECT_EQ(lists.m_directionY.GetSelectedData(), -1);
  }
}

}  // namespace

TEST(TakeGeorefFromTiles, GeoTiffAndWorldFileTilesGiveTheSameMosaic) {
  CScratchDir dir;
  ExpectSameMosaicFrom(MakeGeoTiffTile(dir, "tile.tif"), ETileGeorefSource::GeoTiff);
  ExpectSameMosaicFrom(MakeWorldFileTile(dir, "tile.png"), ETileGeorefSource::WorldFile);
}

TEST(TakeGeorefFromTiles, CodecTileHeaderGivesTheSameMosaic) {
  CScratchDir dir;
  std::string strTile = MakeCodecTile(dir, "tile.ecw", CodecTileSpec());
  if (strTile.empty()) GTEST_SKIP() << "the codec layer cannot write tiles yet";
  ExpectSameMosaicFrom(strTile, ETileGeorefSource::EcwJp2Header);
}

TEST(TakeGeorefFromTiles, PassesOverTilesWithoutGeoreferencing) {
  CScratchDir dir;
  testsupport::CGeoTiffSpec plain;
  plain.m_bGeoKeys = false;
  WriteBytes(dir / "empty.pgw", "");
  testsupport::CWorldFileValues unused;
  // The world values are written under ".unused", so the empty .pgw written just before stays the
  // tile's only world file.
  ASSERT_TRUE(testsupport::WriteWorldFileTile(dir / "empty.png", 4, 4, unused, ".unused"));

  CTileGrid grid = Grid(2, 3);
  grid[0][0] = MakeGeoTiffTile(dir, "plain.tif", plain);
  grid[0][1] = dir / "missing.ecw";
  grid[0][2] = dir / "empty.png";  // its world file is empty: nothing to take
  CGeorefLists lists = MakeLists();
  CMosaicGeorefFields fields{1, 2, 3, 4};
  CGeoRefReader reader;

  CTileGeorefResult result = TakeGeorefFromTiles(grid, reader, fields, lists);
  // With no georeferenced tile the preset fields stay unchanged, and the direction keeps its
  // default of -1.
  EXPECT_FALSE(result.m_bFound);
  EXPECT_EQ(fields.m_dOriginX, 1);
  EXPECT_EQ(fields.m_dOriginY, 2);
  EXPECT_EQ(fields.m_dExtentX, 3);
  EXPECT_EQ(fields.m_dExtentY, 4);
  EXPECT_EQ(lists.m_directionY.GetSelectedData(), -1);

  // A tile whose extents overflow places nothing.
  grid[1][0] = MakeGeoTiffTile(dir, "overflow.tif", testsupport::NorthUpGeoTiff(kWidth, kHeight, 2000, 7000, 1e308));
  EXPECT_FALSE(TakeGeorefFromTiles(grid, reader, fields, lists).m_bFound);

  // A later tile that carries georeferencing decides.
  grid[1][0] = MakeGeoTiffTile(dir, "later.tif");
  result = TakeGeorefFromTiles(grid, reader, fields, lists);
  ASSERT_TRUE(result.m_bFound);
  EXPECT_EQ(result.m_nRow, 1u);
  EXPECT_DOUBLE_EQ(fields.m_dOriginX, 2000);
  EXPECT_DOUBLE_EQ(fields.m_dOriginY, 7000 + 400);
}

TEST(TakeGeorefFromTiles, YDirectionFollowsTheTile) {
  CScratchDir dir;
  testsupport::CGeoTiffSpec grows = testsupport::NorthUpGeoTiff(kWidth, kHeight, 2000, 7000, 0.5);
  // A negative Y scale in the GeoTIFF means map Y grows downward, so direction 1 is expected; the
  // Y extent stays positive at 800.
  grows.m_pixelScale = std::array<double, 2>{0.5, -0.5};
  struct Case {
    const char* szWhat;
    std::string strPath;
    long nDirection;
    double dExtentY;
  };
  const Case cases[] = {
      {"GeoTIFF, map Y grows downward", MakeGeoTiffTile(dir, "grows.tif", grows), 1, 2 * 400},
      {"world file without a Y extent", MakeWorldFileTile(dir, "flat.png", 0.0), -1, 0},
  };
  for (const Case& c : cases) {
    CTileGrid grid = Grid(2, 1);
    grid[0][0] = c.strPath;
    CGeorefLists lists = MakeLists();
    // The preset is the opposite of each expected direction, so the change shows in both cases.
    lists.m_directionY.SelectData(c.nDirection == 1 ? -1 : 1);
    CMosaicGeorefFields fields;
    CGeoRefReader reader;
    ASSERT_TRUE(TakeGeorefFromTiles(grid, reader, fields, lists).m_bFound) << c.szWhat;
    EXPECT_EQ(lists.m_directionY.GetSelectedData(), c.nDirection) << c.szWhat;
    EXPECT_DOUBLE_EQ(fields.m_dExtentY, c.dExtentY) << c.szWhat;
  }
}

TEST(TakeProjectionFromTiles, UserDefinedGeoTiffSelectsUnitsAndDirectionAndAsksForTheListing) {
  CScratchDir dir;
  testsupport::CGeoTiffSpec feet = testsupport::NorthUpGeoTiff(10, 10, 2000, 7000, 0.5, KvUserDefined);
  feet.m_nLinearUnits = Linear_Foot;
  CTileGrid grid = Grid(1, 3);
  // The world file comes first in the grid, but it carries no coordinate system, so the GeoTIFF at
  // cell 1 decides.
  grid[0][0] = MakeWorldFileTile(dir, "worldfile.png");  // no coordinate system: passed over
  grid[0][1] = MakeGeoTiffTile(dir, "feet.tif", feet);

  CGeorefLists lists = MakeLists();
  lists.m_projection.SelectString("GEOGRAPHIC");
  lists.m_datum.SelectString("NAD83");
  lists.m_directionY.SelectData(1);
  CGeoRefReader reader;
  CProjectionFromTileResult result = TakeProjectionFromTiles(grid, reader, lists);

  ASSERT_TRUE(result.m_bFound);
  EXPECT_EQ(result.m_nCell, 1u);
  EXPECT_EQ(result.m_source, ETileGeorefSource::GeoTiff);
  // A user-defined system has no catalogue name: the result asks for the key listing to be shown,
  // and the preselected projection and datum stay as they were.
  EXPECT_EQ(result.m_nPCSCode, 32767);
  EXPECT_TRUE(result.m_bShowKeyListing);
  EXPECT_NE(result.m_strKeyListing.find("Geotiff_Information:\r\n"), std::string::npos);
  EXPECT_EQ(lists.m_units.GetSelectedData(), 3);
  EXPECT_EQ(lists.m_directionY.GetSelectedData(), -1);
  EXPECT_EQ(lists.m_projection.GetText(), "GEOGRAPHIC");
  EXPECT_EQ(lists.m_datum.GetText(), "NAD83");
}

TEST(TakeProjectionFromTiles, NamedGeoTiffSelectsProjectionAndDatum) {
  std::string strProjection, strDatum;
  // The expected names come from the codec layer itself and are then put into the lists, so the
  // test does not depend on its naming.
  if (!CNCSJP2FileView::GetProjectionAndDatum(32611, strProjection, strDatum).Success())
    GTEST_SKIP() << "the codec layer cannot name EPSG:32611 yet";
  CScratchDir dir;
  CTileGrid grid = Grid(1, 1);
  grid[0][0] = MakeGeoTiffTile(dir, "utm.tif", testsupport::NorthUpGeoTiff(10, 10, 2000, 7000, 0.5));
  CGeorefLists lists = MakeLists({"GEOGRAPHIC", strProjection}, {"NAD83", strDatum});
  CGeoRefReader reader;
  CProjectionFromTileResult result = TakeProjectionFromTiles(grid, reader, lists);

  ASSERT_TRUE(result.m_bFound);
  EXPECT_FALSE(result.m_bShowKeyListing);
  EXPECT_EQ(lists.m_projection.GetText(), strProjection);
  EXPECT_EQ(lists.m_datum.GetText(), strDatum);
  EXPECT_EQ(lists.m_units.GetSelectedData(), 1);

  // The codec layer's own catalogue lists the names it gives.
  CGeorefLists catalogue;
  catalogue.Fill();
  if (catalogue.m_projection.GetCount() < 2) GTEST_SKIP() << "no catalogue folder found for this run";
  result = TakeProjectionFromTiles(grid, reader, catalogue);
  EXPECT_FALSE(result.m_bShowKeyListing);
  EXPECT_EQ(catalogue.m_projection.GetText(), strProjection);
  EXPECT_EQ(catalogue.m_datum.GetText(), strDatum);
}

TEST(TakeProjectionFromTiles, CodecTileHeaderSelectsEverything) {
  CScratchDir dir;
  CJp2TileSpec fixture = CodecTileSpec();
  fixture.m_nWidth = fixture.m_nHeight = 16;
  // A positive Y increment means map Y grows downward, so direction 1 is expected from the header.
  fixture.m_dCellIncrementY = 0.5;  // map Y grows downward
  std::string strTile = MakeCodecTile(dir, "tile.jp2", fixture);
  if (strTile.empty()) GTEST_SKIP() << "the codec layer cannot write tiles yet";
  CTileGrid grid = Grid(1, 2);
  grid[0][1] = strTile;
  CGeorefLists lists = MakeLists();
  CGeoRefReader reader;
  CProjectionFromTileResult result = TakeProjectionFromTiles(grid, reader, lists);

  ASSERT_TRUE(result.m_bFound);
  EXPECT_EQ(result.m_source, ETileGeorefSource::EcwJp2Header);
  EXPECT_FALSE(result.m_bShowKeyListing);
  EXPECT_EQ(lists.m_projection.GetText(), "UTM zone 32N");
  EXPECT_EQ(lists.m_datum.GetText(), "WGS 84");
  EXPECT_EQ(lists.m_units.GetSelectedData(), 3);
  EXPECT_EQ(lists.m_directionY.GetSelectedData(), 1);
}

TEST(TakeProjectionFromTiles, WorldFilesAndTiffsWithoutModelTypeNameNothing) {
  CScratchDir dir;
  testsupport::CGeoTiffSpec noModel;
  noModel.m_tiePoint = std::array<double, 2>{2000, 7000};
  noModel.m_pixelScale = std::array<double, 2>{0.5, 0.5};
  CTileGrid grid = Grid(1, 2);
  grid[0][0] = MakeWorldFileTile(dir, "worldfile.png");
  grid[0][1] = MakeGeoTiffTile(dir, "nomodel.tif", noModel);
  CGeorefLists lists = MakeLists();
  // Units are preset to 4; the final check shows that neither source changes them and the
  // projection keeps its default of "RAW".
  lists.m_units.SelectData(4);
  CGeoRefReader reader;
  CProjectionFromTileResult result = TakeProjectionFromTiles(grid, reader, lists);

  EXPECT_FALSE(result.m_bFound);
  EXPECT_FALSE(result.m_bShowKeyListing);
  EXPECT_EQ(lists.m_units.GetSelectedData(), 4);
  EXPECT_EQ(lists.m_projection.GetText(), "RAW");
}

// The expected flags are 0 when no cell is recognised, 1 for a world file or a GeoTIFF without a
// model type, 2 for one without a tie point, and 3 for a georeferenced GeoTIFF or a .JP2 name,
// even one that does not exist. The scan goes row by row and stops at the first recognised cell,
// which is why a later north-up tile does not raise the result.
TEST(GeorefButtonFlagsTest, FirstRecognisedCellDecides) {
  CScratchDir dir;
  testsupport::CGeoTiffSpec noModel;
  noModel.m_tiePoint = std::array<double, 2>{2000, 7000};
  noModel.m_pixelScale = std::array<double, 2>{0.5, 0.5};
  testsupport::CGeoTiffSpec noTie = testsupport::NorthUpGeoTiff(10, 10, 0, 0, 1);
  noTie.m_tiePoint.reset();
  testsupport::CWorldFileValues values;
  ASSERT_TRUE(testsupport::WriteWorldFileTile(dir / "plain.png", 4, 4, values, ".unused"));
  const std::string strPlain = dir / "plain.png";
  const std::string strWorldFile = MakeWorldFileTile(dir, "worldfile.png");
  const std::string strNorthUp = MakeGeoTiffTile(dir, "northup.tif", testsupport::NorthUpGeoTiff(10, 10, 0, 0, 1));

  struct Case {
    const char* szWhat;
    std::vector<std::string> cells;  // a 2 x 2 grid, row by row
    size_t nRows, nColumns;
    int nFlags;
  };
  const Case cases[] = {
      {"all empty", {"", "", "", ""}, 2, 2, 0},
      {"plain images only", {strPlain, "", "", strPlain}, 2, 2, 0},
      {"world file after a plain image", {strPlain, strWorldFile, strNorthUp, ""}, 2, 2, 1},
      {"codec tile by its name alone", {"", "X.JP2", strWorldFile, ""}, 2, 2, 3},
      {"GeoTIFF without model type", {MakeGeoTiffTile(dir, "nomodel.tif", noModel), strNorthUp, "", ""}, 2, 2, 1},
      {"GeoTIFF without tie point", {"", "", MakeGeoTiffTile(dir, "notie.tif", noTie), ""}, 2, 2, 2},
      {"georeferenced GeoTIFF", {strNorthUp, "", "", ""}, 2, 2, 3},
      {"only the counted block is looked at", {strPlain, strNorthUp, strNorthUp, ""}, 1, 1, 0},
      {"counts beyond the grid", {"", "", "", strWorldFile}, 9, 9, 1},
  };
  for (const Case& c : cases) {
    CTileGrid grid = Grid(2, 2);
    // Cell n of the table goes to row n / 2 and cell n % 2.
    for (size_t n = 0; n < 4; ++n) grid[n / 2][n % 2] = c.cells[n];
    CGeoRefReader reader;
    EXPECT_EQ(GeorefButtonFlags(grid, reader, c.nRows, c.nColumns), c.nFlags) << c.szWhat;
  }
}
