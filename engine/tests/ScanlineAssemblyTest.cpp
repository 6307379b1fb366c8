// Output lines assembled from the raster tiles of one grid row at a time.
#include <gdal.h>
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>

#include "EngineTestSupport.h"
#include "Jp2Fixtures.h"

namespace {

// Colour of every pixel no tile covers: empty cells, and the part of a cell that a smaller tile
// leaves free.
constexpr CRgb kWhite{255, 255, 255};

// Checks the half-open range [nFrom, nTo); ASSERT_EQ inside a void helper stops only this helper
// at the first bad pixel, not the calling test.
void ExpectSpan(const CLineBuffers& line, uint32_t nFrom, uint32_t nTo, CRgb rgb, const std::string& strWhat) {
  for (uint32_t x = nFrom; x < nTo; ++x) ASSERT_EQ(line.At(x), rgb) << strWhat << " at x = " << x;
}

// The file exists but holds no image, so a reader fails on its content rather than on a missing
// path.
void WriteGarbage(const std::string& strPath) { std::ofstream(strPath) << "not an image at all"; }

// A one-band (grey) JPEG 2000 tile, lossless, written with GDAL directly.
void WriteGreyJp2(const std::string& strPath, int nWidth, int nHeight, uint8_t nGrey) {
  // Drivers must be registered before GDALGetDriverByName can find MEM or JP2OpenJPEG.
  GDALAllRegister();
  // An in-memory one-band dataset is the source that CreateCopy encodes.
  GDALDatasetH hMem = GDALCreate(GDALGetDriverByName("MEM"), "", nWidth, nHeight, 1, GDT_Byte, nullptr);
  std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight, nGrey);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(hMem, 1), GF_Write, 0, 0, nWidth, nHeight, pixels.data(), nWidth, nHeight,
                         GDT_Byte, 0, 0),
            CE_None);
  // Reversible coding at full quality keeps the grey value exact, so 77 comes back; the option
  // list ends in a null as GDAL requires.
  const char* options[] = {"REVERSIBLE=YES", "QUALITY=100", nullptr};
  GDALDatasetH hOut = GDALCreateCopy(GDALGetDriverByName("JP2OpenJPEG"), strPath.c_str(), hMem, FALSE,
                                     const_cast<char**>(options), nullptr, nullptr);
  ASSERT_NE(hOut, nullptr);
  // Closing the output dataset finishes writing the file before any test opens it.
  GDALClose(hOut);
  GDALClose(hMem);
}

}  // namespace

// Five cells of 8 pixels make a 40-pixel line, with cell k covering x from 8k to 8k + 7: PNG, JP2
// with an upper-case extension, an empty name, TIFF and a one-band JP2.
TEST(ScanlineAssembly, AssemblesRasterJp2AndEmptyCellsIntoOneLine) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "a.png", 8, 4, {10, 20, 30});
  WriteSolidRasterTile(dir / "d.tif", 8, 4, {40, 50, 60});
  CJp2TileSpec jp2;
  jp2.m_nWidth = 8;
  jp2.m_nHeight = 4;
  ASSERT_TRUE(WriteJp2Tile(dir / "b.JP2", jp2).Success());
  WriteGreyJp2(dir / "e.jp2", 8, 4, 77);
  const CTileGrid grid{CTileRow{dir / "a.png", dir / "b.JP2", "", dir / "d.tif", dir / "e.jp2"}};
  CTestCompressor job;
  job.PrepareRun(grid, 8, 4);

  for (uint32_t nLine = 0; nLine < 4; ++nLine) {
    CLineBuffers line(40);
    ASSERT_TRUE(job.ReadLine(nLine, line).Success());
    ExpectSpan(line, 0, 8, {10, 20, 30}, "png cell");
    // The JP2 cell starts at x = 8 and must match the fixture's default gradient at the same tile
    // coordinates.
    for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(line.At(8 + x), Jp2GradientPixel(x, nLine)) << "jp2 cell, x = " << x;
    ExpectSpan(line, 16, 24, kWhite, "empty cell");
    ExpectSpan(line, 24, 32, {40, 50, 60}, "tiff cell");
    // The one-band tile's grey is copied into all three channels.
    ExpectSpan(line, 32, 40, {77, 77, 77}, "grey jp2 cell");
  }
}

TEST(ScanlineAssembly, OpensEachGridRowAtItsFirstLine) {
  // Pixel (x, y) of the tile in grid row r, column c is (x, y, 10 r + c).
  CScratchDir dir;
  CTileGrid grid(2, CTileRow(3));
  for (uint8_t r = 0; r < 2; ++r)
    for (uint8_t c = 0; c < 3; ++c) {
      grid[r][c] = dir / ("t" + std::to_string(r) + std::to_string(c) + ".png");
      WriteRasterTile(grid[r][c], 100, 40, [=](uint32_t x, uint32_t y) {
        return CRgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(10 * r + c)};
      });
    }
  CTestCompressor job;
  job.PrepareRun(grid, 100, 40);

  for (uint32_t nLine = 0; nLine < 80; ++nLine) {
    CLineBuffers line(300);
    ASSERT_TRUE(job.ReadLine(nLine, line).Success()) << nLine;
    const int32_t nRow = nLine < 40 ? 0 : 1;
    ASSERT_EQ(job.CurrentRow(), nRow) << nLine;
    // For row 1 the first and last lines are 40 and 79.
    ASSERT_EQ(job.RowFirstLine(), nRow * 40u);
    ASSERT_EQ(job.RowLastLine(), nRow * 40u + 39);
    if (nLine == 45)
      for (uint8_t c = 0; c < 3; ++c) {
        EXPECT_EQ(line.At(c * 100 + 7), (CRgb{7, 5, static_cast<uint8_t>(10 + c)}));
      }
  }
  CLineBuffers past(300);
  const CNCSError error = job.ReadLine(80, past);
  EXPECT_EQ(error.GetErrorNumber(), NCS_NO_GRID_ROW);
}

// With tiles one line high, each line is its own grid row, so consecutive calls open consecutive
// rows.
TEST(ScanlineAssembly, OneLineHighTilesStillAdvanceRowByRow) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "top.png", 4, 1, {1, 2, 3});
  WriteSolidRasterTile(dir / "bottom.png", 4, 1, {4, 5, 6});
  const CTileGrid grid{CTileRow{dir / "top.png"}, CTileRow{dir / "bottom.png"}};
  CTestCompressor job;
  job.PrepareRun(grid, 4, 1);

  // One buffer is reused; the second read must overwrite the first row's pixels.
  CLineBuffers line(4);
  ASSERT_TRUE(job.ReadLine(0, line).Success());
  EXPECT_EQ(line.At(3), (CRgb{1, 2, 3}));
  ASSERT_TRUE(job.ReadLine(1, line).Success());
  EXPECT_EQ(line.At(3), (CRgb{4, 5, 6}));
  EXPECT_EQ(job.ReadLine(2, line).GetErrorNumber(), NCS_NO_GRID_ROW);
}

TEST(ScanlineAssembly, BringsEveryStorageToEightBitRgb) {
  CScratchDir dir;
  const struct {
    const char* szName;
    std::function<void(const std::string&)> fnWrite;
    CRgb expected;
  } kCases[] = {
      {"rgb.png", [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {10, 20, 30}); }, {10, 20, 30}},
      {"rgb.tif", [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {10, 20, 30}); }, {10, 20, 30}},
      // A warning from the decoder with every pixel read does not lose the tile.
      {"warned.png", [](const std::string& p) { WritePngWithWarning(p, 4, 2, {10, 20, 30}); }, {10, 20, 30}},
      {"grey.png", [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {77, 0, 0}, RasterStorage::Grey8); },
       {77, 77, 77}},
      {"bilevel.png", [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {255, 0, 0}, RasterStorage::Bilevel); },
       {255, 255, 255}},
      {"cmyk.tif", [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {200, 100, 50}, RasterStorage::Cmyk); },
       {200, 100, 50}},
      {"greyalpha.png",
       [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {77, 0, 0}, RasterStorage::GreyAlpha); },
       {77, 77, 77}},
      // A multi-page file is its first page.
      {"pages.tif",
       [](const std::string& p) {
         // Page one is green and page two blue; the expected green shows that only the first page
         // is read.
         std::vector<Magick::Image> pages{Magick::Image(Magick::Geometry(4, 2), Magick::ColorRGB(0.0, 1.0, 0.0)),
                                          Magick::Image(Magick::Geometry(4, 2), Magick::ColorRGB(0.0, 0.0, 1.0))};
         Magick::writeImages(pages.begin(), pages.end(), p);
       },
       {0, 255, 0}},
      {"palette.gif",
       [](const std::string& p) { WriteSolidRasterTile(p, 4, 2, {200, 100, 50}, RasterStorage::Palette); },
       {200, 100, 50}},
      // 16-bit samples round to the nearest 8-bit value: 2698 / 257 = 10.498,
      // 2699 / 257 = 10.502.
      {"deep.png", [](const std::string& p) { WriteRasterTile16(p, 4, 2, [](uint32_t, uint32_t) {
         // Samples are divided by 257 and rounded: 2698 gives 10, 2699 gives 11, and 65535 gives
         // 255.
         return CRgb16{2698, 2699, 65535}; }); },
       {10, 11, 255}},
      {"deep.tif", [](const std::string& p) { WriteRasterTile16(p, 4, 2, [](uint32_t, uint32_t) {
         // 128 / 257 = 0.498 rounds to 0 and 129 / 257 = 0.502 rounds to 1, so TIFF samples are
         // rounded the same way as PNG ones rather than cut.
         return CRgb16{128, 129, 0}; }); },
       {0, 1, 0}},
  };
  for (const auto& c : kCases) {
    const std::string strPath = dir / c.szName;
    c.fnWrite(strPath);
    const CTileGrid grid{CTileRow{strPath}};
    CTestCompressor job;
    // The cell size matches the tile, so any difference at pixel 2 comes from the sample
    // conversion alone.
    job.PrepareRun(grid, 4, 2);
    CLineBuffers line(4);
    ASSERT_TRUE(job.ReadLine(0, line).Success()) << c.szName;
    EXPECT_EQ(line.At(2), c.expected) << c.szName;
  }
}

TEST(ScanlineAssembly, TilesOfAnotherSizeFillExactlyTheirOwnSpan) {
  // A larger tile gives its top-left window; a smaller one leaves the rest
  // of its span white rather than whatever the buffer held.
  const auto fnBig = [](uint32_t x, uint32_t y) { return CRgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9}; };
  const auto fnSmall = [](uint32_t, uint32_t) { return CRgb{1, 2, 3}; };
  for (const char* szExtension : {".png", ".jp2"}) {
    SCOPED_TRACE(szExtension);
    CScratchDir dir;
    const std::string strBig = dir / (std::string("big") + szExtension);
    const std::string strSmall = dir / (std::string("small") + szExtension);
    // A bare ".jp2" counts as a JP2 name, so this branch picks the JP2 writer on that pass.
    if (IsEcwOrJp2Name(szExtension)) {
      CJp2TileSpec big, small;
      big.m_nWidth = 12, big.m_nHeight = 6, big.m_fnPixel = fnBig;
      small.m_nWidth = 4, small.m_nHeight = 2, small.m_fnPixel = fnSmall;
      ASSERT_TRUE(WriteJp2Tile(strBig, big).Success());
      ASSERT_TRUE(WriteJp2Tile(strSmall, small).Success());
    } else {
      WriteRasterTile(strBig, 12, 6, fnBig);
      WriteRasterTile(strSmall, 4, 2, fnSmall);
    }
    const CTileGrid grid{CTileRow{strBig, strSmall}};
    CTestCompressor job;
    job.PrepareRun(grid, 8, 4);

    for (uint32_t nLine = 0; nLine < 4; ++nLine) {
      CLineBuffers line(16);
      ASSERT_TRUE(job.ReadLine(nLine, line).Success());
      for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(line.At(x), fnBig(x, nLine));
      if (nLine < 2) {
        ExpectSpan(line, 8, 12, {1, 2, 3}, "small tile");
        ExpectSpan(line, 12, 16, kWhite, "right of the small tile");
      } else {
        ExpectSpan(line, 8, 16, kWhite, "below the small tile");
      }
    }
  }
}

// Both a file with no image in it and a path that does not exist must fail the line with
// NCS_RASTER_TILE_MISSING, naming the path followed by ": " and a reason.
TEST(ScanlineAssembly, UnreadableRasterCellIsError53NamingTheTileAndWhy) {
  CScratchDir dir;
  WriteGarbage(dir / "broken.png");
  WriteSolidRasterTile(dir / "good.png", 4, 2, {1, 2, 3});
  for (const std::string& strBad : {dir / "broken.png", dir / "missing.png"}) {
    const CTileGrid grid{CTileRow{dir / "good.png", strBad, ""}};
    CTestCompressor job;
    job.PrepareRun(grid, 4, 2);
    CLineBuffers line(12);
    const CNCSError error = job.ReadLine(0, line);
    EXPECT_EQ(error.GetErrorNumber(), NCS_RASTER_TILE_MISSING);
    const std::string strMessage = error.GetErrorMessage();
    EXPECT_NE(strMessage.find(strBad + ": "), std::string::npos) << strMessage;
    // The message must run at least three characters past the ": " after the path, so an empty
    // reason fails.
    EXPECT_GT(strMessage.size(), strMessage.find(strBad) + strBad.size() + 4) << "no reason given: " << strMessage;
    // The other cells of the line are still there, and the row holds one
    // entry per cell.
    EXPECT_EQ(line.At(0), (CRgb{1, 2, 3}));
    // x = 8 is the empty third cell, still filled white after the failure.
    EXPECT_EQ(line.At(8), kWhite);
    // The failed cell still counts, so the row holds three entries.
    EXPECT_EQ(job.LoadedCells(), 3u);
  }
}

// The raster tiles of a row are decoded on several threads; each lands in
// its own cell, and a broken one is still named, whatever the thread count.
TEST(ScanlineAssembly, RowsDecodedOnSeveralThreadsKeepEveryTileInItsCell) {
  CScratchDir dir;
  const CRgb colours[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
  CTileRow rows[2];
  for (size_t k = 0; k < 6; ++k) {
    // Odd k gives TIFF and even k PNG, so both decoders run in one row; tiles 0 to 2 go to row 0
    // and tiles 3 to 5 to row 1.
    const std::string strPath = dir / ("t" + std::to_string(k) + (k % 2 ? ".tif" : ".png"));
    WriteSolidRasterTile(strPath, 4, 2, colours[k]);
    rows[k / 3].push_back(strPath);
  }
  WriteGarbage(dir / "broken.png");
  // Row 0 gets a broken fourth cell and row 1 an empty one, making a 4 x 2 grid and 16-pixel
  // lines.
  rows[0].push_back(dir / "broken.png");
  rows[1].push_back("");
  const CTileGrid grid{rows[0], rows[1]};
  // One, three and eight jobs cover serial decoding, fewer jobs than cells, and more jobs than
  // cells.
  for (uint32_t nJobs : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(nJobs) + " jobs");
    CTestCompressor job;
    job.SetEncoderJobs(nJobs);
    job.PrepareRun(grid, 4, 2);
    CLineBuffers line(16);
    const CNCSError error = job.ReadLine(0, line);
    EXPECT_EQ(error.GetErrorNumber(), NCS_RASTER_TILE_MISSING);
    EXPECT_NE(error.GetErrorMessage().find(dir / "broken.png"), std::string::npos) << error.GetErrorMessage();
    // All four cells of row 0 must be recorded, the broken one included.
    EXPECT_EQ(job.LoadedCells(), 4u);
    for (size_t k = 0; k < 3; ++k) ExpectSpan(line, 4 * k, 4 * k + 4, colours[k], "row 0, cell " + std::to_string(k));
    for (uint32_t nLine = 2; nLine < 4; ++nLine) {
      ASSERT_TRUE(job.ReadLine(nLine, line).Success());
      for (size_t k = 0; k < 3; ++k) ExpectSpan(line, 4 * k, 4 * k + 4, colours[3 + k], "row 1, cell " + std::to_string(k));
      ExpectSpan(line, 12, 16, kWhite, "empty cell");
    }
  }
}

// A JP2 or ECW cell that cannot be opened gives NCS_TILE_NOT_READABLE rather than the raster-tile
// error.
TEST(ScanlineAssembly, UnreadableJp2CellIsError2NamingTheTileAndLeavesNoReaderOpen) {
  CScratchDir dir;
  WriteGarbage(dir / "broken.jp2");
  CJp2TileSpec good;
  good.m_nWidth = 4, good.m_nHeight = 2;
  ASSERT_TRUE(WriteJp2Tile(dir / "good.jp2", good).Success());
  for (const std::string& strBad : {dir / "broken.jp2", dir / "missing.ecw"}) {
    const CTileGrid grid{CTileRow{dir / "good.jp2", strBad, ""}};
    CTestCompressor job;
    job.PrepareRun(grid, 4, 2);
    CLineBuffers line(12);
    const CNCSError error = job.ReadLine(0, line);
    EXPECT_EQ(error.GetErrorNumber(), NCS_TILE_NOT_READABLE);
    const std::string strMessage = error.GetErrorMessage();
    EXPECT_NE(strMessage.find(strBad + ": "), std::string::npos) << strMessage;
    EXPECT_GT(strMessage.size(), strMessage.find(strBad) + strBad.size() + 4) << "no reason given: " << strMessage;
    EXPECT_EQ(line.At(3), Jp2GradientPixel(3, 0));
    EXPECT_EQ(line.At(8), kWhite);
    EXPECT_EQ(job.LoadedCells(), 3u);
    // Only the good JP2 keeps a reader open; the failed open leaves none behind.
    EXPECT_EQ(job.OpenReaders(), 1u);
  }
}

TEST(ScanlineAssembly, CancelEndsTheLineWith52WhereverItIsPressed) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "a.png", 4, 2, {1, 2, 3});
  const CTileGrid grid{CTileRow{dir / "a.png", dir / "a.png", dir / "a.png"}};
  // Queries: one per cell while the row opens, then one per cell and one
  // per pixel of raster cells while the line is assembled.
  for (int nAnswered : {0, 1, 3, 4, 6, 12}) {
    CTestCompressor job;
    CRecordingProgress progress;
    progress.m_nCancelAfterQueries = nAnswered;
    job.PrepareRun(grid, 4, 2);
    job.AttachProgress(&progress);
    CLineBuffers line(12);
    // Wherever the cancel falls, the result is NCS_USER_CANCELLED, not a tile error.
    EXPECT_EQ(job.ReadLine(0, line).GetErrorNumber(), NCS_USER_CANCELLED) << nAnswered;
    EXPECT_LE(job.LoadedCells(), 3u);
    if (nAnswered < 3) {
      EXPECT_EQ(job.LoadedCells(), static_cast<size_t>(nAnswered));
    }
  }
}

// Each kind of exception thrown while the first cell is read must become NCS_RASTER_TILE_MISSING
// with a reason that names the kind, and the second cell must still be assembled.
TEST(ScanlineAssembly, ExceptionInACellIsCaughtByKindAndTheWalkGoesOn) {
  // The progress box's text call runs inside the guarded cell, so a
  // throwing box stands in for a tile access that throws.
  CScratchDir dir;
  WriteSolidRasterTile(dir / "first.png", 4, 2, {1, 2, 3});
  WriteSolidRasterTile(dir / "second.png", 4, 2, {4, 5, 6});
  const CTileGrid grid{CTileRow{dir / "first.png", dir / "second.png"}};
  const struct {
    const char* szKind;
    std::function<void()> fnThrow;
    const char* szShown;  // null: no message box
    const char* szReason;
  } kCases[] = {
      {"structured", [] { throw CSE_Exception(0xC0000094u); }, "Interger Divide by Zero", "Interger Divide by Zero"},
      {"unnamed structured", [] { throw CSE_Exception(0x12345678u); }, "", "structured exception"},
      {"codec error", [] { throw CNCSError(NCS_FILE_CORRUPT, "bad box"); }, nullptr, "bad box"},
      {"memory", [] { throw std::bad_alloc(); }, nullptr, "out of memory"},
      {"file", [] { throw std::ios_base::failure("disk went away"); }, nullptr, "disk went away"},
      {"image library", [] { throw Magick::ErrorCache("cache exhausted"); }, nullptr, "cache exhausted"},
      {"text", [] { throw "plain text"; }, nullptr, "plain text"},
      {"string", [] { throw std::string("a string"); }, nullptr, "a string"},
      {"integer", [] { throw 42; }, nullptr, "42"},
      {"anything", [] { throw 2.5; }, nullptr, "unknown exception"},
  };
  for (const auto& c : kCases) {
    CRecordingFrontEnd frontEnd;
    frontEnd.m_progress.m_fnOnText = [&](const std::string& strText) {
      // The callback throws only for the first tile's Reading text, so the second cell runs
      // normally.
      if (strText == "Reading tile " + grid[0][0]) c.fnThrow();
    };
    CTestCompressor job;
    job.SetFrontEnd(&frontEnd);
    job.PrepareRun(grid, 4, 2);
    job.AttachProgress(&frontEnd.m_progress);
    CLineBuffers line(8);
    const CNCSError error = job.ReadLine(0, line);

    EXPECT_EQ(error.GetErrorNumber(), NCS_RASTER_TILE_MISSING) << c.szKind;
    EXPECT_NE(error.GetErrorMessage().find(c.szReason), std::string::npos) << c.szKind << ": " << error.GetErrorMessage();
    EXPECT_NE(error.GetErrorMessage().find(grid[0][0]), std::string::npos) << c.szKind;
    // Only structured exceptions raise a message box; it shows the code's name, or an empty string
    // when the code has no name.
    if (c.szShown)
      EXPECT_EQ(frontEnd.m_messages, std::vector<std::string>{c.szShown}) << c.szKind;
    else
      EXPECT_TRUE(frontEnd.m_messages.empty()) << c.szKind;
    // x = 4 is the first pixel of the second cell.
    EXPECT_EQ(line.At(4), (CRgb{4, 5, 6})) << c.szKind;
  }
}

// Row 0 is {tile, empty} and row 1 is {empty, tile}. Each row opening gives one Loading and one
// Reading text per raster tile, empty cells give none, and lines inside an open row give none, so
// four lines produce four texts.
TEST(ScanlineAssembly, StatusTextsNameEachRasterTileWhileItsRowOpens) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "a.png", 4, 2, {1, 2, 3});
  const CTileGrid grid{CTileRow{dir / "a.png", ""}, CTileRow{"", dir / "a.png"}};
  CTestCompressor job;
  CRecordingProgress progress;
  job.PrepareRun(grid, 4, 2);
  job.AttachProgress(&progress);
  CLineBuffers line(8);
  for (uint32_t nLine = 0; nLine < 4; ++nLine) ASSERT_TRUE(job.ReadLine(nLine, line).Success());

  const std::string strTile = dir / "a.png";
  const std::vector<std::string> expected{"Loading tile " + strTile, "Reading tile " + strTile,
                                          "Loading tile " + strTile, "Reading tile " + strTile};
  EXPECT_EQ(progress.m_texts, expected);
  // After a successful run the status text is left empty.
  EXPECT_TRUE(job.Status().empty());
}
