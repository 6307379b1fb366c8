// The writing side, checked by reading the files back with GDAL.
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CodecTestSupport.h"

namespace {

// Needs more than 12 bytes, so a file holding only the signature fails, and compares the first 12
// bytes with kSignature one by one.
bool StartsWithJp2Signature(const std::string& strBytes) {
  static const char kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, '\x87', 0x0A};
  return strBytes.size() > 12 && std::equal(kSignature, kSignature + 12, strBytes.begin());
}

}  // namespace

// Whatever the name, the output is a JP2 container holding its own
// georeferencing: no sidecar, no temporary file left behind.
TEST(CodecWriter, LosslessIsExactForEveryOutputName) {
  // Each name, with a ".jp2" extension, an ".ecw" extension or none, gets its own scratch folder,
  // so the Entries check sees only what this one write left behind.
  for (const char* szName : {"out.jp2", "out.ecw", "out"}) {
    SCOPED_TRACE(szName);
    CScratchFolder folder;
    CTestRecord record(97, 1030);
    CRecordingWriter writer;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path(szName)));
    // A folder holding only the target shows that neither a sidecar nor a temporary file survived
    // the write.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{szName});
    EXPECT_TRUE(StartsWithJp2Signature(ReadFileBytes(folder.Path(szName))));

    CDecodedImage image = DecodeWithGdal(folder.Path(szName));
    ASSERT_EQ(image.nBands, 3);
    ASSERT_EQ(image.nWidth, 97);
    ASSERT_EQ(image.nHeight, 1030);
    EXPECT_EQ(Psnr(image, Jp2GradientPixel), 99.0) << "pixels differ at ratio 1";
    GDALDatasetUniquePtr pDataset = OpenWithGdal(folder.Path(szName));
    // Bands 1 and 3 must read back as red and blue, so the colour interpretation travels inside
    // the JP2 file rather than beside it.
    EXPECT_EQ(pDataset->GetRasterBand(1)->GetColorInterpretation(), GCI_RedBand);
    EXPECT_EQ(pDataset->GetRasterBand(3)->GetColorInterpretation(), GCI_BlueBand);
  }
}

// Thin images of several encoder tiles have tiles too narrow (or too
// short) for the encoder's usual number of resolution levels; 1025 x 1030
// ends in tiles one pixel wide and six pixels tall, smaller than the
// lowest resolution level of a full tile.
TEST(CodecWriter, ThinAndTinyImagesAreWrittenExactly) {
  struct {
    uint32_t nWidth, nHeight;
  } const cases[] = {{1, 1}, {1, 2100}, {3000, 1}, {3000, 7}, {2, 1500}, {1025, 1030}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight));
    CScratchFolder folder;
    CTestRecord record(c.nWidth, c.nHeight);
    CRecordingWriter writer;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("thin.jp2")));
    CDecodedImage image = DecodeWithGdal(folder.Path("thin.jp2"));
    ASSERT_EQ(image.nWidth, static_cast<int>(c.nWidth));
    ASSERT_EQ(image.nHeight, static_cast<int>(c.nHeight));
    EXPECT_EQ(Psnr(image, Jp2GradientPixel), 99.0);
  }
}

// The cases rise in ratio, so each must give a tighter size bound and a strictly lower PSNR than
// the case before, while staying above its own floor.
TEST(CodecWriter, RatioBoundsSizeAndKeepsQuality) {
  struct {
    uint16_t nRate;
    double dMinPsnr;
  } const cases[] = {{4, 38.0}, {20, 30.0}, {40, 24.0}};
  const uint32_t nWidth = 256, nHeight = 256;
  // Raw size of the 256 x 256 image with three 8-bit bands: 196608 bytes.
  const double dRaw = nWidth * nHeight * 3.0;
  // Starts at 100, so the first case's strict-decrease check only needs a PSNR below 100.
  double dLastPsnr = 100.0;
  for (const auto& c : cases) {
    SCOPED_TRACE("ratio " + std::to_string(c.nRate));
    CScratchFolder folder;
    CTestRecord record(nWidth, nHeight, c.nRate);
    record.m_strProjection = "UTM zone 32N";
    record.m_strDatum = "WGS 84";
    CRecordingWriter writer;
    writer.m_fnPixel = SmoothPixel;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("out.jp2")));
    struct stat st {};
    ASSERT_EQ(stat(folder.Path("out.jp2").c_str(), &st), 0);
    // The file must stay within raw / N plus 4096 bytes for headers: ratio 4 allows 53248 bytes,
    // ratio 20 about 13926 bytes and ratio 40 about 9011 bytes.
    EXPECT_LE(static_cast<double>(st.st_size), dRaw / c.nRate + 4096) << "headers aside, the file exceeds raw / N";
    double dPsnr = Psnr(DecodeWithGdal(folder.Path("out.jp2")), SmoothPixel);
    EXPECT_GE(dPsnr, c.dMinPsnr);
    EXPECT_LT(dPsnr, dLastPsnr) << "a higher ratio should lose more";
    dLastPsnr = dPsnr;
  }
}

// Each case writes a 40 x 30 image with a chosen system and transform, then checks that GDAL reads
// both back from the one file.
TEST(CodecWriter, GeoreferencingIsInsideTheFile) {
  struct {
    const char* szProjection;
    const char* szDatum;
    int nUnits;
    double dOriginX, dOriginY, dIncX, dIncY;
    const char* szExpectedEpsg;  // null: no coordinate system
  } const cases[] = {
      {"UTM zone 32N", "WGS 84", ECW_CELL_UNITS_METERS, 500000.25, 5300000.75, 0.5, -0.5, "32632"},
      {"UTM zone 11N", "NAD83", ECW_CELL_UNITS_METERS, 400000, 3700000, 2, -2, "26911"},
      {"GEOGRAPHIC", "WGS 84", ECW_CELL_UNITS_DEGREES, 8.5, 47.25, 0.001, -0.001, "4326"},
      {"UTM zone 32N", "ETRS89", ECW_CELL_UNITS_METERS, 500000, 5300000, 1, 1, "25832"},  // map Y grows downward
      {"RAW", "RAW", ECW_CELL_UNITS_METERS, 100, 200, 1, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.szProjection) + " / " + c.szDatum);
    CScratchFolder folder;
    CTestRecord record(40, 30);
    record.m_strProjection = c.szProjection;
    record.m_strDatum = c.szDatum;
    record.m_info.eCellSizeUnits = c.nUnits;
    record.m_info.fOriginX = c.dOriginX;
    record.m_info.fOriginY = c.dOriginY;
    record.m_info.fCellIncrementX = c.dIncX;
    record.m_info.fCellIncrementY = c.dIncY;
    CRecordingWriter writer;
    // An ".ecw" name takes the path where GDAL would otherwise write a sidecar.
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("geo.ecw")));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"geo.ecw"});

    GDALDatasetUniquePtr pDataset = OpenWithGdal(folder.Path("geo.ecw"));
    ASSERT_TRUE(pDataset);
    double adf[6] = {};
    // GDAL's geotransform holds origin X at index 0, pixel width at 1, origin Y at 3 and pixel
    // height at 5; the rotation terms are not checked.
    ASSERT_EQ(pDataset->GetGeoTransform(adf), CE_None);
    EXPECT_DOUBLE_EQ(adf[0], c.dOriginX);
    EXPECT_DOUBLE_EQ(adf[1], c.dIncX);
    EXPECT_DOUBLE_EQ(adf[3], c.dOriginY);
    // In the ETRS89 case dIncY is +1, so this checks that a map Y growing downward keeps its
    // positive sign.
    EXPECT_DOUBLE_EQ(adf[5], c.dIncY);
    const OGRSpatialReference* pSrs = pDataset->GetSpatialRef();
    // A null expected code marks the RAW case, which must read back with no spatial reference and
    // skips the authority checks below.
    if (!c.szExpectedEpsg) {
      // Building a local system would cost every reader an open of the PROJ database.
      EXPECT_EQ(pSrs, nullptr) << "no system is made up for a file without one";
      continue;
    }
    ASSERT_TRUE(pSrs);
    // Asserted first, so a missing authority code fails here rather than inside the string
    // comparison.
    ASSERT_TRUE(pSrs->GetAuthorityCode(nullptr));
    EXPECT_STREQ(pSrs->GetAuthorityCode(nullptr), c.szExpectedEpsg);
  }
}

// A pair with no EPSG system of its own is still written, as a system PROJ
// builds from the two.
TEST(CodecWriter, ProjectionAndDatumWithoutEpsgSystemAreBuilt) {
  // The Tokyo datum paired with UTM zone 32N has no expected EPSG code here, so the reader must
  // find a projected system built from the pair.
  CScratchFolder folder;
  CTestRecord record(16, 16);
  record.m_strProjection = "UTM zone 32N";
  record.m_strDatum = "Tokyo";
  CRecordingWriter writer;
  ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("built.jp2")));
  GDALDatasetUniquePtr pDataset = OpenWithGdal(folder.Path("built.jp2"));
  const OGRSpatialReference* pSrs = pDataset->GetSpatialRef();
  ASSERT_TRUE(pSrs && pSrs->IsProjected());
  EXPECT_STREQ(pSrs->GetAttrValue("GEOGCS"), "Tokyo");
  // UTM zone 32 has central meridian 6 x 32 - 183 = 9 degrees, and the built system must carry
  // that value.
  EXPECT_NEAR(pSrs->GetProjParm(SRS_PP_CENTRAL_MERIDIAN), 9.0, 1e-9);

  // Map Y growing downward keeps its sign beside such a system too.
  record.m_info.fOriginX = 100;
  // The same record is reused with a positive Y increment, so the second file differs from the
  // first only in its transform.
  record.m_info.fOriginY = 200;
  record.m_info.fCellIncrementY = 0.5;
  CRecordingWriter downward;
  ASSERT_NCS_OK(WriteImage(downward, record, folder.Path("downward.jp2")));
  pDataset = OpenWithGdal(folder.Path("downward.jp2"));
  ASSERT_TRUE(pDataset && pDataset->GetSpatialRef() && pDataset->GetSpatialRef()->IsProjected());
  EXPECT_STREQ(pDataset->GetSpatialRef()->GetAttrValue("GEOGCS"), "Tokyo");
  double adfTransform[6] = {};
  ASSERT_EQ(pDataset->GetGeoTransform(adfTransform), CE_None);
  EXPECT_EQ(adfTransform[0], 100);
  EXPECT_EQ(adfTransform[3], 200);
  // Exact equality holds here because 100, 200 and 0.5 are all exactly representable in binary.
  EXPECT_EQ(adfTransform[5], 0.5);
}

// Lines are pulled in order, once each, with progress and cancel polls for
// every line, on the calling thread, across several encoder strips.
TEST(CodecWriter, CallbacksFollowTheLineOrderOnTheCallingThread) {
  // 2500 lines of width 8 span several encoder strips, so the ordering is checked across strip
  // boundaries.
  CScratchFolder folder;
  CTestRecord record(8, 2500);
  CRecordingWriter writer;
  ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("lines.jp2")));
  // The expected sequence runs from 0 to 2499, each line once and in order.
  std::vector<uint32_t> expected(2500);
  for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(writer.m_linesRead, expected);
  EXPECT_EQ(writer.m_statusLines, expected);
  // At least one cancel poll per line is required; extra polls are allowed.
  EXPECT_GE(writer.m_nCancelCalls, 2500u);
  EXPECT_TRUE(writer.m_bAllOnCallingThread);
  EXPECT_EQ(Psnr(DecodeWithGdal(folder.Path("lines.jp2")), Jp2GradientPixel), 99.0);
}

// A cancel or a line error ends Write with its number, leaves nothing new
// in the folder, and keeps an earlier file at the target untouched.
TEST(CodecWriter, FailedOrCancelledRunKeepsTheEarlierFile) {
  struct {
    const char* szWhat;
    int64_t nCancelAt;
    int64_t nFailAt;
    int nExpected;
  } const cases[] = {
      {"cancel in the second strip", 1500, -1, NCS_USER_CANCELLED},
      {"cancel before the first line", 0, -1, NCS_USER_CANCELLED},
      {"tile missing in the first strip", -1, 700, NCS_RASTER_TILE_MISSING},
      {"tile missing on the last line", -1, 2099, NCS_RASTER_TILE_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    // Every case runs twice, once in an empty folder and once against a target that already holds
    // bytes, so both the no-leftover rule and the keep-the-old-file rule are checked.
    for (bool bEarlierFile : {false, true}) {
      CScratchFolder folder;
      const std::string strTarget = folder.Path("target.ecw");
      if (bEarlierFile) WriteFileBytes(strTarget, "an earlier file");
      CTestRecord record(40, 2100, 10);
      CRecordingWriter writer;
      writer.m_nCancelAtLine = c.nCancelAt;
      writer.m_nFailAtLine = c.nFailAt;
      EXPECT_EQ(WriteImage(writer, record, strTarget).GetErrorNumber(), c.nExpected);
      if (bEarlierFile) {
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"target.ecw"});
        EXPECT_EQ(ReadFileBytes(strTarget), "an earlier file");
      } else {
        EXPECT_TRUE(folder.Entries().empty());
      }
    }
  }
}

// An earlier file and a GDAL sidecar carrying a made-up transform sit at the target before the
// write.
TEST(CodecWriter, ReplacesAnEarlierFileOnlyOnSuccess) {
  CScratchFolder folder;
  const std::string strTarget = folder.Path("target.jp2");
  WriteFileBytes(strTarget, "an earlier file");
  WriteFileBytes(strTarget + ".aux.xml", "<PAMDataset><GeoTransform>1,2,3,4,5,6</GeoTransform></PAMDataset>");
  CTestRecord record(20, 20);
  CRecordingWriter writer;
  ASSERT_NCS_OK(WriteImage(writer, record, strTarget));
  // The replaced file's sidecar would override the new file's georeferencing.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"target.jp2"});
  EXPECT_EQ(DecodeWithGdal(strTarget).nWidth, 20);
}

// Each path fails at Open for a different reason, and the error message must name both the path
// and the reason text.
TEST(CodecWriter, OpenRefusesAnOutputThatCannotBeMade) {
  CScratchFolder folder;
  WriteFileBytes(folder.Path("plain-file"), "x");
  struct {
    std::string strPath;
    int nExpected;
    const char* szReason;
  } const cases[] = {
      {folder.Path("missing/out.jp2"), NCS_OUTPUT_CREATE_FAILED, "No such file or directory"},
      {folder.Path("plain-file/out.jp2"), NCS_OUTPUT_CREATE_FAILED, "Not a directory"},
      {folder.Path(""), NCS_OUTPUT_CREATE_FAILED, "is a folder"},
      {folder.Path("pipe"), NCS_OUTPUT_CREATE_FAILED, "is not a regular file"},
  };
  // The FIFO is made after the case table, whose entries are only path strings, and before the
  // loop opens them.
  ASSERT_EQ(mkfifo(folder.Path("pipe").c_str(), 0600), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strPath);
    CTestRecord record(10, 10);
    CRecordingWriter writer;
    writer.m_nWidth = 10;
    // SetFileInfo must succeed first, so the error can come from Open alone.
    ASSERT_NCS_OK(writer.SetFileInfo(record.Info()));
    CNCSError error = writer.Open(c.strPath.c_str(), false, true);
    EXPECT_EQ(error.GetErrorNumber(), c.nExpected);
    EXPECT_NE(error.GetErrorMessage().find(c.strPath), std::string::npos) << error.GetErrorMessage();
    EXPECT_NE(error.GetErrorMessage().find(c.szReason), std::string::npos) << error.GetErrorMessage();
    // No line was pulled, so the refusal happens before any pixels are requested.
    EXPECT_TRUE(writer.m_linesRead.empty());
  }
  struct stat pipe {};
  // The pipe must still be a FIFO afterwards: the refused Open neither removed nor replaced it.
  EXPECT_TRUE(stat(folder.Path("pipe").c_str(), &pipe) == 0 && S_ISFIFO(pipe.st_mode));
}

// An unknown projection, an unknown datum and a projection paired with the RAW datum must all stop
// at Open with NCS_UNKNOWN_CRS and create nothing.
TEST(CodecWriter, OpenRefusesUnknownCoordinateSystems) {
  struct {
    const char* szProjection;
    const char* szDatum;
  } const cases[] = {{"No such projection", "WGS 84"}, {"UTM zone 32N", "No such datum"}, {"UTM zone 32N", "RAW"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.szProjection) + " / " + c.szDatum);
    CScratchFolder folder;
    CTestRecord record(10, 10);
    record.m_strProjection = c.szProjection;
    record.m_strDatum = c.szDatum;
    CRecordingWriter writer;
    ASSERT_NCS_OK(writer.SetFileInfo(record.Info()));
    CNCSError error = writer.Open(folder.Path("out.jp2").c_str(), false, true);
    EXPECT_EQ(error.GetErrorNumber(), NCS_UNKNOWN_CRS) << error.GetErrorMessage();
    EXPECT_TRUE(folder.Entries().empty());
  }
}

// Each case spoils one field of an otherwise valid 10 x 10 record and expects
// NCS_INVALID_FILE_INFO together with a non-empty detail.
TEST(CodecWriter, SetFileInfoRefusesRecordsItCannotWrite) {
  struct {
    const char* szWhat;
    std::function<void(CTestRecord&)> fnSpoil;
  } const cases[] = {
      {"zero width", [](CTestRecord& r) { r.m_info.nSizeX = 0; }},
      {"zero height", [](CTestRecord& r) { r.m_info.nSizeY = 0; }},
      {"no bands", [](CTestRecord& r) { r.m_info.nBands = 0; }},
      {"16-bit band", [](CTestRecord& r) { r.m_bands[1].nBits = 16; }},
      {"signed band", [](CTestRecord& r) { r.m_bands[2].bSigned = 1; }},
      {"cell type", [](CTestRecord& r) { r.m_info.eCellType = 3; }},
      {"rate 0", [](CTestRecord& r) { r.m_info.nCompressionRate = 0; }},
      {"zero increment", [](CTestRecord& r) { r.m_info.fCellIncrementY = 0.0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CTestRecord record(10, 10);
    c.fnSpoil(record);
    CRecordingWriter writer;
    CNCSError error = writer.SetFileInfo(record.Info());
    EXPECT_EQ(error.GetErrorNumber(), NCS_INVALID_FILE_INFO);
    EXPECT_FALSE(error.GetDetail().empty());
  }
  // The null band array is tested outside the table: m_info is copied with pBands null and both
  // coordinate strings set to RAW.
  CTestRecord record(10, 10);
  record.m_info.pBands = nullptr;
  CRecordingWriter writer;
  NCSFileViewFileInfoEx info = record.m_info;
  info.szDatum = info.szProjection = "RAW";
  EXPECT_EQ(writer.SetFileInfo(info).GetErrorNumber(), NCS_INVALID_FILE_INFO) << "missing band array";
}

// Write before Open gives NCS_NOT_OPEN, and Open before any SetFileInfo gives
// NCS_INVALID_FILE_INFO.
TEST(CodecWriter, WriteNeedsAnOpenOutput) {
  CRecordingWriter writer;
  CTestRecord record(10, 10);
  ASSERT_NCS_OK(writer.SetFileInfo(record.Info()));
  EXPECT_EQ(writer.Write().GetErrorNumber(), NCS_NOT_OPEN);
  CRecordingWriter unset;
  CScratchFolder folder;
  EXPECT_EQ(unset.Open(folder.Path("x.jp2").c_str(), false, true).GetErrorNumber(), NCS_INVALID_FILE_INFO);
}

// The engine closes the output whatever happened; a close without a write
// must not put anything at the target.
TEST(CodecWriter, CloseWithoutWriteLeavesTheFolderAsItWas) {
  CScratchFolder folder;
  WriteFileBytes(folder.Path("target.jp2"), "an earlier file");
  CTestRecord record(10, 10);
  CRecordingWriter writer;
  ASSERT_NCS_OK(writer.SetFileInfo(record.Info()));
  ASSERT_NCS_OK(writer.Open(folder.Path("target.jp2").c_str(), false, true));
  // Close follows Open with no Write between them, and the earlier file must come through byte for
  // byte.
  ASSERT_NCS_OK(writer.Close(true));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"target.jp2"});
  EXPECT_EQ(ReadFileBytes(folder.Path("target.jp2")), "an earlier file");
}

// The line source's own error is what the user needs to see, not that the
// encoder stopped because of it.
TEST(CodecWriter, ALineSourceErrorKeepsItsCause) {
  class CFailingWriter : public CRecordingWriter {
   protected:
    CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray) override {
      if (nNextLine == 5) return CNCSError(NCS_WRITE_FAILED, "line 5: the tile decoder ran out of memory");
      return CRecordingWriter::WriteReadLine(nNextLine, ppInputArray);
    }
  };
  CScratchFolder folder;
  CTestRecord record(30, 40);
  CFailingWriter writer;
  const CNCSError error = WriteImage(writer, record, folder.Path("out.jp2"));
  EXPECT_EQ(error.GetErrorNumber(), NCS_WRITE_FAILED);
  EXPECT_NE(error.GetErrorMessage().find("line 5: the tile decoder ran out of memory"), std::string::npos)
      << error.GetErrorMessage();
  // The failed run leaves neither an output file nor a temporary file.
  EXPECT_TRUE(folder.Entries().empty());
}

// An output path that is a link stays a link: the file it names (however
// the link is written) gets the new image and keeps its permissions.
TEST(CodecWriter, WritesThroughSymbolicLinks) {
  // A relative, an absolute and a dangling link are each tried in a fresh folder.
  struct {
    const char* szWhat;
    bool bAbsolute;
    bool bTargetExists;
  } const cases[] = {{"relative link", false, true}, {"absolute link", true, true}, {"dangling link", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szWhat);
    CScratchFolder folder;
    std::filesystem::create_directories(folder.Path("real"));
    const std::string strReal = folder.Path("real/mosaic.jp2");
    if (c.bTargetExists) {
      WriteFileBytes(strReal, "an earlier file");
      // Mode 0640 is set so the check below can tell whether the replaced file kept its
      // permissions.
      chmod(strReal.c_str(), 0640);
    }
    // The relative link text resolves against the link's own folder, which is the scratch folder.
    std::filesystem::create_symlink(c.bAbsolute ? strReal : "real/mosaic.jp2", folder.Path("link.jp2"));
    CTestRecord record(20, 10);
    CRecordingWriter writer;
    ASSERT_NCS_OK(WriteImage(writer, record, folder.Path("link.jp2")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("link.jp2")));
    // The image lands in the link's target, including the dangling case, where the target did not
    // exist before.
    EXPECT_EQ(DecodeWithGdal(strReal).nWidth, 20);
    struct stat info {};
    ASSERT_EQ(stat(strReal.c_str(), &info), 0);
    if (c.bTargetExists) {
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    // Only the link and the real folder remain at the top level, so no temporary file was left
    // beside the link.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link.jp2", "real"}));
  }
}

namespace {

// Counts the entries of /proc/self/task, one entry per thread of the process on Linux.
int ThreadsOfThisProcess() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// Notes the most threads the process had while lines were being made.
class CThreadCountingWriter : public CRecordingWriter {
 public:
  // Largest thread count seen across the status callbacks; it stays 0 if no callback ran.
  int m_nMostThreads = 0;

 protected:
  // Samples the thread count at every progress call, while the encoder is still working, then
  // keeps the base class's recording.
  void WriteStatus(uint32_t nCurrentLine) override {
    m_nMostThreads = std::max(m_nMostThreads, ThreadsOfThisProcess());
    CRecordingWriter::WriteStatus(nCurrentLine);
  }
};

}  // namespace

// The encoder gets a thread per core whatever GDAL_NUM_THREADS the user's
// environment holds.
TEST(CodecWriter, EncoderThreadsAreTheProgramsChoice) {
  const unsigned nCores = std::thread::hardware_concurrency();
  if (nCores < 2) GTEST_SKIP() << "one core: the encoder has no threads to add";
  // The user's value is saved, including whether it was set at all, so it can be restored exactly.
  const char* szOld = std::getenv("GDAL_NUM_THREADS");
  const std::string strOld = szOld ? szOld : "";
  setenv("GDAL_NUM_THREADS", "1", 1);
  CScratchFolder folder;
  CTestRecord record(64, 2000);  // several strips: the encoder is under way while lines are made
  CThreadCountingWriter writer;
  // Counted before the write, so threads that were already running are not credited to the
  // encoder.
  const int nBefore = ThreadsOfThisProcess();
  CNCSError error = WriteImage(writer, record, folder.Path("threads.jp2"));
  // The environment is restored before any assertion, so a failed write does not leak the changed
  // setting into later tests.
  if (szOld)
    setenv("GDAL_NUM_THREADS", strOld.c_str(), 1);
  else
    unsetenv("GDAL_NUM_THREADS");
  ASSERT_NCS_OK(error);
  // The encoding thread and its pool of one thread per core.
  EXPECT_GE(writer.m_nMostThreads, nBefore + 1 + static_cast<int>(nCores));
}
