// Tile files as an attacker or an accident makes them: names in the image
// library's own syntax, named pipes, damaged or deep-sampled images, headers
// that claim absurd sizes.
#include <gdal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "EngineTestSupport.h"
#include "GeoTiffFixtures.h"
#include "GdtCatalogue.h"
#include "GeorefLists.h"
#include "Jp2Fixtures.h"
#include "Jp2Header.h"
#include "RasterFile.h"

namespace {

std::string Slurp(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& strPath, const std::string& strText) {
  std::ofstream(strPath, std::ios::binary) << strText;
}

// The message of the row's first line with strBad in the second cell after a
// good tile; the good cell must still be there.
CNCSError SecondCellError(const std::string& strGood, const std::string& strBad) {
  const CTileGrid grid{CTileRow{strGood, strBad}};
  CTestCompressor job;
  job.PrepareRun(grid, 4, 2);
  CLineBuffers line(8);
  const CNCSError error = job.ReadLine(0, line);
  EXPECT_EQ(line.At(0), (CRgb{1, 2, 3})) << strBad;
  return error;
}

// Line nLine of a mosaic of one tile of nWidth x nHeight pixels.
CNCSError OneTileLine(const std::string& strPath, uint32_t nWidth, uint32_t nHeight, CLineBuffers& line,
                      uint32_t nLine = 0) {
  const CTileGrid grid{CTileRow{strPath}};
  CTestCompressor job;
  job.PrepareRun(grid, nWidth, nHeight);
  return job.ReadLine(nLine, line);
}

// Written through GDAL: the image library itself refuses to make images over
// its limits, which are what these files test.
void WriteGdalRaster(const std::string& strPath, const char* szDriver, int nWidth, int nHeight, GDALDataType eType,
                     double dValue, std::vector<const char*> options = {}) {
  GDALAllRegister();
  GDALDatasetH hMem = GDALCreate(GDALGetDriverByName("MEM"), "", nWidth, nHeight, 3, eType, nullptr);
  for (int b = 1; b <= 3; ++b) GDALFillRaster(GDALGetRasterBand(hMem, b), dValue * b / 3.0, 0);
  options.push_back(nullptr);
  GDALDatasetH hOut = GDALCreateCopy(GDALGetDriverByName(szDriver), strPath.c_str(), hMem, FALSE,
                                     const_cast<char**>(options.data()), nullptr, nullptr);
  ASSERT_NE(hOut, nullptr) << strPath;
  GDALClose(hOut);
  GDALClose(hMem);
}

// A call that would wait on a named pipe for a writer: a watchdog opens the
// pipe's other end after a while so that the test ends either way, and
// reports whether it had to.
class CPipeWatchdog {
 public:
  explicit CPipeWatchdog(std::string strPipe) : m_strPipe(std::move(strPipe)) {
    m_thread = std::thread([this] {
      for (int i = 0; i < 100 && !m_bDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      while (!m_bDone) {
        const int fd = ::open(m_strPipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          m_bReleased = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~CPipeWatchdog() { Finish(); }
  // True when the call had to be released from the pipe.
  bool Finish() {
    m_bDone = true;
    if (m_thread.joinable()) m_thread.join();
    return m_bReleased;
  }

 private:
  std::string m_strPipe;
  std::atomic<bool> m_bDone{false};
  std::atomic<bool> m_bReleased{false};
  std::thread m_thread;
};

}  // namespace

TEST(TileFileSafety, TilePathsAreFilesNeverImageLibrarySyntax) {
  CScratchDir dir;
  const std::string strGood = dir / "good.png";
  WriteSolidRasterTile(strGood, 4, 2, {1, 2, 3});
  WriteText(dir / "note.txt", "some text\n");
  const std::string strWritten = dir / "written.png";
  WriteText(dir / "script.msl", "<?xml version=\"1.0\"?><image><read filename=\"xc:red\"/><resize geometry=\"4x2\"/>"
                                "<write filename=\"" + strWritten + "\"/></image>");
  const std::string kCases[] = {
      "text:" + dir / "note.txt",
      "msl:" + dir / "script.msl",
      "fd:0",
      "xc:red",
      "rose:",
      "logo:",
      "inline:data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=",
      strGood + "[2x1]",
      dir / "note.txt",  // text is no raster format, whatever the library could make of it
  };
  for (const std::string& strBad : kCases) {
    const CNCSError error = SecondCellError(strGood, strBad);
    EXPECT_EQ(error.GetErrorNumber(), NCS_RASTER_TILE_MISSING) << strBad;
    EXPECT_NE(error.GetErrorMessage().find(strBad + ": "), std::string::npos) << error.GetErrorMessage();
  }
  EXPECT_FALSE(std::filesystem::exists(strWritten)) << "the script ran";
}

TEST(TileFileSafety, NamedPipesAreRefusedByEveryReaderWithoutWaiting) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "good.png", 4, 2, {1, 2, 3});
  for (const char* szName : {"pipe.png", "pipe.jp2", "pipe.tif", "project.dat"})
    ASSERT_EQ(::mkfifo((dir / szName).c_str(), 0600), 0) << szName;
  // A world file beside the pipe sends the reader to the tile for its size.
  WriteText(dir / "pipe.pgw", "1\n0\n0\n-1\n100.5\n200.5\n");
  WriteText(dir / "datum.dat", "name\nWGS 84\n");

  const struct {
    const char* szPipe;
    std::function<std::string()> fnRead;  // the reason given, "" for readers that give none
  } kCases[] = {
      {"pipe.png", [&] { return SecondCellError(dir / "good.png", dir / "pipe.png").GetErrorMessage(); }},
      {"pipe.png",
       [&] {
         Magick::Image image;
         std::string strReason;
         EXPECT_FALSE(ReadRasterTile(dir / "pipe.png", RasterRead::HeaderOnly, image, strReason));
         return strReason;
       }},
      {"pipe.jp2",
       [&] {
         CNCSFile file;
         const CNCSError error = file.Open((dir / "pipe.jp2").c_str(), false, false);
         EXPECT_FALSE(error.Success());
         return error.GetErrorMessage();
       }},
      {"pipe.tif",
       [&] {
         CMosaicCompressor job;
         EXPECT_EQ(job.CheckGeoTiff((dir / "pipe.tif").c_str()), 0);
         return std::string();
       }},
      {"pipe.png",
       [&] {
         CMosaicCompressor job;
         double dX = 0, dY = 0, dW = 0, dH = 0;
         job.GetWorldFileGeoref((dir / "pipe.png").c_str(), dX, dY, dW, dH);
         EXPECT_EQ(dW, 0.0) << "a size came from the pipe";
         return std::string();
       }},
      {"project.dat",
       [&] {
         const char* szOld = getenv("COMPRESSOR_GDT_PATH");
         const std::string strOld = szOld ? szOld : "";
         setenv("COMPRESSOR_GDT_PATH", dir.Path().c_str(), 1);
         CGeorefLists lists;
         lists.Fill();
         std::string strDefinition;
         CrsFromNames("UTM zone 11N", "WGS 84", 1, strDefinition);
         if (szOld) setenv("COMPRESSOR_GDT_PATH", strOld.c_str(), 1);
         else unsetenv("COMPRESSOR_GDT_PATH");
         CNCSJP2FileView::DetectGDTPath();
         return std::string();
       }},
  };
  for (const auto& c : kCases) {
    CPipeWatchdog watchdog(dir / c.szPipe);
    const std::string strReason = c.fnRead();
    EXPECT_FALSE(watchdog.Finish()) << c.szPipe << " was waited on";
    if (!strReason.empty()) {
      EXPECT_NE(strReason.find("named pipe"), std::string::npos) << strReason;
    }
  }
}

TEST(TileFileSafety, CorruptImageWarningsMakeTheTileUnreadableHarmlessOnesDoNot) {
  CScratchDir dir;
  WriteSolidRasterTile(dir / "good.png", 4, 2, {1, 2, 3});
  // Noise compresses badly, so the cut falls inside the scan data.
  WriteRasterTile(dir / "whole.jpg", 64, 64, [](uint32_t x, uint32_t y) {
    return CRgb{static_cast<uint8_t>(x * 37 + y * 91), static_cast<uint8_t>(x * y), static_cast<uint8_t>(x ^ y)};
  });
  const std::string strJpeg = Slurp(dir / "whole.jpg");
  WriteText(dir / "cut.jpg", strJpeg.substr(0, strJpeg.size() / 2));
  WriteText(dir / "trailing.jpg", strJpeg + "extra bytes after the image");
  ASSERT_TRUE(testsupport::WriteGeoTiff(dir / "geo.tif", testsupport::NorthUpGeoTiff(4, 2, 0, 0, 1)));  // tags the library does not know
  // A text chunk claiming 2 GB in a file of a few hundred bytes, where the
  // end chunk was: libpng would allocate the claim before reading.
  const std::string strPng = Slurp(dir / "good.png");
  const size_t nEnd = strPng.rfind("IEND");
  ASSERT_NE(nEnd, std::string::npos);
  WriteText(dir / "claims.png", strPng.substr(0, nEnd - 4) + std::string("\x7F\x00\x00\x25tEXtComment\0", 16) + "x");

  const struct {
    const char* szName;
    bool bUsable;
  } kCases[] = {{"cut.jpg", false}, {"trailing.jpg", true}, {"geo.tif", true}, {"claims.png", false}};
  for (const auto& c : kCases) {
    const CNCSError error = SecondCellError(dir / "good.png", dir / c.szName);
    EXPECT_EQ(error.Success(), c.bUsable) << c.szName << ": " << error.GetErrorMessage();
    if (!c.bUsable) {
      EXPECT_EQ(error.GetErrorNumber(), NCS_RASTER_TILE_MISSING);
      EXPECT_NE(error.GetErrorMessage().find(dir / c.szName + ": damaged image: "), std::string::npos)
          << error.GetErrorMessage();
    }
  }
}

TEST(TileFileSafety, DeepSamplesAreScaledByTheirDepthOrRefused) {
  CScratchDir dir;
  // Bands hold 1/3, 2/3 and all of the value (see WriteGdalRaster).
  WriteGdalRaster(dir / "u16.jp2", "JP2OpenJPEG", 4, 2, GDT_UInt16, 65535, {"REVERSIBLE=YES", "QUALITY=100"});
  WriteGdalRaster(dir / "u12.jp2", "JP2OpenJPEG", 4, 2, GDT_UInt16, 4095,
                  {"REVERSIBLE=YES", "QUALITY=100", "NBITS=12"});
  WriteGdalRaster(dir / "s16.jp2", "JP2OpenJPEG", 4, 2, GDT_Int16, 300, {"REVERSIBLE=YES", "QUALITY=100"});
  WriteGdalRaster(dir / "s16.tif", "GTiff", 4, 2, GDT_Int16, 300);
  const struct {
    const char* szName;
    bool bUsable;
    CRgb expected;
  } kCases[] = {
      {"u16.jp2", true, {85, 170, 255}},
      {"u12.jp2", true, {85, 170, 255}},
      {"s16.jp2", false, {}},
      {"s16.tif", false, {}},
  };
  for (const auto& c : kCases) {
    CLineBuffers line(4);
    const CNCSError error = OneTileLine(dir / c.szName, 4, 2, line);
    ASSERT_EQ(error.Success(), c.bUsable) << c.szName << ": " << error.GetErrorMessage();
    if (c.bUsable)
      EXPECT_EQ(line.At(3), c.expected) << c.szName;
    else
      EXPECT_NE(error.GetErrorMessage().find("signed"), std::string::npos) << error.GetErrorMessage();
  }
}

TEST(TileFileSafety, Jp2HeadersClaimingHugeSizesAreRefusedBeforeDecoding) {
  CScratchDir dir;
  CJp2TileSpec tile;
  tile.m_nWidth = 64, tile.m_nHeight = 48;
  ASSERT_TRUE(WriteJp2Tile(dir / "small.jp2", tile).Success());
  const std::string strFile = Slurp(dir / "small.jp2");
  const size_t nSiz = strFile.find("\xFF\x4F\xFF\x51");
  const size_t nHeader = strFile.find("ihdr");
  ASSERT_NE(nSiz, std::string::npos);
  ASSERT_NE(nHeader, std::string::npos);
  const auto fnForge = [&](const std::string& strName, uint32_t nWidth, uint32_t nHeight, bool bOneTile) {
    std::string strForged = strFile;
    const auto fnPut = [&](size_t nAt, uint32_t nValue) {
      for (int i = 0; i < 4; ++i) strForged[nAt + i] = static_cast<char>(nValue >> (24 - 8 * i));
    };
    // The image header box and the codestream agree, as in a made file.
    fnPut(nHeader + 4, nHeight);
    fnPut(nHeader + 8, nWidth);
    fnPut(nSiz + 8, nWidth);
    fnPut(nSiz + 12, nHeight);
    if (bOneTile) fnPut(nSiz + 24, nWidth), fnPut(nSiz + 28, nHeight);
    WriteText(dir / strName, strForged);
  };
  fnForge("wide.jp2", 2000000000, 48, false);
  fnForge("onetile.jp2", 100000, 100000, true);
  fnForge("wide.j2c.png", 2000000000, 48, false);  // the same bytes, sent to the image library by name

  const struct {
    const char* szName;
    const char* szClaim;
  } kCases[] = {{"wide.jp2", "2000000000 x 48"}, {"onetile.jp2", "MiB"}, {"wide.j2c.png", "2000000000 x 48"}};
  for (const auto& c : kCases) {
    CLineBuffers line(64);
    const CNCSError error = OneTileLine(dir / c.szName, 64, 48, line);
    EXPECT_FALSE(error.Success()) << c.szName;
    EXPECT_NE(error.GetErrorMessage().find(c.szClaim), std::string::npos) << error.GetErrorMessage();
  }
}

TEST(TileFileSafety, RasterTilesUpToTheSideLimitLoadLargerOnesAreNamedWithTheirSize) {
  CScratchDir dir;
  // Wider than the image library's stock limit of 16000 pixels.
  WriteGdalRaster(dir / "wide.png", "PNG", 20000, 2, GDT_Byte, 255);
  WriteGdalRaster(dir / "wider.png", "PNG", 40000, 1, GDT_Byte, 255);
  WriteSolidRasterTile(dir / "good.png", 4, 2, {1, 2, 3});

  CLineBuffers line(20000);
  const CNCSError error = OneTileLine(dir / "wide.png", 20000, 2, line, 1);
  ASSERT_TRUE(error.Success()) << error.GetErrorMessage();
  EXPECT_EQ(line.At(19999), (CRgb{85, 170, 255}));

  const std::string strMessage = SecondCellError(dir / "good.png", dir / "wider.png").GetErrorMessage();
  EXPECT_NE(strMessage.find(dir / "wider.png: 40000 x 1 pixels, more than the 32768 x 32768"), std::string::npos)
      << strMessage;
}
