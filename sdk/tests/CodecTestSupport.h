// Helpers of the codec layer's tests: a scratch folder, a writer whose line
// source can be told to fail or cancel, and GDAL read-back of a whole file.
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Jp2Fixtures.h"
#include "NCSFile.h"
#include "ScratchDir.h"

using CScratchFolder = testsupport::CScratchDir;

// The record of an RGB image of the given size, lossless, no georeferencing.
class CTestRecord {
 public:
  CTestRecord(uint32_t nWidth, uint32_t nHeight, uint16_t nRate = 1);
  NCSFileViewFileInfoEx m_info{};
  NCSFileBandInfo m_bands[3] = {{8, 0, "Red"}, {8, 0, "Green"}, {8, 0, "Blue"}};
  std::string m_strProjection = "RAW";
  std::string m_strDatum = "RAW";
  // Points the record's texts at this object's strings.
  NCSFileViewFileInfoEx& Info();
};

// A writer of a computed image that records how the codec layer drives it.
class CRecordingWriter : public CNCSFile {
 public:
  std::function<CRgb(uint32_t, uint32_t)> m_fnPixel = Jp2GradientPixel;
  uint32_t m_nWidth = 0;
  int64_t m_nCancelAtLine = -1;  // WriteCancel answers true from this line on
  int64_t m_nFailAtLine = -1;    // WriteReadLine returns m_nFailError there
  int m_nFailError = NCS_RASTER_TILE_MISSING;

  std::vector<uint32_t> m_linesRead;
  std::vector<uint32_t> m_statusLines;
  uint32_t m_nCancelCalls = 0;
  bool m_bAllOnCallingThread = true;
  std::thread::id m_caller = std::this_thread::get_id();

 protected:
  CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray) override;
  void WriteStatus(uint32_t nCurrentLine) override;
  bool WriteCancel() override;
};

// The whole image as GDAL decodes it: band-sequential bytes.
struct CDecodedImage {
  int nWidth = 0;
  int nHeight = 0;
  int nBands = 0;
  std::vector<uint8_t> samples;
  uint8_t At(int nBand, int nX, int nY) const {
    return samples[(static_cast<size_t>(nBand) * nHeight + nY) * nWidth + nX];
  }
};
CDecodedImage DecodeWithGdal(const std::string& strPath);
GDALDatasetUniquePtr OpenWithGdal(const std::string& strPath);

// Peak signal-to-noise ratio (dB) of a decoded image against the pattern.
double Psnr(const CDecodedImage& image, const std::function<CRgb(uint32_t, uint32_t)>& fnPixel);

// A smooth, photo-like pattern: lossy compression at a ratio keeps it
// recognisable, so PSNR thresholds mean something.
CRgb SmoothPixel(uint32_t nX, uint32_t nY);
// The same with grain, enough that a ratio of 10 takes bits off.
CRgb GrainyPixel(uint32_t nX, uint32_t nY);

std::string ReadFileBytes(const std::string& strPath);
void WriteFileBytes(const std::string& strPath, const std::string& strBytes);

// Asserts success and shows the error's text otherwise.
// Writes the record's image through the writer's whole cycle (file info,
// open, lines, close) and returns the first failure.
CNCSError WriteImage(CRecordingWriter& writer, CTestRecord& record, const std::string& strPath);

#define ASSERT_NCS_OK(expr)                                      \
  do {                                                           \
    CNCSError ncsError_ = (expr);                                \
    ASSERT_TRUE(ncsError_.Success()) << ncsError_.GetErrorMessage(); \
  } while (0)
