// Reading side of the codec layer: one JPEG 2000 (or, with a GDAL ECW
// driver, ECW) file opened through GDAL, its header as a file description
// record, and a view delivered line by line.
#pragma once

#include <gdal_priv.h>

#include <string>
#include <vector>

#include "NCSFile.h"

class CJp2Reader {
 public:
  CNCSError Open(const std::string& strPath);
  const NCSFileViewFileInfoEx& GetInfo() const { return m_info; }

  CNCSError SetView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight, int32_t nTLX,
                    int32_t nTLY, int32_t nBRX, int32_t nBRY);
  NCSEcwReadStatus ReadLine(uint16_t nBands, void** ppOutputLine);

 private:
  CNCSError CheckView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight, int32_t nTLX,
                      int32_t nTLY, int32_t nBRX, int32_t nBRY) const;
  void FillInfo();
  // Refuses view bands whose samples cannot be brought to 8 bits and sets
  // m_nSampleMax, the largest value of the deepest one.
  CNCSError CheckSampleDepth();
  CNCSError ReadStrip(uint32_t nFirstLine);

  GDALDatasetUniquePtr m_pDataset;
  std::string m_strPath;
  NCSFileViewFileInfoEx m_info{};
  std::string m_strProjection;
  std::string m_strDatum;
  std::vector<std::string> m_bandDescriptions;
  std::vector<NCSFileBandInfo> m_bands;

  // The view, and the strip of it held decoded: band-sequential rows of
  // m_nViewWidth bytes, lines m_nStripFirst .. m_nStripFirst + m_nStripLines - 1
  // of the view. The strip follows the file's block rows, so that each
  // encoded block is decoded once while the view is read top to bottom.
  bool m_bViewSet = false;
  std::vector<int> m_viewBands;  // 1-based GDAL band numbers
  int m_nViewX = 0;
  int m_nViewY = 0;
  uint32_t m_nViewWidth = 0;
  uint32_t m_nViewHeight = 0;
  uint32_t m_nNextLine = 0;
  uint32_t m_nBlockHeight = 1;
  uint32_t m_nSampleMax = 0xFF;
  std::vector<uint8_t> m_strip;
  uint32_t m_nStripFirst = 0;
  uint32_t m_nStripLines = 0;
};
