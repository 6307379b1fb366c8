// Tile size, mosaic size and georeferencing from the first readable tile.
#include <gtest/gtest.h>

#include <fstream>

#include "EngineTestSupport.h"
#include "GeoTiffFixtures.h"
#include "Jp2Fixtures.h"

namespace {

// What one case must settle: tile size, mosaic size in pixels, cell increments, origin, and mosaic
// extents in map units.
struct CExpectedGeometry {
  uint32_t nTileWidth, nTileHeight, nSizeX, nSizeY;
  double dIncrementX, dIncrementY, dOriginX, dOriginY, dExtentX, dExtentY;
};

struct CGeometryCase {
  const char* szName;
  std::function<CTileGrid(const CScratchDir&)> fnGrid;
  // Values the user entered; the cases below show which ones the tile's georeferencing replaces.
  double dUserOriginX, dUserOriginY, dUserExtentX, dUserExtentY;
  std::optional<CExpectedGeometry> expected;  // none: no usable tile
};

// Builds an nRows x nCols grid of empty cells and sets only the listed cells; a cell listed twice
// keeps its last path.
CTileGrid GridWith(size_t nRows, size_t nCols, std::initializer_list<std::tuple<size_t, size_t, std::string>> cells) {
  CTileGrid grid(nRows, CTileRow(nCols));
  for (const auto& [r, c, strPath] : cells) grid[r][c] = strPath;
  return grid;
}

// A north-up 100 x 50 GeoTIFF of 2-unit pixels. In a 2 x 3 grid at row 1 cell 2, the mosaic origin
// works out to X 1000 - 2 * 100 * 2 = 600 and Y 9000 + 2 * 50 * 1 = 9100, with extents 300 * 2 =
// 600 and 100 * -2 = -200.
std::string GeoTiff(const CScratchDir& dir, const char* szName, double dOriginX, double dOriginY) {
  const std::string strPath = dir / szName;
  std::string strError;
  EXPECT_TRUE(testsupport::WriteGeoTiff(strPath, testsupport::NorthUpGeoTiff(100, 50, dOriginX, dOriginY, 2.0), &strError))
      << strError;
  return strPath;
}

// The header of the worked example: origin (1000, 5000), increments (2, -2),
// 100 x 50 cells.
std::string Jp2(const CScratchDir& dir, const char* szName) {
  CJp2TileSpec fixture;
  fixture.m_nWidth = 100;
  fixture.m_nHeight = 50;
  fixture.m_dOriginX = 1000;
  fixture.m_dOriginY = 5000;
  fixture.m_dCellIncrementX = 2;
  fixture.m_dCellIncrementY = -2;
  const std::string strPath = dir / szName;
  EXPECT_TRUE(WriteJp2Tile(strPath, fixture).Success());
  return strPath;
}

std::string Png(const CScratchDir& dir, const char* szName, uint32_t nWidth, uint32_t nHeight) {
  WriteSolidRasterTile(dir / szName, nWidth, nHeight, {1, 2, 3});
  return dir / szName;
}

std::string Garbage(const CScratchDir& dir, const char* szName) {
  std::ofstream(dir / szName) << "garbage";
  return dir / szName;
}

// Runs only the geometry search, with no output and no owner. A message is never expected, even
// when no tile is usable, and whether a tile was found must match whether the case has expected
// values.
void RunCase(const CGeometryCase& c) {
  SCOPED_TRACE(c.szName);
  CScratchDir dir;
  const CTileGrid grid = c.fnGrid(dir);
  CRecordingFrontEnd frontEnd;
  CTestCompressor job;
  job.SetFrontEnd(&frontEnd);
  job.SetTileGrid(&grid);
  job.SetParameters("RAW", "RAW", 1, c.dUserOriginX, c.dUserOriginY, c.dUserExtentX, c.dUserExtentY, 10);
  const bool bFound = job.ResolveGeometry();
  EXPECT_TRUE(frontEnd.m_messages.empty());
  ASSERT_EQ(bFound, c.expected.has_value());
  if (!bFound) return;
  const CExpectedGeometry& e = *c.expected;
  const NCSFileViewFileInfoEx& info = job.GetInfo();
  EXPECT_EQ(job.TileWidth(), e.nTileWidth);
  EXPECT_EQ(job.TileHeight(), e.nTileHeight);
  EXPECT_EQ(info.nSizeX, e.nSizeX);
  EXPECT_EQ(info.nSizeY, e.nSizeY);
  EXPECT_DOUBLE_EQ(info.fCellIncrementX, e.dIncrementX);
  EXPECT_DOUBLE_EQ(info.fCellIncrementY, e.dIncrementY);
  EXPECT_DOUBLE_EQ(info.fOriginX, e.dOriginX);
  EXPECT_DOUBLE_EQ(info.fOriginY, e.dOriginY);
  EXPECT_DOUBLE_EQ(job.ExtentX(), e.dExtentX);
  EXPECT_DOUBLE_EQ(job.ExtentY(), e.dExtentY);
}

}  // namespace

TEST(MosaicGeometry, SettlesFromTheFirstReadableTileOfAnyKind) {
  // JPEG 2000 worked example: a 100 x 50 header at row 1 cell 2 of a 3 x 4 grid gives a 400 x 150
  // mosaic. The origin steps back two tiles in X, 1000 - 2 * 100 * 2 = 600, and one row up in Y,
  // 5000 + 2 * 50 = 5100. The extents are 400 * 2 = 800 and 150 * -2 = -300. With the user's
  // extent X of 1000, the X increment becomes 1000 / 400 = 2.5.
  const CGeometryCase kCases[] = {
      {"JPEG 2000 header at row 1 cell 2 of 3 x 4, user values 0",
       [](const CScratchDir& d) { return GridWith(3, 4, {{1, 2, Jp2(d, "h.jp2")}, {2, 0, Png(d, "t.png", 7, 7)}}); },
       0, 0, 0, 0, CExpectedGeometry{100, 50, 400, 150, 2.0, -2.0, 600, 5100, 800, -300}},
      {"the same with the user's extent X 1000",
       [](const CScratchDir& d) { return GridWith(3, 4, {{1, 2, Jp2(d, "h.jp2")}}); },
       0, 0, 1000, 0, CExpectedGeometry{100, 50, 400, 150, 2.5, -2.0, 0, 5100, 1000, -300}},
      {"unreadable JPEG 2000 first: the next cell decides",
       [](const CScratchDir& d) { return GridWith(1, 2, {{0, 0, Garbage(d, "bad.jp2")}, {0, 1, Jp2(d, "h.jp2")}}); },
       0, 0, 0, 0, CExpectedGeometry{100, 50, 200, 50, 2.0, -2.0, 800, 5000, 400, -100}},
      {"plain raster 256 x 256 in 2 x 2",
       [](const CScratchDir& d) {
         // With no georeferencing, increments are 1 and 1, and origin Y is the mosaic height, 512.
         const std::string t = Png(d, "t.png", 256, 256);
         return CTileGrid(2, CTileRow{t, t});
       },
       0, 0, 0, 0, CExpectedGeometry{256, 256, 512, 512, 1.0, 1.0, 0, 512, 512, 512}},
      {"plain raster with the user's georeferencing",
       [](const CScratchDir& d) {
         // The user's extents set the increments: 1024 / 512 = 2 and -512 / 512 = -1.
         const std::string t = Png(d, "t.png", 256, 256);
         return CTileGrid(2, CTileRow{t, t});
       },
       100, 200, 1024, -512, CExpectedGeometry{256, 256, 512, 512, 2.0, -1.0, 100, 200, 1024, -512}},
      {"unreadable first cell: the next one decides",
       [](const CScratchDir& d) { return GridWith(1, 3, {{0, 0, Garbage(d, "bad.png")}, {0, 2, Png(d, "t.png", 64, 32)}}); },
       0, 0, 0, 0, CExpectedGeometry{64, 32, 192, 32, 1.0, 1.0, 0, 32, 192, 32}},
      {"a header of 0 x 0 pixels is no size",
       [](const CScratchDir& d) {
         // The zero-size header is skipped, so the 64 x 32 tile in the second cell sets a 128 x 32
         // mosaic.
         WriteZeroSizePng(d / "zero.png");
         return GridWith(1, 2, {{0, 0, d / "zero.png"}, {0, 1, Png(d, "t.png", 64, 32)}});
       },
       0, 0, 0, 0, CExpectedGeometry{64, 32, 128, 32, 1.0, 1.0, 0, 32, 128, 32}},
      {"a tile read with a warning counts like any other",
       [](const CScratchDir& d) {
         // A warning while reading still yields the tile's 64 x 32 size.
         WritePngWithWarning(d / "w.png", 64, 32, {1, 2, 3});
         return CTileGrid(1, CTileRow{d / "w.png"});
       },
       0, 0, 0, 0, CExpectedGeometry{64, 32, 64, 32, 1.0, 1.0, 0, 32, 64, 32}},
      {"all cells empty", [](const CScratchDir&) { return CTileGrid(3, CTileRow(3)); }, 0, 0, 0, 0, std::nullopt},
      {"only unreadable cells",
       [](const CScratchDir& d) { return GridWith(1, 2, {{0, 0, Garbage(d, "a.png")}, {0, 1, d / "missing.tif"}}); },
       0, 0, 0, 0, std::nullopt},
      {"north-up GeoTIFF at the top-left cell of 2 x 3",
       [](const CScratchDir& d) { return GridWith(2, 3, {{0, 0, GeoTiff(d, "g.tif", 1000, 9000)}}); },
       0, 0, 0, 0, CExpectedGeometry{100, 50, 300, 100, 2.0, -2.0, 1000, 9000, 600, -200}},
      {"GeoTIFF at row 1 cell 2 below an empty row",
       [](const CScratchDir& d) { return GridWith(2, 3, {{1, 2, GeoTiff(d, "g.tif", 1000, 9000)}}); },
       0, 0, 0, 0, CExpectedGeometry{100, 50, 300, 100, 2.0, -2.0, 600, 9100, 600, -200}},
      {"GeoTIFF fills only what the user left at 0",
       [](const CScratchDir& d) { return GridWith(2, 3, {{1, 2, GeoTiff(d, "g.tif", 1000, 9000)}}); },
       5, 0, 0, -400, CExpectedGeometry{100, 50, 300, 100, 2.0, -4.0, 5, 0, 600, -400}},
  };
  // In the last case, extent Y -400 over 100 rows gives an increment of -4, and the expected
  // origin is the user's (5, 0).
  for (const CGeometryCase& c : kCases) RunCase(c);
}

TEST(MosaicGeometry, ExaminesNonEmptyCellsInOrderAndClearsTheStatus) {
  CScratchDir dir;
  const std::string strBad = Garbage(dir, "bad.png");
  const std::string strGood = Png(dir, "good.png", 8, 8);
  // Cells are examined in row order, skipping empty ones: (0,1) bad, then (1,0) good. The search
  // stops there, so the bad (1,1) is never examined.
  const CTileGrid grid = GridWith(2, 2, {{0, 1, strBad}, {1, 0, strGood}, {1, 1, strBad}});
  CRecordingProgress progress;
  CTestCompressor job;
  job.SetTileGrid(&grid);
  job.AttachProgress(&progress);
  ASSERT_TRUE(job.ResolveGeometry());
  EXPECT_EQ(progress.m_texts, (std::vector<std::string>{"Examining tile " + strBad, "Examining tile " + strGood}));
  EXPECT_TRUE(job.Status().empty());
}

// A mosaic too wide for the output must end the whole run with one message, a failed outcome, the
// box closed and the owner told once.
TEST(MosaicGeometry, MosaicTooWideForTheOutputEndsTheRunWithAMessage) {
  const struct {
    uint32_t nTileWidth;
    const char* szReason;
  } kCases[] = {
      {1048577, "4294971392 x 1 pixels"},        // 4096 tiles overflow 32 bits
      {524289, "larger than the encoder takes"},  // fits 32 bits, not the codec
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nTileWidth);
    CScratchDir dir;
    const std::string strTile = dir / "wide.tif";
    ASSERT_TRUE(testsupport::WriteGeoTiff(strTile, testsupport::NorthUpGeoTiff(c.nTileWidth, 1, 0, 0, 1.0)));
    // One row of 4096 cells, all the same one-pixel-high tile.
    const CTileGrid grid(1, CTileRow(4096, strTile));
    CRecordingFrontEnd frontEnd;
    CRecordingOwner owner;
    CMosaicCompressor job;
    job.SetFrontEnd(&frontEnd);
    job.SetOwner(&owner);
    job.SetTileGrid(&grid);
    job.SetOutputFile((dir / "out.jp2").c_str());
    job.Compress();

    ASSERT_EQ(frontEnd.m_messages.size(), 1u);
    const std::string& strMessage = frontEnd.m_messages[0];
    EXPECT_EQ(strMessage.rfind("Error during compression: ", 0), 0u);
    EXPECT_NE(strMessage.find(c.szReason), std::string::npos) << strMessage;
    EXPECT_EQ(job.GetOutcome(), CompressionOutcome::Failed);
    EXPECT_EQ(frontEnd.m_progress.m_nQuitPosts, 1);
    EXPECT_EQ(owner.m_nDone, 1);
    // The size check fails before any output file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.jp2"));
  }
}
