/*
 * Ties the codec tests' writer to the codec layer and scores what comes back. WriteImage copies
 * the record's width into the writer, then runs SetFileInfo, Open, Write and Close in that order.
 * While writing, the codec layer calls the overridden line, status and cancel callbacks, and each
 * one logs its call, its line and its thread. The tests then read the file back through GDAL and
 * compare the decoded bytes with the same pixel function by PSNR. A record hands its file info out
 * only through Info, which points the info at the record's own strings.
 */
#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

// Three 8-bit sRGB bands in metres with 1-unit cells, Y decreasing downward (increment -1). The
// origin stays zero, and projection and datum keep the header's "RAW".
CTestRecord::CTestRecord(uint32_t nWidth, uint32_t nHeight, uint16_t nRate) {
  m_info.nSizeX = nWidth;
  m_info.nSizeY = nHeight;
  m_info.nBands = 3;
  m_info.nCompressionRate = nRate;
  m_info.eCellSizeUnits = ECW_CELL_UNITS_METERS;
  m_info.fCellIncrementX = 1.0;
  m_info.fCellIncrementY = -1.0;
  m_info.eColorSpace = NCSCS_sRGB;
  m_info.eCellType = NCSCT_UINT8;
}

// The pointers are taken afresh at each call, so a test that changes m_strProjection or m_strDatum
// must call Info after the change. They stay valid only while the record and its strings are
// unchanged.
NCSFileViewFileInfoEx& CTestRecord::Info() {
  m_info.szProjection = m_strProjection.c_str();
  m_info.szDatum = m_strDatum.c_str();
  m_info.pBands = m_bands;
  return m_info;
}

// The line is recorded before the failure check, so a failing line still shows in m_linesRead.
// Each of the three band buffers gets m_nWidth bytes, so m_nWidth must be set first; WriteImage
// does this.
CNCSError CRecordingWriter::WriteReadLine(uint32_t nNextLine, void** ppInputArray) {
  // A single call from any other thread clears the flag for good.
  if (std::this_thread::get_id() != m_caller) m_bAllOnCallingThread = false;
  m_linesRead.push_back(nNextLine);
  if (m_nFailAtLine == static_cast<int64_t>(nNextLine)) return CNCSError(m_nFailError);
  for (uint32_t x = 0; x < m_nWidth; ++x) {
    CRgb rgb = m_fnPixel(x, nNextLine);
    for (int b = 0; b < 3; ++b) static_cast<uint8_t*>(ppInputArray[b])[x] = rgb[b];
  }
  return CNCSError();
}

void CRecordingWriter::WriteStatus(uint32_t nCurrentLine) {
  if (std::this_thread::get_id() != m_caller) m_bAllOnCallingThread = false;
  m_statusLines.push_back(nCurrentLine);
}

bool CRecordingWriter::WriteCancel() {
  if (std::this_thread::get_id() != m_caller) m_bAllOnCallingThread = false;
  ++m_nCancelCalls;
  // Cancels once m_nCancelAtLine lines have been requested. For example, with 5, every poll after
  // the fifth WriteReadLine answers true. A negative value never cancels.
  return m_nCancelAtLine >= 0 && static_cast<int64_t>(m_linesRead.size()) >= m_nCancelAtLine;
}

GDALDatasetUniquePtr OpenWithGdal(const std::string& strPath) {
  // Registration is repeated on every open, so no test relies on another having registered the
  // drivers.
  GDALAllRegister();
  return GDALDatasetUniquePtr(GDALDataset::Open(strPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

CDecodedImage DecodeWithGdal(const std::string& strPath) {
  CDecodedImage image;
  GDALDatasetUniquePtr pDataset = OpenWithGdal(strPath);
  if (!pDataset) {
    ADD_FAILURE() << "GDAL cannot open " << strPath;
    return image;
  }
  image.nWidth = pDataset->GetRasterXSize();
  image.nHeight = pDataset->GetRasterYSize();
  image.nBands = pDataset->GetRasterCount();
  // Band-sequential, as CDecodedImage::At expects. RasterIO with zero spacings packs the bands one
  // after another and converts samples to bytes.
  image.samples.resize(static_cast<size_t>(image.nWidth) * image.nHeight * image.nBands);
  CPLErr eErr = pDataset->RasterIO(GF_Read, 0, 0, image.nWidth, image.nHeight, image.samples.data(), image.nWidth,
                                   image.nHeight, GDT_Byte, image.nBands, nullptr, 0, 0, 0, nullptr);
  EXPECT_EQ(eErr, CE_None) << "decoding " << strPath;
  return image;
}

double Psnr(const CDecodedImage& image, const std::function<CRgb(uint32_t, uint32_t)>& fnPixel) {
  double dSum = 0.0;
  for (int y = 0; y < image.nHeight; ++y)
    for (int x = 0; x < image.nWidth; ++x) {
      CRgb rgb = fnPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      for (int b = 0; b < 3; ++b) {
        double d = static_cast<double>(image.At(b, x, y)) - rgb[b];
        dSum += d * d;
      }
    }
  // Averages over the first three bands only. An MSE of 1 gives 10·log10(65025) ≈ 48.1 dB. An
  // exact match returns 99 instead of infinity, and tests compare with that value.
  double dMse = dSum / (static_cast<double>(image.nWidth) * image.nHeight * 3);
  return dMse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / dMse);
}

CRgb SmoothPixel(uint32_t nX, uint32_t nY) {
  double r = 128 + 100 * std::sin(nX / 23.0) * std::cos(nY / 31.0);
  double g = 128 + 90 * std::sin((nX + nY) / 41.0);
  double b = 64 + 0.25 * ((nX * 3 + nY * 5) % 512) + 20 * std::cos(nY / 7.0);
  auto clamp = [](double d) { return static_cast<uint8_t>(std::lround(std::clamp(d, 0.0, 255.0))); };
  return {clamp(r), clamp(g), clamp(b)};
}

CRgb GrainyPixel(uint32_t nX, uint32_t nY) {
  CRgb rgb = SmoothPixel(nX, nY);
  // Multiplication wraps modulo 2^32. Each band takes its own byte of the hash, reduced to 0..40
  // and shifted to -20..20 before clamping.
  const uint32_t nHash = (nX * 73856093u) ^ (nY * 19349663u);
  for (int b = 0; b < 3; ++b)
    rgb[b] = static_cast<uint8_t>(std::clamp(rgb[b] + static_cast<int>((nHash >> (8 * b)) % 41) - 20, 0, 255));
  return rgb;
}

std::string ReadFileBytes(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string.
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& strPath, const std::string& strBytes) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out << strBytes;
}

CNCSError WriteImage(CRecordingWriter& writer, CTestRecord& record, const std::string& strPath) {
  writer.m_nWidth = record.m_info.nSizeX;
  CNCSError error = writer.SetFileInfo(record.Info());
  if (error.Success()) error = writer.Open(strPath.c_str(), false, true);
  if (error.Success()) error = writer.Write();
  // Close runs even after an earlier failure. An earlier error takes precedence over Close's
  // error.
  CNCSError closeError = writer.Close(true);
  return error.Success() ? closeError : error;
}
