// Helper of bench/htj2k_bench.sh (a benchmark, not a test): the PSNR of a
// decoded image against a reference, both read through GDAL a strip at a
// time, so that mosaics of any size fit in memory.
//
//   psnr REFERENCE TEST     prints the PSNR in dB over all bands
#include <gdal_priv.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: psnr REFERENCE TEST\n");
    return 2;
  }
  GDALAllRegister();
  GDALDatasetUniquePtr pReference(GDALDataset::Open(argv[1], GDAL_OF_RASTER));
  GDALDatasetUniquePtr pTest(GDALDataset::Open(argv[2], GDAL_OF_RASTER));
  if (!pReference || !pTest) return 1;
  const int nWidth = pReference->GetRasterXSize(), nHeight = pReference->GetRasterYSize();
  const int nBands = pReference->GetRasterCount();
  if (pTest->GetRasterXSize() != nWidth || pTest->GetRasterYSize() != nHeight || pTest->GetRasterCount() != nBands) {
    std::fprintf(stderr, "psnr: the images differ in size or bands\n");
    return 1;
  }
  const int nStrip = 256;
  std::vector<uint8_t> reference(static_cast<size_t>(nWidth) * nStrip * nBands), test(reference.size());
  double dSquares = 0;
  for (int nY = 0; nY < nHeight; nY += nStrip) {
    const int nLines = std::min(nStrip, nHeight - nY);
    if (pReference->RasterIO(GF_Read, 0, nY, nWidth, nLines, reference.data(), nWidth, nLines, GDT_Byte, nBands,
                             nullptr, 0, 0, 0, nullptr) != CE_None ||
        pTest->RasterIO(GF_Read, 0, nY, nWidth, nLines, test.data(), nWidth, nLines, GDT_Byte, nBands, nullptr, 0, 0,
                        0, nullptr) != CE_None)
      return 1;
    const size_t nSamples = static_cast<size_t>(nWidth) * nLines * nBands;
    for (size_t i = 0; i < nSamples; ++i) {
      const double d = double(reference[i]) - double(test[i]);
      dSquares += d * d;
    }
  }
  const double dMse = dSquares / (double(nWidth) * nHeight * nBands);
  std::printf("%.2f\n", dMse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / dMse));
  return 0;
}
