// The reading side: tiles made with the fixture maker and with GDAL itself.
#include <gtest/gtest.h>

#include "CodecTestSupport.h"

namespace {

// Reads every line of a view and compares it with the pattern shifted by
// the window's origin.
void ExpectViewMatches(CNCSFile& file, uint32_t nWidth, uint32_t nHeight, int32_t nX0, int32_t nY0,
                       const std::vector<int32_t>& bandList) {
  // One buffer of nWidth bytes per requested band. pointers holds their addresses in bandList
  // order, which is the order ReadLineBIL fills them.
  std::vector<std::vector<uint8_t>> lines(bandList.size(), std::vector<uint8_t>(nWidth));
  std::vector<void*> pointers;
  for (auto& line : lines) pointers.push_back(line.data());
  for (uint32_t y = 0; y < nHeight; ++y) {
    // Each call delivers the next line of the view into the band buffers.
    ASSERT_EQ(file.ReadLineBIL(NCSCT_UINT8, static_cast<uint16_t>(bandList.size()), pointers.data()), NCSECW_READ_OK)
        << "line " << y;
    for (uint32_t x = 0; x < nWidth; ++x) {
      // View pixel (x, y) is image pixel (x + nX0, y + nY0). bandList[b] picks which pattern
      // channel output band b must hold, so the list {2, 0} expects channel 2 and then channel 0.
      CRgb rgb = Jp2GradientPixel(x + nX0, y + nY0);
      for (size_t b = 0; b < bandList.size(); ++b)
        ASSERT_EQ(lines[b][x], rgb[bandList[b]]) << "band " << b << " at " << x << ", " << y;
    }
  }
  // After nHeight lines the view is used up, so one more read must fail and not repeat or wrap.
  EXPECT_EQ(file.ReadLineBIL(NCSCT_UINT8, static_cast<uint16_t>(bandList.size()), pointers.data()),
            NCSECW_READ_FAILED)
      << "a line past the view";
}

}  // namespace

TEST(CodecReader, ViewDeliversTheTileLineByLine) {
  CScratchFolder folder;
  CJp2TileSpec fixture;
  fixture.m_nWidth = 70;
  fixture.m_nHeight = 1100;  // two encoder strips
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("tile.jp2"), fixture));

  struct {
    const char* szWhat;
    uint32_t nWidth, nHeight;
    int32_t nX0, nY0;
    std::vector<int32_t> bands;
  } const cases[] = {
      {"whole tile", 70, 1100, 0, 0, {0, 1, 2}},
      {"top-left window", 50, 1030, 0, 0, {0, 1, 2}},
      {"inner window across the strip boundary", 20, 30, 5, 1010, {0, 1, 2}},
      {"bands reordered", 70, 3, 0, 0, {2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CNCSFile file;
    ASSERT_NCS_OK(file.Open(folder.Path("tile.jp2").c_str(), false, false));
    // The bottom-right corner is inclusive. For the inner window that is x from 5 to 5 + 20 - 1 =
    // 24 and y from 1010 to 1039.
    ASSERT_TRUE(file.SetView(static_cast<uint32_t>(c.bands.size()), c.bands.data(), c.nWidth, c.nHeight, c.nX0,
                             c.nY0, c.nX0 + static_cast<int32_t>(c.nWidth) - 1,
                             c.nY0 + static_cast<int32_t>(c.nHeight) - 1)
                    .Success());
    ExpectViewMatches(file, c.nWidth, c.nHeight, c.nX0, c.nY0, c.bands);
    // The reader's strip is the only copy: GDAL's block cache is left empty.
    EXPECT_EQ(GDALGetCacheUsed64(), 0);
  }
}

TEST(CodecReader, FilesWrittenHereGiveBackTheirHeader) {
  CScratchFolder folder;
  CJp2TileSpec fixture;
  fixture.m_nWidth = 33;
  fixture.m_nHeight = 21;
  fixture.m_dOriginX = 612345.5;
  fixture.m_dOriginY = 5432100.25;
  fixture.m_dCellIncrementX = 0.2;
  fixture.m_dCellIncrementY = -0.2;
  fixture.m_strProjection = "UTM zone 33N";
  fixture.m_strDatum = "ETRS89";
  fixture.m_nUnits = ECW_CELL_UNITS_FEET;  // deliberately not the system's own unit
  fixture.m_nCompressionRate = 7;
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("tile.ecw"), fixture));

  CNCSFile file;
  ASSERT_NCS_OK(file.Open(folder.Path("tile.ecw").c_str(), false, false));
  const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
  ASSERT_TRUE(pInfo);
  EXPECT_EQ(pInfo->nSizeX, 33u);
  EXPECT_EQ(pInfo->nSizeY, 21u);
  EXPECT_EQ(pInfo->nBands, 3);
  EXPECT_EQ(pInfo->nCompressionRate, 7);
  EXPECT_EQ(pInfo->eCellSizeUnits, ECW_CELL_UNITS_FEET);
  // Exact equality: the header values must come back bit for bit, not merely close.
  EXPECT_EQ(pInfo->fCellIncrementX, 0.2);
  EXPECT_EQ(pInfo->fCellIncrementY, -0.2);
  EXPECT_EQ(pInfo->fOriginX, 612345.5);
  EXPECT_EQ(pInfo->fOriginY, 5432100.25);
  EXPECT_STREQ(pInfo->szProjection, "UTM zone 33N");
  EXPECT_STREQ(pInfo->szDatum, "ETRS89");
  EXPECT_EQ(pInfo->eColorSpace, NCSCS_sRGB);
  EXPECT_EQ(pInfo->eCellType, NCSCT_UINT8);
  // The band descriptions follow the three sRGB bands in order.
  EXPECT_STREQ(pInfo->pBands[0].szDesc, "Red");
  EXPECT_STREQ(pInfo->pBands[1].szDesc, "Green");
  EXPECT_STREQ(pInfo->pBands[2].szDesc, "Blue");
  EXPECT_EQ(pInfo->pBands[2].nBits, 8);
  // After Close the reader holds no header, and GetFileInfo reports that with null.
  file.Close(true);
  EXPECT_EQ(file.GetFileInfo(), nullptr);
}

// A JPEG 2000 file from another program: names and units come from its
// coordinate system through the catalogue.
TEST(CodecReader, ForeignFileHeaderComesFromItsCoordinateSystem) {
  CScratchFolder folder;
  // Registers GDAL's drivers, so GetDriverByName can find MEM and JP2OpenJPEG.
  GDALAllRegister();
  struct {
    const char* szSrs;
    const char* szProjection;
    const char* szDatum;
    int nUnits;
  } const cases[] = {
      {"EPSG:32633", "UTM zone 33N", "WGS 84", ECW_CELL_UNITS_METERS},
      {"EPSG:4258", "GEOGRAPHIC", "ETRS89", ECW_CELL_UNITS_DEGREES},
      {"EPSG:2227", "SPCS83 California zone 3 (US Survey feet)", "NAD83", ECW_CELL_UNITS_FEET},
      // GDAL gives a file without a system a local one in metres.
      {nullptr, "RAW", "RAW", ECW_CELL_UNITS_METERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szProjection);
    GDALDriver* pMem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDatasetUniquePtr pSource(pMem->Create("", 24, 16, 3, GDT_Byte, nullptr));
    // The origin is (1000, 9000) with pixels 2 wide and -2 high. The later checks on fOriginX and
    // fCellIncrementY expect exactly these values.
    double adf[6] = {1000.0, 2.0, 0.0, 9000.0, 0.0, -2.0};
    pSource->SetGeoTransform(adf);
    if (c.szSrs) {
      OGRSpatialReference srs;
      srs.SetFromUserInput(c.szSrs);
      pSource->SetSpatialRef(&srs);
    }
    const std::string strPath = folder.Path(std::string("foreign") + std::to_string(c.nUnits) + ".jp2");
    // QUALITY=50 gives a lossy codestream. For it the reader only has to report a compression rate
    // of at least 1.
    const char* apszOptions[] = {"QUALITY=50", nullptr};
    GDALDatasetUniquePtr pOut(GetGDALDriverManager()->GetDriverByName("JP2OpenJPEG")->CreateCopy(
        strPath.c_str(), pSource.get(), FALSE, const_cast<char**>(apszOptions), nullptr, nullptr));
    ASSERT_TRUE(pOut);
    // Closing the GDAL dataset finishes the file before the codec reader opens it.
    pOut.reset();

    CNCSFile file;
    ASSERT_NCS_OK(file.Open(strPath.c_str(), false, false));
    const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
    EXPECT_STREQ(pInfo->szProjection, c.szProjection);
    EXPECT_STREQ(pInfo->szDatum, c.szDatum);
    EXPECT_EQ(pInfo->eCellSizeUnits, c.nUnits);
    EXPECT_EQ(pInfo->fOriginX, 1000.0);
    EXPECT_EQ(pInfo->fCellIncrementY, -2.0);
    EXPECT_GE(pInfo->nCompressionRate, 1);
  }
}

TEST(CodecReader, BadFilesAreRefusedWithAReason) {
  CScratchFolder folder;
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("good.jp2"), CJp2TileSpec()));
  std::string strGood = ReadFileBytes(folder.Path("good.jp2"));
  WriteFileBytes(folder.Path("text.jp2"), "just some text, not an image\n");
  // The header holds a zero byte, so the string is built with an explicit length rather than
  // stopping at that byte.
  const char kVendorHead[] = "\x10\x01\x00\x00 not readable without an ECW driver";
  WriteFileBytes(folder.Path("vendor.ecw"), std::string(kVendorHead, sizeof(kVendorHead) - 1));
  // The first 40 bytes of a good file: its beginning, but no complete image.
  WriteFileBytes(folder.Path("header-only.jp2"), strGood.substr(0, 40));
  std::string strScrambled = strGood;
  // The second half is overwritten with i * 7 cut to a char. The front of the file stays intact
  // while the image data becomes garbage.
  for (size_t i = strScrambled.size() / 2; i < strScrambled.size(); ++i) strScrambled[i] = static_cast<char>(i * 7);
  WriteFileBytes(folder.Path("scrambled.jp2"), strScrambled);
  // Cut three quarters into the codestream, whatever boxes follow it.
  const size_t nCodestreamBox = strGood.find("jp2c") - 4;
  uint32_t nCodestreamBoxLength = 0;
  for (size_t i = nCodestreamBox; i < nCodestreamBox + 4; ++i)
    nCodestreamBoxLength = nCodestreamBoxLength << 8 | static_cast<unsigned char>(strGood[i]);
  // Keeps everything before the box plus three quarters of it. For example, a box at offset 100
  // with length 4000 leaves 100 + 3000 = 3100 bytes.
  WriteFileBytes(folder.Path("truncated.jp2"), strGood.substr(0, nCodestreamBox + nCodestreamBoxLength * 3 / 4));
  GDALAllRegister();
  // A real TIFF under a .jp2 name: the reader has to judge by content, not by extension.
  GDALDatasetUniquePtr pTiff(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
      folder.Path("tiff-named.jp2").c_str(), 4, 4, 3, GDT_Byte, nullptr));
  pTiff.reset();

  struct {
    const char* szName;
    int nExpected;
  } const cases[] = {
      {"missing.jp2", NCS_FILE_OPEN_FAILED},     {"", NCS_FILE_OPEN_FAILED},  // the folder itself
      {"text.jp2", NCS_FILE_NOT_SUPPORTED},      {"tiff-named.jp2", NCS_FILE_NOT_SUPPORTED},
      {"vendor.ecw", NCS_FILE_NOT_SUPPORTED},
      {"header-only.jp2", NCS_FILE_CORRUPT},     {"scrambled.jp2", NCS_FILE_CORRUPT},
      {"truncated.jp2", NCS_FILE_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    CNCSFile file;
    const std::string strPath = folder.Path(c.szName);
    CNCSError error = file.Open(strPath.c_str(), false, false);
    // Damage in the image data shows when the view first decodes it.
    if (error.Success()) {
      int32_t bands[3] = {0, 1, 2};
      const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
      // The view covers the whole image, with the inclusive corner at (nSizeX - 1, nSizeY - 1).
      error = file.SetView(3, bands, pInfo->nSizeX, pInfo->nSizeY, 0, 0, static_cast<int32_t>(pInfo->nSizeX) - 1,
                           static_cast<int32_t>(pInfo->nSizeY) - 1);
    }
    EXPECT_EQ(error.GetErrorNumber(), c.nExpected) << error.GetErrorMessage();
    // Every refusal must name the file it concerns.
    EXPECT_NE(error.GetErrorMessage().find(strPath), std::string::npos) << error.GetErrorMessage();
  }
}

TEST(CodecReader, ViewsOutsideTheImageAreRefused) {
  CScratchFolder folder;
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("tile.jp2"), CJp2TileSpec()));  // 16 x 16
  int32_t bands[3] = {0, 1, 2};
  // Band index 3 lies past the three bands 0 to 2.
  int32_t badBand[1] = {3};
  struct {
    const char* szWhat;
    uint32_t nBands;
    const int32_t* pBands;
    uint32_t nWidth, nHeight;
    int32_t nTLX, nTLY, nBRX, nBRY;
  } const cases[] = {
      {"past the right edge", 3, bands, 17, 16, 0, 0, 16, 15},
      {"negative corner", 3, bands, 16, 16, -1, 0, 14, 15},
      {"size disagrees with window", 3, bands, 8, 8, 0, 0, 15, 15},
      {"too many bands", 4, bands, 16, 16, 0, 0, 15, 15},
      {"band out of range", 1, badBand, 16, 16, 0, 0, 15, 15},
      {"no band list", 3, nullptr, 16, 16, 0, 0, 15, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CNCSFile file;
    ASSERT_NCS_OK(file.Open(folder.Path("tile.jp2").c_str(), false, false));
    EXPECT_EQ(file.SetView(c.nBands, c.pBands, c.nWidth, c.nHeight, c.nTLX, c.nTLY, c.nBRX, c.nBRY).GetErrorNumber(),
              NCS_INVALID_VIEW);
    uint8_t line[3][32];
    void* pointers[3] = {line[0], line[1], line[2]};
    // Once SetView is refused no view exists, so reading a line must fail as well.
    EXPECT_EQ(file.ReadLineBIL(NCSCT_UINT8, 3, pointers), NCSECW_READ_FAILED);
  }
  CNCSFile closed;
  // A file that was never opened refuses a view with NCS_NOT_OPEN rather than NCS_INVALID_VIEW.
  EXPECT_EQ(closed.SetView(3, bands, 16, 16, 0, 0, 15, 15).GetErrorNumber(), NCS_NOT_OPEN);
}

// A file of ours placed anew by another tool keeps our metadata copies,
// which then disagree with the georeferencing boxes: the boxes win, for the
// place and for the coordinate system.
TEST(CodecReader, GeoreferencingBoxesWinOverStaleCopies) {
  CScratchFolder folder;
  CJp2TileSpec fixture;
  fixture.m_dOriginX = 612345.5;
  fixture.m_dOriginY = 5432100.25;
  fixture.m_strProjection = "UTM zone 33N";
  fixture.m_strDatum = "ETRS89";
  ASSERT_NCS_OK(WriteJp2Tile(folder.Path("ours.jp2"), fixture));
  // The new corners span 32 units across the 16 x 16 image, giving 32 / 16 = 2 per pixel and -2 in
  // y. WRITE_METADATA=YES carries the stale copies over, and REVERSIBLE at QUALITY=100 keeps the
  // pixels.
  const std::string strCommand = "gdal_translate -q -of JP2OpenJPEG -co WRITE_METADATA=YES -co QUALITY=100 "
                                 "-co REVERSIBLE=YES -a_srs EPSG:32632 -a_ullr 500000 6000000 500032 5999968 '" +
                                 folder.Path("ours.jp2") + "' '" + folder.Path("moved.jp2") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(strCommand.c_str()), 0);
  // Removes any sidecar GDAL left. The georeferencing then comes only from the boxes inside the
  // file.
  std::remove((folder.Path("moved.jp2") + ".aux.xml").c_str());

  CNCSFile file;
  ASSERT_NCS_OK(file.Open(folder.Path("moved.jp2").c_str(), false, false));
  const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
  ASSERT_TRUE(pInfo);
  EXPECT_EQ(pInfo->fOriginX, 500000);
  EXPECT_EQ(pInfo->fOriginY, 6000000);
  EXPECT_EQ(pInfo->fCellIncrementX, 2);
  EXPECT_EQ(pInfo->fCellIncrementY, -2);
  // The projection follows EPSG:32632 from the boxes, not the "UTM zone 33N" in the copied
  // metadata.
  EXPECT_STREQ(pInfo->szProjection, "UTM zone 32N");
  EXPECT_STREQ(pInfo->szDatum, "WGS 84");
}
