/*
 * Presents the image being written as a GDAL dataset of 8-bit bands whose pixels come straight
 * from a CStripQueue. The dataset's multi-band IRasterIO, each band's IRasterIO and IReadBlock all
 * end in CStripQueue::Read. Every read therefore blocks until its lines are produced, and fails
 * once the queue is aborted or read out of order. Only unscaled reads into byte buffers are
 * served.
 */
#include "StripSourceDataset.h"

#include <algorithm>

CStripSourceDataset::CStripSourceDataset(CStripQueue& queue, int nWidth, int nHeight, int nBands,
                                         const double adfGeoTransform[6], std::unique_ptr<OGRSpatialReference> pSrs)
    : m_queue(queue), m_pSrs(std::move(pSrs)) {
  nRasterXSize = nWidth;
  nRasterYSize = nHeight;
  std::copy(adfGeoTransform, adfGeoTransform + 6, m_adfGeoTransform);
  // The bands are numbered 1 to nBands and are owned by the dataset once SetBand takes them.
  for (int b = 1; b <= nBands; ++b) SetBand(b, new CStripSourceBand(this, b));
}

CPLErr CStripSourceDataset::GetGeoTransform(double* padfTransform) {
  std::copy(m_adfGeoTransform, m_adfGeoTransform + 6, padfTransform);
  return CE_None;
}

// Reads are served straight from the strips: going through GDAL's block
// cache would keep a second copy of the image in memory.
CPLErr CStripSourceDataset::IRasterIO(GDALRWFlag eRWFlag, int nXOff, int nYOff, int nXSize, int nYSize, void* pData,
                                      int nBufXSize, int nBufYSize, GDALDataType eBufType, int nBandCount,
                                      int* panBandMap, GSpacing nPixelSpace, GSpacing nLineSpace,
                                      GSpacing nBandSpace, GDALRasterIOExtraArg* psExtraArg) {
  // Writes, other buffer types and resampled reads all fail, because the queue can only copy bytes
  // one to one.
  if (eRWFlag != GF_Read || eBufType != GDT_Byte || nBufXSize != nXSize || nBufYSize != nYSize) return CE_Failure;
  return m_queue.Read(nXOff, nYOff, nXSize, nYSize, nBandCount, panBandMap, static_cast<uint8_t*>(pData),
                      nPixelSpace, nLineSpace, nBandSpace)
             ? CE_None
             : CE_Failure;
}

// A block is one whole line, so each block read asks the queue for a single line.
CStripSourceBand::CStripSourceBand(CStripSourceDataset* pDataset, int nBandNumber) {
  poDS = pDataset;
  nBand = nBandNumber;
  eDataType = GDT_Byte;
  nBlockXSize = pDataset->GetRasterXSize();
  nBlockYSize = 1;
}

GDALColorInterp CStripSourceBand::GetColorInterpretation() {
  // With three bands, band numbers 1, 2 and 3 map to red, green and blue; one band is gray, and
  // any other count is undefined.
  if (poDS->GetRasterCount() == 3) return static_cast<GDALColorInterp>(GCI_RedBand + nBand - 1);
  if (poDS->GetRasterCount() == 1) return GCI_GrayIndex;
  return GCI_Undefined;
}

CPLErr CStripSourceBand::IReadBlock(int, int nBlockYOff, void* pData) {
  int nBandNumber = nBand;
  // One band at one byte per pixel, with the line step equal to the block width; the band step is
  // 0 because only one band is copied.
  return static_cast<CStripSourceDataset*>(poDS)->GetQueue().Read(0, nBlockYOff, nBlockXSize, 1, 1, &nBandNumber,
                                                                 static_cast<uint8_t*>(pData), 1, nBlockXSize,
                                                                 0)
             ? CE_None
             : CE_Failure;
}

CPLErr CStripSourceBand::IRasterIO(GDALRWFlag eRWFlag, int nXOff, int nYOff, int nXSize, int nYSize, void* pData,
                                   int nBufXSize, int nBufYSize, GDALDataType eBufType, GSpacing nPixelSpace,
                                   GSpacing nLineSpace, GDALRasterIOExtraArg*) {
  if (eRWFlag != GF_Read || eBufType != GDT_Byte || nBufXSize != nXSize || nBufYSize != nYSize) return CE_Failure;
  int nBandNumber = nBand;
  return static_cast<CStripSourceDataset*>(poDS)->GetQueue().Read(nXOff, nYOff, nXSize, nYSize, 1, &nBandNumber,
                                                                 static_cast<uint8_t*>(pData), nPixelSpace,
                                                                 nLineSpace, 0)
             ? CE_None
             : CE_Failure;
}
