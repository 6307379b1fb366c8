// Output lines assembled from the tiles of one grid row at a time.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "GuardedCall.h"
#include "MosaicCompressor.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"
#include "SafeFile.h"

namespace {

constexpr unsigned kLoadingTileText = 115;
constexpr unsigned kReadingTileText = 116;

bool NeedsRgbConversion(Magick::ColorspaceType colorSpace) {
  switch (colorSpace) {
    case Magick::UndefinedColorspace:
    case Magick::RGBColorspace:
    case Magick::sRGBColorspace:
    case Magick::GRAYColorspace:
    case Magick::TransparentColorspace:
      return false;
    default:
      return true;
  }
}

// A tile of fewer than three bands is grey (perhaps with alpha): its first
// band stands for all three.
uint16_t ViewBandCount(const NCSFileViewFileInfoEx& tile, uint16_t nOutputBands) {
  return tile.nBands >= nOutputBands ? nOutputBands : 1;
}

std::string NameTile(const std::string& strPath, const std::string& strReason) {
  return strReason.empty() ? strPath : strPath + ": " + strReason;
}

// The tile at strPath decoded and cut to the tile-size window (its rows
// nFirstRow .. nEndRow - 1 of it), or null with strReason (and what was
// thrown, in caught). Touches nothing shared: tiles of a row are decoded on
// several threads at once.
std::unique_ptr<CRasterTile> DecodeRasterTile(const std::string& strPath, uint32_t nTileWidth, uint32_t nTileHeight,
                                              uint32_t nFirstRow, uint32_t nEndRow, std::string& strReason,
                                              CaughtException& caught) {
  std::unique_ptr<CRasterTile> pTile;
  caught = RunGuarded([&] {
    // The decoded image lives only inside this call: the row keeps the
    // compact copy. Its spill file, if any, comes and goes within the work.
    const safe_file::CSpillWork work;
    Magick::Image image;
    if (!ReadRasterTile(strPath, RasterRead::Pixels, image, strReason)) return;
    if (NeedsRgbConversion(image.colorSpace())) image.colorSpace(Magick::sRGBColorspace);
    pTile = CRasterTile::FromImage(image, nTileWidth, nTileHeight, nFirstRow, nEndRow);
  });
  if (caught.bCaught) {
    strReason = caught.strReason;
    pTile.reset();
  }
  return pTile;
}

// The image library's own threads, shared out among the threads that
// decode tiles at once, so that together they stay within the cores; the
// earlier limit is put back afterwards.
class CMagickThreadShare {
 public:
  explicit CMagickThreadShare(size_t nDecoders)
      : m_nOldLimit(MagickCore::GetMagickResourceLimit(MagickCore::ThreadResource)) {
    if (nDecoders <= 1) return;
    const size_t nCores = std::max(1u, std::thread::hardware_concurrency());
    const MagickCore::MagickSizeType nShare = std::max<size_t>(1, nCores / nDecoders);
    if (nShare < m_nOldLimit) {
      MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, nShare);
      m_bChanged = true;
    }
  }
  ~CMagickThreadShare() {
    if (m_bChanged) MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, m_nOldLimit);
  }
  CMagickThreadShare(const CMagickThreadShare&) = delete;
  CMagickThreadShare& operator=(const CMagickThreadShare&) = delete;

 private:
  const MagickCore::MagickSizeType m_nOldLimit;
  bool m_bChanged = false;
};

// The decoded tiles of one grid row starting at line nRowFirstLine, or of
// the band nFirstLine .. nEndLine - 1 of it, read in place by the encoders;
// a cell without a tile, or beyond its tile's pixels, shows the background.
class CHeldTileRow : public CHeldLines {
 public:
  CHeldTileRow(std::vector<std::shared_ptr<const CRasterTile>> tiles, uint32_t nTileWidth, uint32_t nRowFirstLine,
               uint32_t nFirstLine, uint32_t nEndLine, uint32_t crBackground)
      : m_tiles(std::move(tiles)),
        m_nTileWidth(nTileWidth),
        m_nRowFirstLine(nRowFirstLine),
        m_nFirstLine(nFirstLine),
        m_nEndLine(nEndLine),
        m_crBackground(crBackground) {}

  uint32_t FirstLine() const override { return m_nFirstLine; }
  uint32_t EndLine() const override { return m_nEndLine; }

  void Read(uint32_t nLine, uint32_t nBand, uint32_t nX, uint32_t nWidth, uint8_t* pDst) const override {
    const int nBackground = static_cast<int>((m_crBackground >> (8 * nBand)) & 0xFFu);
    const uint32_t y = nLine - m_nRowFirstLine;
    for (uint32_t x = nX; x < nX + nWidth;) {
      const size_t nCell = x / m_nTileWidth;
      const uint32_t nInCell = x - static_cast<uint32_t>(nCell) * m_nTileWidth;
      const uint32_t nSpan = std::min(nX + nWidth - x, m_nTileWidth - nInCell);
      const CRasterTile* pTile = nCell < m_tiles.size() ? m_tiles[nCell].get() : nullptr;
      uint32_t nCopied = 0;
      if (pTile && y >= pTile->FirstRow() && y < pTile->EndRow() && nInCell < pTile->Width()) {
        nCopied = std::min(nSpan, pTile->Width() - nInCell);
        std::memcpy(pDst + (x - nX), pTile->Row(nBand, y) + nInCell, nCopied);
      }
      std::memset(pDst + (x - nX) + nCopied, nBackground, nSpan - nCopied);
      x += nSpan;
    }
  }

 private:
  const std::vector<std::shared_ptr<const CRasterTile>> m_tiles;
  const uint32_t m_nTileWidth;
  const uint32_t m_nRowFirstLine;
  const uint32_t m_nFirstLine;
  const uint32_t m_nEndLine;
  const uint32_t m_crBackground;
};

}  // namespace

// What one call of WriteReadLine has learnt so far.
struct CMosaicCompressor::LineState {
  uint8_t** ppBands = nullptr;
  bool bNewRow = false;
  bool bCancelledInCell = false;
  CNCSError error;
};

CNCSError CMosaicCompressor::WriteReadLine(uint32_t nNextLine, void** ppInputArray) {
  CNCSError result;
  // The codec layer calls us from inside its encoder; nothing may unwind
  // through it.
  const CaughtException caught =
      RunGuarded([&] { result = AssembleLine(nNextLine, reinterpret_cast<uint8_t**>(ppInputArray)); });
  if (!caught.bCaught) return result;
  ReportStructured(caught);
  return CNCSError(NCS_WRITE_FAILED, "line " + std::to_string(nNextLine) + ": " + caught.strReason);
}

CNCSError CMosaicCompressor::AssembleLine(uint32_t nLine, uint8_t** ppBands) {
  LineState state;
  state.ppBands = ppBands;
  state.bNewRow = LoadRowOf(nLine);
  if (!m_bRowLoaded) {
    const size_t nRows = m_pTileGrid ? m_pTileGrid->RowCount() : 0;
    return CNCSError(NCS_NO_GRID_ROW,
                     "line " + std::to_string(nLine) + ", the grid has " + std::to_string(nRows) + " rows");
  }

  const CTileRow& row = (*m_pTileGrid)[static_cast<size_t>(m_nCurrentRow)];
  const uint32_t nSizeX = m_info.nSizeX;
  size_t j = 0;
  for (uint32_t x = 0; x < nSizeX; x += m_nTileWidth, ++j) {
    if (WriteCancel()) return CNCSError(NCS_USER_CANCELLED);
    const uint32_t nEnd = std::min<uint64_t>(uint64_t{x} + m_nTileWidth, nSizeX);
    if (j >= row.size()) {  // a row shorter than the mosaic is wide
      PaintBackground(ppBands, x, nEnd);
      continue;
    }
    const std::string& strPath = row[j];
    const bool bCodecTile = IsEcwOrJp2Name(strPath.c_str());
    const CaughtException caught = RunGuarded([&] {
      if (strPath.empty())
        PaintBackground(ppBands, x, nEnd);
      else if (bCodecTile)
        CopyCodecLine(state, j, x, nLine);
      else
        CopyRasterLine(state, j, x, nLine);
    });
    if (caught.bCaught) {
      // A half-copied span must not pass for a good line.
      ReportStructured(caught);
      state.error = CNCSError(bCodecTile ? NCS_TILE_NOT_READABLE : NCS_RASTER_TILE_MISSING,
                              NameTile(strPath, "line " + std::to_string(nLine) + ": " + caught.strReason));
    }
  }
  if (state.bCancelledInCell) return CNCSError(NCS_USER_CANCELLED);
  return state.error;
}

bool CMosaicCompressor::LoadRowOf(uint32_t nLine) {
  if (m_bRowLoaded && nLine <= m_nRowLastLine && nLine >= m_nRowFirstLine) return false;
  // The row is found from the line: a part of a split job starts below the
  // first grid row, and never loads the rows above its own.
  m_nCurrentRow = static_cast<int32_t>(m_nTileHeight > 0 ? nLine / m_nTileHeight : 0) - 1;
  m_nRowFirstLine = static_cast<uint32_t>((m_nCurrentRow + 1) * int64_t{m_nTileHeight});
  m_nRowLastLine = LoadNextTileRow();
  return true;
}

std::shared_ptr<const CHeldLines> CMosaicCompressor::WriteHoldLines(uint32_t nFirstLine, uint32_t nEndLine) {
  std::shared_ptr<const CHeldLines> pHeld;
  const CaughtException caught = RunGuarded([&] {
    if (m_info.nBands != 3 || m_nTileWidth == 0 || m_nTileHeight == 0 || nEndLine <= nFirstLine) return;
    const size_t nRow = nFirstLine / m_nTileHeight;
    const uint64_t nRowLines = std::min<uint64_t>(m_nTileHeight, m_info.nSizeY - uint64_t{nRow} * m_nTileHeight);
    const bool bLoaded = m_bRowLoaded && nFirstLine >= m_nRowFirstLine && nFirstLine <= m_nRowLastLine;
    if (!bLoaded && uint64_t{m_info.nSizeX} * nRowLines * 3 > m_nHeldRowBudget) {
      pHeld = HoldRowBand(nRow, nFirstLine, nEndLine);
      return;
    }
    LoadRowOf(nFirstLine);
    if (!m_bRowLoaded || nEndLine - 1 > m_nRowLastLine) return;
    const CTileRow& row = (*m_pTileGrid)[static_cast<size_t>(m_nCurrentRow)];
    // A row whose loading stopped (a cancel) or failed somewhere, or that
    // holds a JPEG 2000 tile, is read a line at a time, which says why.
    if (m_images.size() != row.size()) return;
    for (size_t j = 0; j < row.size(); ++j)
      if (!row[j].empty() && !m_images[j]) return;
    pHeld = std::make_shared<CHeldTileRow>(m_images, m_nTileWidth, m_nRowFirstLine, m_nRowFirstLine,
                                           m_nRowLastLine + 1, m_crBackground);
  });
  // The lines are then read one at a time, which reports the failure.
  if (caught.bCaught) ReportStructured(caught);
  return pHeld;
}

std::shared_ptr<const CHeldLines> CMosaicCompressor::HoldRowBand(size_t nRow, uint32_t nFirstLine,
                                                                 uint32_t nEndLine) {
  if (m_pTileGrid == nullptr || nRow >= m_pTileGrid->RowCount()) return nullptr;
  const uint32_t nRowFirst = static_cast<uint32_t>(nRow * m_nTileHeight);
  const uint32_t nRowEnd =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{nRowFirst} + m_nTileHeight, m_info.nSizeY));
  if (nFirstLine < nRowFirst || nEndLine > nRowEnd) return nullptr;
  // The lines asked for are one codestream row; the band takes as many such
  // rows as keep the row's tiles decoded the fewest times within the budget.
  const uint64_t nRowBytes = uint64_t{m_info.nSizeX} * (nRowEnd - nRowFirst) * 3;
  const uint64_t nStep = nEndLine - nFirstLine;
  const uint64_t nSteps = (nRowEnd - nFirstLine + nStep - 1) / nStep;
  const uint64_t nBudget = std::max<uint64_t>(m_nHeldRowBudget, 1);
  const uint64_t nBands = std::min(nSteps, (nRowBytes + nBudget - 1) / nBudget);
  const uint32_t nBandEnd =
      static_cast<uint32_t>(std::min<uint64_t>(nRowEnd, nFirstLine + (nSteps + nBands - 1) / nBands * nStep));

  // The row loaded for lines read one at a time is let go of: the band is
  // what the job holds now.
  EmptyTileArrays();
  m_bRowLoaded = false;
  const CTileRow& row = (*m_pTileGrid)[nRow];
  std::vector<RasterLoad> loads;
  for (size_t j = 0; j < row.size(); ++j) {
    if (row[j].empty()) continue;
    if (IsEcwOrJp2Name(row[j].c_str())) return nullptr;
    RasterLoad& load = loads.emplace_back();
    load.nCell = j;
    load.strPath = row[j];
  }
  if (WriteCancel()) return nullptr;
  LoadRasterTiles(loads, nFirstLine - nRowFirst, nBandEnd - nRowFirst);
  m_strStatus.clear();
  std::vector<std::shared_ptr<const CRasterTile>> tiles(row.size());
  for (RasterLoad& load : loads) {
    if (!load.pTile) return nullptr;
    tiles[load.nCell] = std::move(load.pTile);
  }
  malloc_trim(0);
  return std::make_shared<CHeldTileRow>(std::move(tiles), m_nTileWidth, nRowFirst, nFirstLine, nBandEnd,
                                        m_crBackground);
}

void CMosaicCompressor::PaintBackground(uint8_t** ppBands, uint32_t nFrom, uint32_t nTo) {
  if (nFrom >= nTo) return;
  for (uint16_t b = 0; b < m_info.nBands && b < 3; ++b)
    std::memset(ppBands[b] + nFrom, static_cast<int>((m_crBackground >> (8 * b)) & 0xFFu), nTo - nFrom);
}

void CMosaicCompressor::CopyCodecLine(LineState& state, size_t nCell, uint32_t x, uint32_t nLine) {
  const std::string& strPath = (*m_pTileGrid)[static_cast<size_t>(m_nCurrentRow)][nCell];
  CTileReader* pReader = nCell < m_tileReaders.size() ? m_tileReaders[nCell].get() : nullptr;
  if (pReader == nullptr) {
    state.error = CNCSError(NCS_TILE_NOT_READABLE,
                            NameTile(strPath, nCell < m_cellErrors.size() ? m_cellErrors[nCell] : "not opened"));
    return;
  }
  const NCSFileViewFileInfoEx* pInfo = pReader->GetFile()->GetFileInfo();
  const uint32_t nViewWidth = pInfo ? std::min(pInfo->nSizeX, m_nTileWidth) : 0;
  const uint32_t nViewHeight = pInfo ? std::min(pInfo->nSizeY, m_nTileHeight) : 0;
  const uint32_t nEnd = x + m_nTileWidth;
  // A tile smaller than the others has no pixels for the rest of its span;
  // it shows the background there rather than stale buffer contents.
  if (nLine - m_nRowFirstLine >= nViewHeight) {
    PaintBackground(state.ppBands, x, nEnd);
    return;
  }
  void* ppLine[3] = {state.ppBands[0] + x, state.ppBands[1] + x, state.ppBands[2] + x};
  const uint16_t nViewBands = ViewBandCount(*pInfo, m_info.nBands);
  const NCSEcwReadStatus status = pReader->GetFile()->ReadLineBIL(NCSCT_UINT8, nViewBands, ppLine, nullptr);
  // A failed read leaves the span as it was; the line must not pass for good.
  if (status != NCSECW_READ_OK)
    state.error = CNCSError(NCS_TILE_NOT_READABLE,
                            NameTile(strPath, "line " + std::to_string(nLine - m_nRowFirstLine) + " could not be read"));
  for (uint16_t b = nViewBands; b < m_info.nBands && b < 3; ++b)
    std::memcpy(state.ppBands[b] + x, state.ppBands[0] + x, nViewWidth);
  PaintBackground(state.ppBands, x + nViewWidth, nEnd);
}

void CMosaicCompressor::CopyRasterLine(LineState& state, size_t nCell, uint32_t x, uint32_t nLine) {
  const std::string& strPath = (*m_pTileGrid)[static_cast<size_t>(m_nCurrentRow)][nCell];
  if (state.bNewRow) SetStatusText(kReadingTileText, strPath);
  const CRasterTile* pTile = nCell < m_images.size() ? m_images[nCell].get() : nullptr;
  if (pTile == nullptr) {
    state.error = CNCSError(NCS_RASTER_TILE_MISSING,
                            NameTile(strPath, nCell < m_cellErrors.size() ? m_cellErrors[nCell] : "not loaded"));
    return;
  }
  const uint32_t y = nLine - m_nRowFirstLine;
  const uint32_t nWidth = pTile->Width();
  const uint32_t nEnd = x + m_nTileWidth;
  m_strStatus.clear();
  if (y >= pTile->EndRow() || nWidth == 0) {
    PaintBackground(state.ppBands, x, nEnd);
    return;
  }
  const uint8_t* pRedIn = pTile->Row(0, y);
  const uint8_t* pGreenIn = pTile->Row(1, y);
  const uint8_t* pBlueIn = pTile->Row(2, y);
  uint8_t* pRed = state.ppBands[0] + x;
  uint8_t* pGreen = state.ppBands[1] + x;
  uint8_t* pBlue = state.ppBands[2] + x;
  for (uint32_t p = 0; p < nWidth; ++p) {
    if (WriteCancel()) {
      state.bCancelledInCell = true;
      return;
    }
    pRed[p] = pRedIn[p];
    pGreen[p] = pGreenIn[p];
    pBlue[p] = pBlueIn[p];
  }
  PaintBackground(state.ppBands, x + nWidth, nEnd);
}

uint32_t CMosaicCompressor::LoadNextTileRow() {
  ++m_nCurrentRow;
  m_bRowLoaded = false;
  if (m_pTileGrid == nullptr || m_nCurrentRow < 0 || static_cast<size_t>(m_nCurrentRow) >= m_pTileGrid->RowCount())
    return 0;
  EmptyTileArrays();

  const CTileRow& row = (*m_pTileGrid)[static_cast<size_t>(m_nCurrentRow)];
  // Room for the whole row first: appending can then no longer fail, so the
  // three arrays always stay in step with each other.
  m_images.reserve(row.size());
  m_tileReaders.reserve(row.size());
  m_cellErrors.reserve(row.size());
  std::vector<RasterLoad> loads;
  loads.reserve(row.size());
  for (const std::string& strPath : row) {
    if (WriteCancel()) break;
    std::unique_ptr<CTileReader> pReader;
    std::string strReason;
    if (IsEcwOrJp2Name(strPath.c_str())) {
      pReader = OpenTileReader(strPath, strReason);
    } else if (!strPath.empty()) {
      RasterLoad& load = loads.emplace_back();
      load.nCell = m_images.size();
      load.strPath = strPath;
    }
    m_images.emplace_back();
    m_tileReaders.push_back(std::move(pReader));
    m_cellErrors.push_back(std::move(strReason));
  }
  LoadRasterTiles(loads);
  for (RasterLoad& load : loads) {
    ReportStructured(load.caught);
    m_images[load.nCell] = std::move(load.pTile);
    m_cellErrors[load.nCell] = std::move(load.strReason);
  }
  m_strStatus.clear();
  m_bRowLoaded = true;
  // Memory the image library freed while decoding stays in the allocator's
  // pools unless given back: on a row of 24 tiles of 2048 pixels that was
  // 17 MiB more at the peak.
  malloc_trim(0);
  return static_cast<uint32_t>((uint64_t(m_nCurrentRow) + 1) * m_nTileHeight - 1);
}

// Decodes the row's raster tiles (their rows nFirstRow .. nEndRow - 1) on up
// to GetEncoderJobs() threads, this one included; each thread holds one
// decoded image at a time. The status names each tile in turn while this
// thread waits for it.
void CMosaicCompressor::LoadRasterTiles(std::vector<RasterLoad>& loads, uint32_t nFirstRow, uint32_t nEndRow) {
  if (loads.empty()) return;
  const size_t nThreads = std::min<size_t>(GetEncoderJobs(), loads.size());
  std::atomic<size_t> nNextLoad{0};
  std::atomic<bool> bCancelled{false};
  std::mutex mutex;
  std::condition_variable done;
  const uint32_t nTileWidth = m_nTileWidth, nTileHeight = m_nTileHeight;
  // Takes the next tile nobody has started; false when none is left.
  auto decodeNext = [&]() {
    const size_t k = nNextLoad.fetch_add(1);
    if (k >= loads.size()) return false;
    RasterLoad& load = loads[k];
    // After a cancel the tiles not started are left; the run ends anyway.
    if (bCancelled)
      load.strReason = "not loaded: cancelled";
    else
      load.pTile =
          DecodeRasterTile(load.strPath, nTileWidth, nTileHeight, nFirstRow, nEndRow, load.strReason, load.caught);
    {
      std::lock_guard<std::mutex> lock(mutex);
      load.bDone = true;
    }
    done.notify_all();
    return true;
  };
  CMagickThreadShare share(nThreads);
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < nThreads; ++k)
    helpers.emplace_back([&] {
      while (decodeNext()) {
      }
    });
  for (RasterLoad& load : loads) {
    if (&load != &loads.front() && WriteCancel()) bCancelled = true;
    SetStatusText(kLoadingTileText, load.strPath);
    while (decodeNext()) {
      std::lock_guard<std::mutex> lock(mutex);
      if (load.bDone) break;
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return load.bDone; });
  }
  for (std::thread& helper : helpers) helper.join();
}

std::unique_ptr<CTileReader> CMosaicCompressor::OpenTileReader(const std::string& strPath, std::string& strReason) {
  std::unique_ptr<CTileReader> pReader;
  bool bOpened = false;
  const CaughtException caught = RunGuarded([&] {
    pReader = std::make_unique<CTileReader>();
    CNCSFile* pFile = pReader->GetFile();
    CNCSError error = pFile->Open(strPath.c_str(), false, false);
    if (!error.Success()) {
      strReason = error.GetErrorMessage();
      return;
    }
    const NCSFileViewFileInfoEx* pInfo = pFile->GetFileInfo();
    if (pInfo == nullptr) {
      strReason = "no file description";
      return;
    }
    const uint32_t nViewWidth = std::min(pInfo->nSizeX, m_nTileWidth);
    const uint32_t nViewHeight = std::min(pInfo->nSizeY, m_nTileHeight);
    if (nViewWidth == 0 || nViewHeight == 0) {
      strReason = "the tile has no pixels";
      return;
    }
    error = pFile->SetView(ViewBandCount(*pInfo, m_info.nBands), m_pBandList, nViewWidth, nViewHeight, 0, 0,
                           static_cast<int32_t>(nViewWidth - 1), static_cast<int32_t>(nViewHeight - 1));
    if (!error.Success()) {
      strReason = error.GetErrorMessage();
      return;
    }
    bOpened = true;
  });
  if (caught.bCaught) {
    ReportStructured(caught);
    strReason = caught.strReason;
  }
  if (!bOpened) DeleteTileReader(pReader);
  return pReader;
}

void CMosaicCompressor::DeleteTileReader(std::unique_ptr<CTileReader>& pReader) {
  if (!pReader) return;
  // Closing first keeps a failing close inside the guard; the destructor
  // then has nothing left to close.
  const CaughtException caught = RunGuarded([&] { pReader->GetFile()->Close(true); });
  ReportStructured(caught);
  pReader.reset();
}

void CMosaicCompressor::EmptyTileArrays() {
  for (std::unique_ptr<CTileReader>& pReader : m_tileReaders) DeleteTileReader(pReader);
  m_tileReaders.clear();
  m_images.clear();
  m_cellErrors.clear();
}
