// The HTJ2K output, read back with GDAL (whose OpenJPEG decodes HTJ2K).
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>

#include "CodecTestSupport.h"

namespace {

double FileSize(const std::string& strPath) {
  struct stat st {};
  return stat(strPath.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
}

// The codestream inside the file: its main header (up to the first
// tile-part) as marker codes, and the number of tile-parts.
struct CCodestreamLook {
  std::vector<uint16_t> mainMarkers;
  size_t nTileParts = 0;
};

CCodestreamLook LookIntoCodestream(const std::string& strBytes) {
  auto be16 = [&](size_t n) { return static_cast<uint16_t>(uint8_t(strBytes[n]) << 8 | uint8_t(strBytes[n + 1])); };
  auto be32 = [&](size_t n) { return uint32_t{be16(n)} << 16 | be16(n + 2); };
  CCodestreamLook look;
  const size_t nSoc = strBytes.find("\xFF\x4F\xFF\x51");
  if (nSoc == std::string::npos) return look;
  size_t nPos = nSoc + 2;
  while (nPos + 4 <= strBytes.size() && be16(nPos) != 0xFF90) {
    look.mainMarkers.push_back(be16(nPos));
    nPos += 2 + be16(nPos + 2);
  }
  while (nPos + 12 <= strBytes.size() && be16(nPos) == 0xFF90 && be32(nPos + 6) > 0) {
    ++look.nTileParts;
    nPos += be32(nPos + 6);
  }
  return look;
}

bool Contains(const std::vector<uint16_t>& markers, uint16_t nMarker) {
  return std::find(markers.begin(), markers.end(), nMarker) != markers.end();
}

}  // namespace

// Lossless HTJ2K decodes exactly, also for thin images, several rows of
// encoder tiles and a last row of a few lines; the file is a JPH file with
// a tile-part index, and nothing else is left in the folder.
TEST(Htj2kWriter, LosslessIsExactInAJphFile) {
  struct {
    uint32_t nWidth, nHeight;
    size_t nTiles;
  } const cases[] = {{1, 1, 1}, {97, 1030, 3}, {3000, 7, 6}, {2, 2100, 5}, {1100, 1030, 9}};  // 512-pixel tiles
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight));
    CScratchFolder folder;
    CTestRecord record(c.nWidth, c.nHeight);
    CRecordingWriter writer;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("out.jph")));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.jph"});

    const std::string strBytes = ReadFileBytes(folder.Path("out.jph"));
    ASSERT_GT(strBytes.size(), 40u);
    EXPECT_EQ(strBytes.substr(16, 8), "ftypjph ") << "brand";
    EXPECT_EQ(strBytes.find("jp2 "), std::string::npos) << "a Part-1 reader must not take it for its own";
    const CCodestreamLook look = LookIntoCodestream(strBytes);
    EXPECT_TRUE(Contains(look.mainMarkers, 0xFF50)) << "capabilities marker of HTJ2K";
    EXPECT_TRUE(Contains(look.mainMarkers, 0xFF55)) << "tile-part lengths";
    EXPECT_EQ(look.nTileParts, c.nTiles);

    CDecodedImage image = DecodeWithGdal(folder.Path("out.jph"));
    ASSERT_EQ(image.nWidth, static_cast<int>(c.nWidth));
    ASSERT_EQ(image.nHeight, static_cast<int>(c.nHeight));
    EXPECT_EQ(Psnr(image, Jp2GradientPixel), 99.0) << "pixels differ at ratio 1";
  }
}

// The step search lands the file near raw / N, with the quality falling as
// the ratio rises; the image spans three rows of encoder tiles.
TEST(Htj2kWriter, RatioLandsWithinTenPercent) {
  const uint32_t nWidth = 600, nHeight = 2200;
  const double dRaw = nWidth * nHeight * 3.0;
  double dLastPsnr = 100.0;
  for (uint16_t nRate : {4, 10, 40}) {
    SCOPED_TRACE("ratio " + std::to_string(nRate));
    CScratchFolder folder;
    CTestRecord record(nWidth, nHeight, nRate);
    CRecordingWriter writer;
    writer.m_fnPixel = SmoothPixel;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("out.jph")));
    const double dAchieved = dRaw / FileSize(folder.Path("out.jph"));
    EXPECT_NEAR(dAchieved, nRate, 0.1 * nRate);
    const double dPsnr = Psnr(DecodeWithGdal(folder.Path("out.jph")), SmoothPixel);
    EXPECT_GT(dPsnr, 28.0);
    EXPECT_LT(dPsnr, dLastPsnr) << "a higher ratio should lose more";
    dLastPsnr = dPsnr;
  }
}

// The same georeferencing and header fields as the Part-1 output.
TEST(Htj2kWriter, GeoreferencingAndHeaderReadBack) {
  struct {
    const char* szProjection;
    const char* szDatum;
    double dOriginX, dOriginY, dIncX, dIncY;
    const char* szExpectedEpsg;  // null: no coordinate system
  } const cases[] = {
      {"UTM zone 32N", "WGS 84", 500000.25, 5300000.75, 0.5, -0.5, "32632"},
      {"UTM zone 32N", "ETRS89", 500000, 5300000, 1, 1, "25832"},  // map Y grows downward
      {"RAW", "RAW", 100, 200, 1, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.szProjection) + " / " + c.szDatum);
    CScratchFolder folder;
    CTestRecord record(40, 30, 10);
    record.m_strProjection = c.szProjection;
    record.m_strDatum = c.szDatum;
    record.m_info.fOriginX = c.dOriginX;
    record.m_info.fOriginY = c.dOriginY;
    record.m_info.fCellIncrementX = c.dIncX;
    record.m_info.fCellIncrementY = c.dIncY;
    CRecordingWriter writer;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("geo.jph")));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"geo.jph"});

    GDALDatasetUniquePtr pDataset = OpenWithGdal(folder.Path("geo.jph"));
    ASSERT_TRUE(pDataset);
    double adf[6] = {};
    ASSERT_EQ(pDataset->GetGeoTransform(adf), CE_None);
    EXPECT_DOUBLE_EQ(adf[0], c.dOriginX);
    EXPECT_DOUBLE_EQ(adf[1], c.dIncX);
    EXPECT_DOUBLE_EQ(adf[3], c.dOriginY);
    EXPECT_DOUBLE_EQ(adf[5], c.dIncY);
    EXPECT_EQ(pDataset->GetRasterBand(1)->GetColorInterpretation(), GCI_RedBand);
    EXPECT_STREQ(pDataset->GetMetadataItem("NCS_COMPRESSION_RATE"), "10");
    const OGRSpatialReference* pSrs = pDataset->GetSpatialRef();
    if (!c.szExpectedEpsg) {
      EXPECT_EQ(pSrs, nullptr) << "no system is made up for a file without one";
      continue;
    }
    ASSERT_TRUE(pSrs && pSrs->GetAuthorityCode(nullptr));
    EXPECT_STREQ(pSrs->GetAuthorityCode(nullptr), c.szExpectedEpsg);

    // The codec layer's own reader takes the file back with its header.
    CNCSFile reader;
    ASSERT_NCS_OK(reader.Open(folder.Path("geo.jph").c_str(), false, false));
    EXPECT_DOUBLE_EQ(reader.GetFileInfo()->fCellIncrementY, c.dIncY);
    EXPECT_EQ(reader.GetFileInfo()->nCompressionRate, 10);
  }
}

// The name chooses the codec unless one is set; a codec and a name that do
// not go together are refused before anything is written.
TEST(Htj2kWriter, CodecAndNameMustAgree) {
  EXPECT_EQ(CodecForName("a/b.JPH"), OutputCodec::Htj2k);
  EXPECT_EQ(CodecForName("a.jph/b.jp2"), OutputCodec::Jpeg2000);
  EXPECT_EQ(CodecForName("b"), OutputCodec::Jpeg2000);
  struct {
    const char* szName;
    std::optional<OutputCodec> eCodec;
    bool bAccepted;
  } const cases[] = {
      {"out.jph", std::nullopt, true},         {"out.jph", OutputCodec::Htj2k, true},
      {"out.jp2", OutputCodec::Htj2k, false},  {"out.jph", OutputCodec::Jpeg2000, false},
      {"out.ecw", OutputCodec::Jpeg2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    CScratchFolder folder;
    CTestRecord record(10, 10);
    CRecordingWriter writer;
    writer.m_nWidth = 10;
    if (c.eCodec) writer.SetOutputCodec(*c.eCodec);
    ASSERT_NCS_OK(writer.SetFileInfo(record.Info()));
    CNCSError error = writer.Open(folder.Path(c.szName).c_str(), false, true);
    EXPECT_EQ(error.Success(), c.bAccepted) << error.GetErrorMessage();
    if (!c.bAccepted) {
      EXPECT_NE(error.GetErrorMessage().find(".jph"), std::string::npos) << error.GetErrorMessage();
      EXPECT_TRUE(folder.Entries().empty());
    }
  }
}

// A cancel or a line error leaves neither the output nor the intermediate
// codestream, and keeps an earlier file.
TEST(Htj2kWriter, FailedOrCancelledRunKeepsTheEarlierFile) {
  struct {
    const char* szWhat;
    int64_t nCancelAt;
    int64_t nFailAt;
    int nExpected;
  } const cases[] = {
      {"cancel in the second row of tiles", 1500, -1, NCS_USER_CANCELLED},
      {"tile missing in the first row", -1, 700, NCS_RASTER_TILE_MISSING},
      {"tile missing on the last line", -1, 2099, NCS_RASTER_TILE_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CScratchFolder folder;
    const std::string strTarget = folder.Path("target.jph");
    WriteFileBytes(strTarget, "an earlier file");
    CTestRecord record(40, 2100, 10);
    CRecordingWriter writer;
    writer.m_nCancelAtLine = c.nCancelAt;
    writer.m_nFailAtLine = c.nFailAt;
    EXPECT_EQ(WriteImage(writer, record, strTarget).GetErrorNumber(), c.nExpected);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"target.jph"});
    EXPECT_EQ(ReadFileBytes(strTarget), "an earlier file");
  }
}

// Rows of tiles are coded on several workers at once; the file must not
// depend on how many, lossy or lossless, with a partial last row of tiles
// and more rows than workers. (With a partial last column, OpenJPH 0.9 reads
// memory it never wrote while coding lossy tiles (valgrind shows it), so the
// bytes vary a little from run to run even with one job; the decoded pixels
// must still be the same.)
TEST(Htj2kWriter, FileIsTheSameWhateverTheNumberOfJobs) {
  struct {
    uint32_t nWidth;
    uint16_t nRate;
    bool bSameBytes;
  } const cases[] = {{1024, 10, true}, {1024, 1, true}, {1100, 10, false}};  // 512-pixel tiles, 5 rows
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " wide, ratio " + std::to_string(c.nRate));
    CScratchFolder folder;
    std::string strFirst;
    CDecodedImage first;
    for (uint32_t nJobs : {1u, 2u, 3u}) {
      CTestRecord record(c.nWidth, 2100, c.nRate);
      CRecordingWriter writer;
      writer.m_fnPixel = SmoothPixel;
      writer.SetEncoderJobs(nJobs);
      const std::string strPath = folder.Path("jobs" + std::to_string(nJobs) + ".jph");
      ASSERT_NCS_OK(WriteImage(writer, record, strPath));
      const std::string strBytes = c.bSameBytes ? ReadFileBytes(strPath) : std::string();
      CDecodedImage image = c.bSameBytes ? CDecodedImage() : DecodeWithGdal(strPath);
      if (nJobs == 1) {
        strFirst = strBytes;
        first = std::move(image);
      } else if (c.bSameBytes) {
        EXPECT_TRUE(strBytes == strFirst) << nJobs << " jobs";
      } else {
        ASSERT_EQ(image.nWidth, static_cast<int>(c.nWidth));
        EXPECT_TRUE(image.samples == first.samples) << nJobs << " jobs";
      }
    }
  }
}
