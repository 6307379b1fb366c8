// Helper of bench/codec_bench.sh: writes a synthetic image through the
// codec layer's Write, or the same pixels as a raw file that GDAL's own
// translator can read, so both encoders get identical input.
//
//   codec_bench write <out.jp2> <width> <height> <ratio>
//   codec_bench raw   <out.raw> <width> <height>     (ENVI header beside it)
//   codec_bench psnr  <decoded> <reference>           (any two files GDAL reads)
//
// "write" prints: seconds, peak resident KiB, output bytes; "psnr" the
// peak signal-to-noise ratio in dB over all bands.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gdal_priv.h>

#include "NCSFile.h"

namespace {

// A 512 x 512 texture per band, smooth with some grain, tiled over the
// image with a drift per line: cheap to produce (a copy per line), so the
// benchmark measures the codec and not the pattern.
class CPattern {
 public:
  static constexpr uint32_t kSize = 512;
  CPattern() {
    for (int b = 0; b < 3; ++b) m_texture[b].resize(kSize * kSize * 2);
    uint32_t nSeed = 12345;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize * 2; ++x) {
        nSeed = nSeed * 1103515245u + 12345u;
        int nGrain = static_cast<int>((nSeed >> 16) % 17) - 8;
        uint32_t u = x % kSize;
        double d[3] = {128 + 90 * std::sin(u / 37.0) * std::cos(y / 23.0), 128 + 80 * std::sin((u + y) / 53.0),
                       100 + 60 * std::cos(u / 11.0 + y / 71.0)};
        for (int b = 0; b < 3; ++b)
          m_texture[b][y * kSize * 2 + x] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, d[b] + nGrain))));
      }
  }
  void Line(uint32_t nLine, uint32_t nWidth, int nBand, uint8_t* pOut) const {
    const uint8_t* pRow = &m_texture[nBand][(nLine % kSize) * kSize * 2];
    uint32_t nShift = (nLine / kSize * 97) % kSize;
    for (uint32_t x = 0; x < nWidth; x += kSize) {
      uint32_t n = std::min(kSize, nWidth - x);
      std::memcpy(pOut + x, pRow + nShift, n);
    }
  }

 private:
  std::vector<uint8_t> m_texture[3];
};

class CBenchWriter : public CNCSFile {
 public:
  CBenchWriter(const CPattern& pattern, uint32_t nWidth) : m_pattern(pattern), m_nWidth(nWidth) {}

 protected:
  CNCSError WriteReadLine(uint32_t nLine, void** ppInputArray) override {
    for (int b = 0; b < 3; ++b) m_pattern.Line(nLine, m_nWidth, b, static_cast<uint8_t*>(ppInputArray[b]));
    return CNCSError();
  }

 private:
  const CPattern& m_pattern;
  uint32_t m_nWidth;
};

int WriteThroughCodec(const char* szPath, uint32_t nWidth, uint32_t nHeight, uint16_t nRatio) {
  CPattern pattern;
  NCSFileBandInfo bands[3] = {{8, 0, "Red"}, {8, 0, "Green"}, {8, 0, "Blue"}};
  NCSFileViewFileInfoEx info{};
  info.nSizeX = nWidth;
  info.nSizeY = nHeight;
  info.nBands = 3;
  info.nCompressionRate = nRatio;
  info.eCellSizeUnits = ECW_CELL_UNITS_METERS;
  info.fCellIncrementX = 1.0;
  info.fCellIncrementY = -1.0;
  info.szDatum = "RAW";
  info.szProjection = "RAW";
  info.eColorSpace = NCSCS_sRGB;
  info.eCellType = NCSCT_UINT8;
  info.pBands = bands;

  auto start = std::chrono::steady_clock::now();
  CBenchWriter writer(pattern, nWidth);
  CNCSError error = writer.SetFileInfo(info);
  if (error.Success()) error = writer.Open(szPath, false, true);
  if (error.Success()) error = writer.Write();
  CNCSError closeError = writer.Close(true);
  if (error.Success()) error = closeError;
  double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!error.Success()) {
    std::fprintf(stderr, "codec_bench: %s\n", error.GetErrorMessage().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  FILE* pFile = std::fopen(szPath, "rb");
  std::fseek(pFile, 0, SEEK_END);
  long nBytes = std::ftell(pFile);
  std::fclose(pFile);
  std::printf("%.3f %ld %ld\n", dSeconds, usage.ru_maxrss, nBytes);
  return 0;
}

// Band-interleaved by line, the order the codec layer produces lines in.
int WriteRaw(const std::string& strPath, uint32_t nWidth, uint32_t nHeight) {
  CPattern pattern;
  FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (!pFile) {
    std::perror(strPath.c_str());
    return 1;
  }
  std::vector<uint8_t> line(nWidth);
  for (uint32_t y = 0; y < nHeight; ++y)
    for (int b = 0; b < 3; ++b) {
      pattern.Line(y, nWidth, b, line.data());
      std::fwrite(line.data(), 1, nWidth, pFile);
    }
  std::fclose(pFile);
  std::string strHeader = strPath.substr(0, strPath.rfind('.')) + ".hdr";
  FILE* pHeader = std::fopen(strHeader.c_str(), "w");
  std::fprintf(pHeader,
               "ENVI\nsamples = %u\nlines = %u\nbands = 3\nheader offset = 0\nfile type = ENVI Standard\n"
               "data type = 1\ninterleave = bil\nbyte order = 0\n",
               nWidth, nHeight);
  std::fclose(pHeader);
  return 0;
}

// Line by line, so images larger than memory compare too.
int PrintPsnr(const char* szDecoded, const char* szReference) {
  GDALAllRegister();
  GDALDatasetUniquePtr pA(GDALDataset::Open(szDecoded, GDAL_OF_RASTER | GDAL_OF_READONLY));
  GDALDatasetUniquePtr pB(GDALDataset::Open(szReference, GDAL_OF_RASTER | GDAL_OF_READONLY));
  if (!pA || !pB || pA->GetRasterXSize() != pB->GetRasterXSize() || pA->GetRasterYSize() != pB->GetRasterYSize() ||
      pA->GetRasterCount() != pB->GetRasterCount()) {
    std::fprintf(stderr, "codec_bench: %s and %s cannot be compared\n", szDecoded, szReference);
    return 1;
  }
  const int nWidth = pA->GetRasterXSize(), nHeight = pA->GetRasterYSize(), nBands = pA->GetRasterCount();
  std::vector<uint8_t> a(static_cast<size_t>(nWidth) * nBands), b(a.size());
  double dSquares = 0;
  for (int y = 0; y < nHeight; ++y) {
    if (pA->RasterIO(GF_Read, 0, y, nWidth, 1, a.data(), nWidth, 1, GDT_Byte, nBands, nullptr, 0, 0, 0, nullptr) !=
            CE_None ||
        pB->RasterIO(GF_Read, 0, y, nWidth, 1, b.data(), nWidth, 1, GDT_Byte, nBands, nullptr, 0, 0, 0, nullptr) !=
            CE_None)
      return 1;
    for (size_t i = 0; i < a.size(); ++i) dSquares += (a[i] - b[i]) * (a[i] - b[i]);
  }
  double dMse = dSquares / (static_cast<double>(nWidth) * nHeight * nBands);
  std::printf("%.3f\n", dMse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / dMse));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "raw") == 0)
    return WriteRaw(argv[2], static_cast<uint32_t>(std::atol(argv[3])), static_cast<uint32_t>(std::atol(argv[4])));
  if (argc >= 6 && std::strcmp(argv[1], "write") == 0)
    return WriteThroughCodec(argv[2], static_cast<uint32_t>(std::atol(argv[3])),
                             static_cast<uint32_t>(std::atol(argv[4])), static_cast<uint16_t>(std::atoi(argv[5])));
  if (argc >= 4 && std::strcmp(argv[1], "psnr") == 0) return PrintPsnr(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: %s write <out.jp2> <width> <height> <ratio>\n"
               "       %s raw <out.raw> <width> <height>\n"
               "       %s psnr <decoded> <reference>\n",
               argv[0], argv[0], argv[0]);
  return 2;
}
