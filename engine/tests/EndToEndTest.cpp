// Whole mosaics compressed by Compress and read back with GDAL.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <fstream>

#include "EngineTestSupport.h"
#include "GeoTiffFixtures.h"
#include "Jp2Fixtures.h"
#include "WorldFileFixtures.h"

namespace {

struct CReadBack {
  int nWidth = 0, nHeight = 0;
  double gt[6] = {};
  bool bHasGeoTransform = false;
  std::string strWkt;
  std::vector<uint8_t> bands[3];
  CRgb At(int x, int y) const {
    const size_t i = static_cast<size_t>(y) * nWidth + x;
    return {bands[0][i], bands[1][i], bands[2][i]};
  }
};

CReadBack ReadBack(const std::string& strPath) {
  GDALAllRegister();
  CReadBack back;
  GDALDatasetH hDataset = GDALOpen(strPath.c_str(), GA_ReadOnly);
  EXPECT_NE(hDataset, nullptr) << strPath;
  if (!hDataset) return back;
  back.nWidth = GDALGetRasterXSize(hDataset);
  back.nHeight = GDALGetRasterYSize(hDataset);
  back.bHasGeoTransform = GDALGetGeoTransform(hDataset, back.gt) == CE_None;
  if (const char* szWkt = GDALGetProjectionRef(hDataset)) back.strWkt = szWkt;
  EXPECT_GE(GDALGetRasterCount(hDataset), 3);
  for (int b = 0; b < 3; ++b) {
    back.bands[b].resize(static_cast<size_t>(back.nWidth) * back.nHeight);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(hDataset, b + 1), GF_Read, 0, 0, back.nWidth, back.nHeight,
                           back.bands[b].data(), back.nWidth, back.nHeight, GDT_Byte, 0, 0),
              CE_None);
  }
  GDALClose(hDataset);
  return back;
}

void ExpectGeoTransform(const CReadBack& back, std::array<double, 6> expected) {
  ASSERT_TRUE(back.bHasGeoTransform);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(back.gt[k], expected[k], 1e-6) << "geotransform[" << k << "]";
}

void ExpectUtm11NorthOnWgs84(const CReadBack& back) {
  OGRSpatialReferenceH hSrs = OSRNewSpatialReference(nullptr);
  ASSERT_EQ(OSRImportFromWkt(hSrs, std::vector<char*>{const_cast<char*>(back.strWkt.c_str())}.data()), OGRERR_NONE)
      << back.strWkt;
  int bNorth = 0;
  EXPECT_EQ(OSRGetUTMZone(hSrs, &bNorth), 11) << back.strWkt;
  EXPECT_TRUE(bNorth);
  const char* szDatum = OSRGetAttrValue(hSrs, "DATUM", 0);
  EXPECT_NE(std::string(szDatum ? szDatum : "").find("WGS"), std::string::npos) << back.strWkt;
  OSRDestroySpatialReference(hSrs);
}

// One run as a front end makes it, recording what the user would have seen.
struct CRun {
  CRecordingFrontEnd frontEnd;
  CRecordingOwner owner;
  CMosaicCompressor job;
  std::string strDatum = "RAW", strProjection = "RAW";

  CRun() {
    job.SetFrontEnd(&frontEnd);
    job.SetOwner(&owner);
  }
  void Compress(const CTileGrid& grid, const std::string& strOutput, double dOriginX = 0, double dOriginY = 0,
                double dExtentX = 0, double dExtentY = 0, uint32_t nRatio = 1) {
    job.SetTileGrid(&grid);
    job.SetOutputFile(strOutput.c_str());
    job.SetParameters(strDatum.c_str(), strProjection.c_str(), ECW_CELL_UNITS_METERS, dOriginX, dOriginY, dExtentX,
                      dExtentY, nRatio);
    job.Compress();
  }
  void ExpectEndedCleanly() const {
    EXPECT_EQ(frontEnd.m_startedTextIds, std::vector<unsigned>{0});
    EXPECT_EQ(frontEnd.m_progress.m_nQuitPosts, 1);
    EXPECT_EQ(owner.m_nDone, 1);
  }
};

// Only the output and the tiles are left in the folder: no partial file.
void ExpectNoStrayFiles(const CScratchDir& dir, size_t nExpected) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), nExpected) << testing::PrintToString(names);
}

CRgb PatternPixel(uint32_t x, uint32_t y, size_t r, size_t c) {
  return {static_cast<uint8_t>(x + 7 * c), static_cast<uint8_t>(y + 5 * r), static_cast<uint8_t>(60 + 50 * c + 20 * r)};
}

// Two rows of two square tiles of nSide pixels: the bottom-right cell empty,
// the top-right tile only nSmallSide pixels.
CTileGrid WriteSquareGrid(const CScratchDir& dir, uint32_t nSide, uint32_t nSmallSide) {
  CTileGrid grid(2, CTileRow(2));
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) {
      if (r == 1 && c == 1) continue;
      grid[r][c] = dir / ("t" + std::to_string(r) + std::to_string(c) + ".png");
      const uint32_t nTileSide = (r == 0 && c == 1) ? nSmallSide : nSide;
      WriteRasterTile(grid[r][c], nTileSide, nTileSide,
                      [=](uint32_t x, uint32_t y) { return PatternPixel(x, y, r, c); });
    }
  return grid;
}

// The mosaic of WriteSquareGrid, pixel for pixel: white where the empty
// cell and the smaller tile leave it.
void ExpectSquareGridPixels(const CReadBack& back, uint32_t nSide, uint32_t nSmallSide) {
  const int nMosaic = static_cast<int>(2 * nSide);
  ASSERT_EQ(back.nWidth, nMosaic);
  ASSERT_EQ(back.nHeight, nMosaic);
  for (int y = 0; y < nMosaic; ++y)
    for (int x = 0; x < nMosaic; ++x) {
      const size_t r = y / nSide, c = x / nSide;
      const bool bSmallTileLeavesIt = r == 0 && c == 1 && (x % nSide >= nSmallSide || y % nSide >= nSmallSide);
      const bool bBlank = (r == 1 && c == 1) || bSmallTileLeavesIt;
      const CRgb expected = bBlank ? CRgb{255, 255, 255} : PatternPixel(x % nSide, y % nSide, r, c);
      ASSERT_EQ(back.At(x, y), expected) << "x " << x << " y " << y;
    }
}

}  // namespace

TEST(EndToEnd, RasterMosaicReadsBackPixelForPixelWithEmptyCellsWhite) {
  CScratchDir dir;
  CTileGrid grid(2, CTileRow(3));
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) {
      if (r == 1 && c == 1) continue;  // an empty cell
      grid[r][c] = dir / ("t" + std::to_string(r) + std::to_string(c) + (c == 2 ? ".tif" : ".png"));
      WriteRasterTile(grid[r][c], 24, 16, [=](uint32_t x, uint32_t y) { return PatternPixel(x, y, r, c); });
    }
  const std::string strOutput = dir / "mosaic.jp2";
  CRun run;
  run.Compress(grid, strOutput);

  EXPECT_EQ(run.job.GetOutcome(), CompressionOutcome::Written);
  EXPECT_TRUE(run.frontEnd.m_messages.empty());
  run.ExpectEndedCleanly();
  EXPECT_EQ(std::string(::getenv("MAGICK_TMPDIR")), dir.Path().string());
  ExpectNoStrayFiles(dir, 6);

  const CReadBack back = ReadBack(strOutput);
  ASSERT_EQ(back.nWidth, 72);
  ASSERT_EQ(back.nHeight, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 72; ++x) {
      const size_t r = y / 16, c = x / 24;
      const CRgb expected = (r == 1 && c == 1) ? CRgb{255, 255, 255} : PatternPixel(x % 24, y % 16, r, c);
      ASSERT_EQ(back.At(x, y), expected) << "x " << x << " y " << y;
    }
}

// Grid rows taller than the codestream's 512-line tile rows: those inside a
// grid row are coded from its decoded tiles in place, the one across two
// grid rows from lines copied out; an empty cell and the span a smaller
// tile leaves are white either way.
TEST(EndToEnd, TallTilesReadBackPixelForPixelInsideAndAcrossGridRows) {
  CScratchDir dir;
  const CTileGrid grid = WriteSquareGrid(dir, 600, 500);
  const std::string strOutput = dir / "mosaic.jp2";
  CRun run;
  run.Compress(grid, strOutput);
  ASSERT_EQ(run.job.GetOutcome(), CompressionOutcome::Written) << testing::PrintToString(run.frontEnd.m_messages);
  ExpectSquareGridPixels(ReadBack(strOutput), 600, 500);
}

// A grid row larger than the budget is held a band of codestream rows at a
// time, its tiles decoded again for each band; a codestream row across two
// grid rows is read a line at a time, and the grid row loaded for it is
// then held whole. The file is the same either way, pixel for pixel what
// the tiles hold.
TEST(EndToEnd, RowsHeldABandAtATimeWriteTheSameFile) {
  CScratchDir dir;
  const CTileGrid grid = WriteSquareGrid(dir, 1100, 1000);
  std::vector<std::string> files;
  for (const uint64_t nBudget : {CMosaicCompressor::kDefaultHeldRowBudget, uint64_t{1}}) {
    const std::string strOutput = dir / ("mosaic" + std::to_string(nBudget) + ".jp2");
    CRun run;
    run.job.SetHeldRowBudget(nBudget);
    run.Compress(grid, strOutput);
    ASSERT_EQ(run.job.GetOutcome(), CompressionOutcome::Written) << testing::PrintToString(run.frontEnd.m_messages);
    std::ifstream file(strOutput, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(files[0] == files[1]) << "the file written a band at a time differs";
  ExpectSquareGridPixels(ReadBack(dir / "mosaic1.jp2"), 1100, 1000);
}

TEST(EndToEnd, GeoTiffTilesGiveTheMosaicTheirGeoreferencing) {
  // Three columns and two rows of 100 x 50 tiles of 2 m pixels.
  CScratchDir dir;
  CTileGrid grid(2, CTileRow(3));
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 3; ++c) {
      grid[r][c] = dir / ("g" + std::to_string(r) + std::to_string(c) + ".tif");
      ASSERT_TRUE(testsupport::WriteGeoTiff(
          grid[r][c], testsupport::NorthUpGeoTiff(100, 50, 500000.0 + 200.0 * c, 4000000.0 - 100.0 * r, 2.0)));
    }
  const std::string strOutput = dir / "mosaic.jp2";
  CRun run;
  run.strProjection = "UTM zone 11N";
  run.strDatum = "WGS 84";
  run.Compress(grid, strOutput);
  ASSERT_EQ(run.job.GetOutcome(), CompressionOutcome::Written) << run.job.GetLastErrorText();

  const CReadBack back = ReadBack(strOutput);
  EXPECT_EQ(back.nWidth, 300);
  EXPECT_EQ(back.nHeight, 100);
  ExpectGeoTransform(back, {500000.0, 2.0, 0.0, 4000000.0, 0.0, -2.0});
  ExpectUtm11NorthOnWgs84(back);
  // The fixture's pattern: red = x, green = y, blue = 128 within each tile.
  EXPECT_EQ(back.At(150, 75), (CRgb{50, 25, 128}));
}

TEST(EndToEnd, WorldFileTilesWithTheGeoreferencingTheDialogTakesFromThem) {
  const struct {
    const char* szTileExtension;
    const char* szWorldFileExtension;
    int nTolerance;  // JPEG is lossy
  } kCases[] = {{".png", ".pgw", 0}, {".jpg", ".jgw", 12}, {".png", ".wld", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szWorldFileExtension);
    CScratchDir dir;
    CTileGrid grid(2, CTileRow(2));
    for (size_t r = 0; r < 2; ++r)
      for (size_t k = 0; k < 2; ++k) {
        grid[r][k] = dir / ("w" + std::to_string(r) + std::to_string(k) + c.szTileExtension);
        ASSERT_TRUE(testsupport::WriteWorldFileTile(
            grid[r][k], 40, 20, testsupport::WorldFileForCorner(300000.0 + 20.0 * k, 4100000.0 - 10.0 * r, 0.5, -0.5),
            c.szWorldFileExtension));
      }
    CRun run;
    run.strProjection = "UTM zone 11N";
    run.strDatum = "WGS 84";
    double dOriginX = 0, dOriginY = 0, dExtentX = 0, dExtentY = 0;
    ASSERT_TRUE(run.job.GetWorldFileGeoref(grid[0][0].c_str(), dOriginX, dOriginY, dExtentX, dExtentY));
    // The reader gives one tile's extents, Y positive when map Y falls.
    const std::string strOutput = dir / "mosaic.jp2";
    run.Compress(grid, strOutput, dOriginX, dOriginY, dExtentX * 2, -dExtentY * 2);
    ASSERT_EQ(run.job.GetOutcome(), CompressionOutcome::Written) << run.job.GetLastErrorText();

    const CReadBack back = ReadBack(strOutput);
    EXPECT_EQ(back.nWidth, 80);
    EXPECT_EQ(back.nHeight, 40);
    ExpectGeoTransform(back, {300000.0, 0.5, 0.0, 4100000.0, 0.0, -0.5});
    ExpectUtm11NorthOnWgs84(back);
    // The fixture's pattern: red = x, green = y, blue = 128 within each tile.
    const CRgb pixel = back.At(50, 30);
    EXPECT_NEAR(pixel[0], 10, c.nTolerance);
    EXPECT_NEAR(pixel[1], 10, c.nTolerance);
    EXPECT_NEAR(pixel[2], 128, c.nTolerance);
  }
}

TEST(EndToEnd, Jp2TilesGiveTheMosaicTheirHeaderGeoreferencing) {
  CScratchDir dir;
  CTileGrid grid(2, CTileRow(2));
  for (size_t r = 0; r < 2; ++r)
    for (size_t c = 0; c < 2; ++c) {
      if (r == 0 && c == 1) continue;  // an empty cell
      CJp2TileSpec fixture;
      fixture.m_nWidth = 32;
      fixture.m_nHeight = 16;
      fixture.m_dOriginX = 1000.0 + 64.0 * c;
      fixture.m_dOriginY = 5000.0 - 32.0 * r;
      fixture.m_dCellIncrementX = 2.0;
      fixture.m_dCellIncrementY = -2.0;
      fixture.m_strProjection = "UTM zone 11N";
      fixture.m_strDatum = "WGS 84";
      fixture.m_fnPixel = [=](uint32_t x, uint32_t y) { return PatternPixel(x, y, r, c); };
      grid[r][c] = dir / ("j" + std::to_string(r) + std::to_string(c) + ".jp2");
      ASSERT_TRUE(WriteJp2Tile(grid[r][c], fixture).Success());
    }
  const std::string strOutput = dir / "mosaic.jp2";
  CRun run;
  run.strProjection = "UTM zone 11N";
  run.strDatum = "WGS 84";
  run.Compress(grid, strOutput);
  ASSERT_EQ(run.job.GetOutcome(), CompressionOutcome::Written) << run.job.GetLastErrorText();

  const CReadBack back = ReadBack(strOutput);
  ASSERT_EQ(back.nWidth, 64);
  ASSERT_EQ(back.nHeight, 32);
  ExpectGeoTransform(back, {1000.0, 2.0, 0.0, 5000.0, 0.0, -2.0});
  ExpectUtm11NorthOnWgs84(back);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const size_t r = y / 16, c = x / 32;
      const CRgb expected = (r == 0 && c == 1) ? CRgb{255, 255, 255} : PatternPixel(x % 32, y % 16, r, c);
      ASSERT_EQ(back.At(x, y), expected) << "x " << x << " y " << y;
    }
}

TEST(EndToEnd, UnreadableTileStopsTheRunWithOneMessageAndKeepsTheOldOutput) {
  const struct {
    const char* szBadTile;
    int nError;
  } kCases[] = {{"bad.png", NCS_RASTER_TILE_MISSING}, {"bad.jp2", NCS_TILE_NOT_READABLE}};
  // Rows held whole and rows held a band at a time tell the same.
  for (const auto& c : kCases)
    for (const uint64_t nBudget : {CMosaicCompressor::kDefaultHeldRowBudget, uint64_t{1}}) {
      SCOPED_TRACE(std::string(c.szBadTile) + ", row budget " + std::to_string(nBudget));
      CScratchDir dir;
      const std::string strGood = dir / "good.png";
      WriteSolidRasterTile(strGood, 8, 8, {1, 2, 3});
      std::ofstream(dir / c.szBadTile) << "neither image nor JPEG 2000";
      const std::string strOutput = dir / "mosaic.jp2";
      std::ofstream(strOutput) << "an earlier output";
      const CTileGrid grid{CTileRow{strGood, strGood}, CTileRow{strGood, dir / c.szBadTile}};
      CRun run;
      run.job.SetHeldRowBudget(nBudget);
      run.Compress(grid, strOutput);

      EXPECT_EQ(run.job.GetOutcome(), CompressionOutcome::Failed);
      ASSERT_EQ(run.frontEnd.m_messages.size(), 1u);
      const std::string strExpected = "Error during compression: " + std::string(NCSGetErrorText(c.nError)) + ": " +
                                      (dir / c.szBadTile) + ": ";
      EXPECT_EQ(run.frontEnd.m_messages[0].rfind(strExpected, 0), 0u) << run.frontEnd.m_messages[0];
      EXPECT_EQ(run.frontEnd.m_messages[0].back(), '\n');
      run.ExpectEndedCleanly();
      std::ifstream old(strOutput);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "an earlier output");
      ExpectNoStrayFiles(dir, 3);
    }
}

TEST(EndToEnd, CancelEndsQuietlyWithTheBoxClosedAndNoOutput) {
  // Lines copied one at a time ask at every pixel; a row held a band at a
  // time (its tiles taller than a codestream row) asks before each band and
  // each tile it decodes.
  const struct {
    uint32_t nTileSide;
    uint64_t nRowBudget;
    int nCancelAfterQueries;
  } kCases[] = {{16, CMosaicCompressor::kDefaultHeldRowBudget, 200}, {600, 1, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("row budget " + std::to_string(c.nRowBudget));
    CScratchDir dir;
    const std::string strTile = dir / "t.png";
    WriteSolidRasterTile(strTile, c.nTileSide, c.nTileSide, {1, 2, 3});
    const CTileGrid grid(2, CTileRow(2, strTile));
    const std::string strOutput = dir / "mosaic.jp2";
    CRun run;
    run.job.SetHeldRowBudget(c.nRowBudget);
    run.frontEnd.m_progress.m_nCancelAfterQueries = c.nCancelAfterQueries;  // well inside the first grid row
    run.Compress(grid, strOutput);

    EXPECT_EQ(run.job.GetOutcome(), CompressionOutcome::Cancelled);
    EXPECT_TRUE(run.frontEnd.m_messages.empty());
    run.ExpectEndedCleanly();
    EXPECT_FALSE(std::filesystem::exists(strOutput));
    ExpectNoStrayFiles(dir, 1);
  }
}

TEST(EndToEnd, OutputTheCodecRefusesIsReportedNotSkipped) {
  const struct {
    const char* szCase;
    const char* szOutput;
    uint32_t nRatio;
  } kCases[] = {
      {"ratio 0", "mosaic.jp2", 0},
      {"folder that does not exist", "no/such/folder/mosaic.jp2", 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szCase);
    CScratchDir dir;
    WriteSolidRasterTile(dir / "t.png", 8, 8, {1, 2, 3});
    const CTileGrid grid(1, CTileRow(1, dir / "t.png"));
    CRun run;
    run.Compress(grid, dir / c.szOutput, 0, 0, 0, 0, c.nRatio);

    EXPECT_EQ(run.job.GetOutcome(), CompressionOutcome::Failed);
    ASSERT_EQ(run.frontEnd.m_messages.size(), 1u);
    EXPECT_EQ(run.frontEnd.m_messages[0].rfind("Error during compression: ", 0), 0u) << run.frontEnd.m_messages[0];
    run.ExpectEndedCleanly();
    ExpectNoStrayFiles(dir, 1);
  }
}
