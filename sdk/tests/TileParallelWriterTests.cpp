// The JPEG 2000 output coded by several workers at once: the same file
// whatever their number, georeferenced and decoded as written.
#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include "CodecTestSupport.h"

namespace {

// The contiguous codestream box's content, "" when there is none.
std::string CodestreamOf(const std::string& strFile) {
  // Walks the top-level boxes. Each box starts with a 4-byte big-endian length, counting its
  // 8-byte header, followed by a 4-byte type.
  for (size_t nAt = 0; nAt + 8 <= strFile.size();) {
    uint64_t nLength = 0;
    for (int i = 0; i < 4; ++i) nLength = nLength << 8 | static_cast<unsigned char>(strFile[nAt + i]);
    // A length of 0 means the box runs to the end of the file, so npos takes the rest. Otherwise
    // the content is the length minus the 8 header bytes.
    if (strFile.compare(nAt + 4, 4, "jp2c") == 0) return strFile.substr(nAt + 8, nLength ? nLength - 8 : std::string::npos);
    // A length below 8 cannot be stepped over, so the walk stops with no codestream.
    if (nLength < 8) return "";
    nAt += nLength;
  }
  return "";
}

}  // namespace

// 1300 x 700 in 512-pixel tiles: the last tile column and row are partial.
TEST(TileParallelWriter, SameCodestreamWhateverTheJobs) {
  for (uint16_t nRate : {10, 1}) {
    SCOPED_TRACE(nRate);
    std::string strFirst;
    for (uint32_t nJobs : {1u, 2u, 3u}) {
      SCOPED_TRACE(nJobs);
      CScratchFolder folder;
      CTestRecord record(1300, 700, nRate);
      record.m_strProjection = "UTM zone 32N";
      record.m_strDatum = "WGS 84";
      record.m_info.fOriginX = 500000.25;
      record.m_info.fOriginY = 5300000.75;
      record.m_info.fCellIncrementX = 0.5;
      record.m_info.fCellIncrementY = -0.5;
      CRecordingWriter writer;
      writer.m_fnPixel = GrainyPixel;
      writer.SetEncoderJobs(nJobs);
      const std::string strPath = folder.Path("mosaic.jp2");
      ASSERT_NCS_OK(WriteImage(writer, record, strPath));
      // Only the codestream is compared, so the boxes around it are left out of the comparison.
      const std::string strCodestream = CodestreamOf(ReadFileBytes(strPath));
      ASSERT_GT(strCodestream.size(), 1000u);
      if (nJobs == 1) {
        strFirst = strCodestream;
        continue;
      }
      EXPECT_TRUE(strCodestream == strFirst) << "the codestream differs from the one coded by one worker";
      // Decoding and georeferencing are checked once per ratio, on the two-worker file, after its
      // codestream has matched the one-worker result.
      if (nJobs != 2) continue;

      const CDecodedImage image = DecodeWithGdal(strPath);
      ASSERT_EQ(image.nWidth, 1300);
      ASSERT_EQ(image.nHeight, 700);
      if (nRate == 1)
        EXPECT_EQ(Psnr(image, GrainyPixel), 99.0) << "pixels differ at ratio 1";
      else
        EXPECT_GT(Psnr(image, GrainyPixel), 25.0);
      GDALDatasetUniquePtr pDataset = OpenWithGdal(strPath);
      double adf[6] = {};
      ASSERT_EQ(pDataset->GetGeoTransform(adf), CE_None);
      EXPECT_DOUBLE_EQ(adf[0], 500000.25);
      EXPECT_DOUBLE_EQ(adf[1], 0.5);
      EXPECT_DOUBLE_EQ(adf[3], 5300000.75);
      EXPECT_DOUBLE_EQ(adf[5], -0.5);
      const OGRSpatialReference* pSrs = pDataset->GetSpatialRef();
      ASSERT_TRUE(pSrs && pSrs->GetAuthorityCode(nullptr));
      // The UTM zone 32N / WGS 84 pair set on the record must come back as EPSG code 32632.
      EXPECT_STREQ(pSrs->GetAuthorityCode(nullptr), "32632");
    }
  }
}
