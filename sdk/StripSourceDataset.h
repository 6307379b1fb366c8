// The image being written, as a GDAL dataset that the JPEG 2000 driver can
// copy from: its pixels come out of a strip queue, filled by the thread
// that runs Write, so the encoder reads lines as soon as they are produced.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <memory>

#include "StripQueue.h"

class CStripSourceDataset : public GDALDataset {
 public:
  // pSrs may be null (no coordinate system).
  CStripSourceDataset(CStripQueue& queue, int nWidth, int nHeight, int nBands, const double adfGeoTransform[6],
                      std::unique_ptr<OGRSpatialReference> pSrs);

  CPLErr GetGeoTransform(double* padfTransform) override;
  const OGRSpatialReference* GetSpatialRef() const override { return m_pSrs.get(); }
  CStripQueue& GetQueue() { return m_queue; }

 protected:
  CPLErr IRasterIO(GDALRWFlag eRWFlag, int nXOff, int nYOff, int nXSize, int nYSize, void* pData, int nBufXSize,
                   int nBufYSize, GDALDataType eBufType, int nBandCount, int* panBandMap, GSpacing nPixelSpace,
                   GSpacing nLineSpace, GSpacing nBandSpace, GDALRasterIOExtraArg* psExtraArg) override;

 private:
  CStripQueue& m_queue;
  double m_adfGeoTransform[6];
  std::unique_ptr<OGRSpatialReference> m_pSrs;
};

class CStripSourceBand : public GDALRasterBand {
 public:
  CStripSourceBand(CStripSourceDataset* pDataset, int nBand);
  GDALColorInterp GetColorInterpretation() override;

 protected:
  CPLErr IReadBlock(int nBlockXOff, int nBlockYOff, void* pData) override;
  CPLErr IRasterIO(GDALRWFlag eRWFlag, int nXOff, int nYOff, int nXSize, int nYSize, void* pData, int nBufXSize,
                   int nBufYSize, GDALDataType eBufType, GSpacing nPixelSpace, GSpacing nLineSpace,
                   GDALRasterIOExtraArg* psExtraArg) override;
};
