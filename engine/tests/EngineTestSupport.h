// Recording front ends and a compressor with its insides reachable, shared
// by the engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "JobFrontEnd.h"
#include "MosaicCompressor.h"
#include "RasterFixtures.h"
#include "ScratchDir.h"

using testsupport::CScratchDir;

// The progress box as a test sees it: every text, and a Cancel button that
// the test presses at a chosen moment.
class CRecordingProgress : public IProgressThread {
 public:
  void SetText(const std::string& strText) override {
    m_texts.push_back(strText);
    if (m_fnOnText) m_fnOnText(strText);
  }
  bool IsCancelled() override {
    ++m_nCancelQueries;
    if (m_nCancelAfterQueries >= 0 && m_nCancelQueries > m_nCancelAfterQueries) m_bCancelled = true;
    return m_bCancelled;
  }
  void PostQuit() override { ++m_nQuitPosts; }

  std::vector<std::string> m_texts;
  std::function<void(const std::string&)> m_fnOnText;  // may throw, to test the guards
  bool m_bCancelled = false;
  int m_nCancelAfterQueries = -1;  // press Cancel once this many queries were answered
  int m_nCancelQueries = 0;
  int m_nQuitPosts = 0;
};

class CRecordingFrontEnd : public IJobFrontEnd {
 public:
  IProgressThread* StartProgressThread(unsigned textId) override {
    m_startedTextIds.push_back(textId);
    return m_bRefuseBox ? nullptr : &m_progress;
  }
  void ShowMessage(const std::string& strText) override { m_messages.push_back(strText); }

  CRecordingProgress m_progress;
  bool m_bRefuseBox = false;
  std::vector<unsigned> m_startedTextIds;
  std::vector<std::string> m_messages;
};

class CRecordingOwner : public ICompressionOwner {
 public:
  void OnCompressionDone() override { ++m_nDone; }
  void PostCompressionDone() override { ++m_nPosted; }
  int m_nDone = 0;
  int m_nPosted = 0;
};

// Three band buffers of one output line, primed with a value no test tile uses.
struct CLineBuffers {
  explicit CLineBuffers(uint32_t nWidth, uint8_t nPrime = 0x5A)
      : m_bands(3, std::vector<uint8_t>(nWidth, nPrime)) {
    for (int b = 0; b < 3; ++b) m_pointers[b] = m_bands[b].data();
  }
  CRgb At(uint32_t x) const { return {m_bands[0][x], m_bands[1][x], m_bands[2][x]}; }
  std::vector<std::vector<uint8_t>> m_bands;
  void* m_pointers[3];
};

// The job with its row machinery driven directly, as the codec would.
class CTestCompressor : public CMosaicCompressor {
 public:
  // Tile and mosaic size as a geometry search would have settled them, with
  // the run state Compress sets up before writing.
  void PrepareRun(const CTileGrid& grid, uint32_t nTileWidth, uint32_t nTileHeight) {
    SetTileGrid(&grid);
    m_nTileWidth = nTileWidth;
    m_nTileHeight = nTileHeight;
    m_info.nSizeX = nTileWidth * static_cast<uint32_t>(grid.ColumnCount());
    m_info.nSizeY = nTileHeight * static_cast<uint32_t>(grid.RowCount());
    m_nCurrentRow = -1;
    m_nRowLastLine = 0;
    m_bRowLoaded = false;
    MakeBandList();
  }
  void AttachProgress(IProgressThread* pThread) { m_pProgressThread = pThread; }
  CNCSError ReadLine(uint32_t nLine, CLineBuffers& line) { return WriteReadLine(nLine, line.m_pointers); }
  using CMosaicCompressor::LoadNextTileRow;
  using CMosaicCompressor::ResolveGeometry;
  using CMosaicCompressor::StartProgressBox;
  using CMosaicCompressor::WriteStatus;

  int32_t CurrentRow() const { return m_nCurrentRow; }
  uint32_t RowFirstLine() const { return m_nRowFirstLine; }
  uint32_t RowLastLine() const { return m_nRowLastLine; }
  size_t LoadedCells() const { return m_images.size(); }
  size_t OpenReaders() const {
    size_t n = 0;
    for (const auto& pReader : m_tileReaders) n += pReader != nullptr;
    return n;
  }
  uint32_t TileWidth() const { return m_nTileWidth; }
  uint32_t TileHeight() const { return m_nTileHeight; }
  double ExtentX() const { return m_dExtentX; }
  double ExtentY() const { return m_dExtentY; }
  std::string& Status() { return m_strStatus; }
  const CNCSError& GeometryError() const { return m_geometryError; }
};
