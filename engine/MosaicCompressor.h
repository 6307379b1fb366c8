// One compression job: a grid of tiles turned into one georeferenced
// wavelet-compressed file. The job is itself the codec layer's output file;
// the codec pulls the mosaic from it line by line.
#pragma once

#include <Magick++.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GeoRefReader.h"
#include "GuardedCall.h"
#include "JobFrontEnd.h"
#include "NCSFile.h"
#include "RasterTile.h"
#include "SeException.h"
#include "TileGrid.h"


// Reader of one ECW/JP2 tile of the loaded grid row.
class CTileReader {
 public:
  virtual ~CTileReader() = default;
  CNCSFile* GetFile() { return &m_file; }

 private:
  CNCSFile m_file;
};

// How the last run ended (for front ends that report an exit status).
enum class CompressionOutcome {
  NotRun,        // Compress was never called
  Written,       // the output file is complete
  Failed,        // an error message was shown (GetLastErrorText); no output was left behind
  NoUsableTile,  // no cell of the grid could be read; nothing was shown, no output
  Cancelled,     // the user pressed Cancel; nothing was shown, no output
};

class CMosaicCompressor : public CNCSFile {
 public:
  CMosaicCompressor();
  ~CMosaicCompressor() override;

  void SetOwner(ICompressionOwner* pOwner) { m_pOwner = pOwner; }
  void SetFrontEnd(IJobFrontEnd* pFrontEnd) { m_pFrontEnd = pFrontEnd; }
  void SetTileGrid(const CTileGrid* pTileGrid) { m_pTileGrid = pTileGrid; }
  void SetOutputFile(const char* szPath) { m_strOutputFile = szPath ? szPath : ""; }
  // The datum and projection texts are referenced, not copied: the caller
  // keeps them alive and unchanged until Compress returns.
  void SetParameters(const char* szDatum, const char* szProjection, int32_t nUnits, double dOriginX,
                     double dOriginY, double dExtentX, double dExtentY, uint32_t nRatio);
  // Runs the whole job on the calling thread: progress box, geometry, the
  // output (put in place only when complete), the messages, and finally
  // the owner's OnCompressionDone. Never throws.
  void Compress();

  // Settles the geometry as Compress would, without a progress box or an
  // output: GetInfo() then holds the size, origin and cell increments that
  // a run would write. False when no tile can be used; error then says why
  // (success: no tile could be read at all).
  bool PreviewGeometry(CNCSError& error);

  // Bytes of decoded tiles that one grid row may hold at once. A row of
  // raster tiles larger than that is held a band of codestream rows at a
  // time, the band's rows decoded again from each tile: more decoding for
  // wide rows, a fraction of their memory.
  static constexpr uint64_t kDefaultHeldRowBudget = uint64_t{128} << 20;
  void SetHeldRowBudget(uint64_t nBytes) { m_nHeldRowBudget = nBytes; }

  CompressionOutcome GetOutcome() const { return m_outcome; }
  // The text of the last error shown to the user ("" when none).
  const std::string& GetLastErrorText() const { return m_strLastError; }
  const NCSFileViewFileInfoEx& GetInfo() const { return m_info; }

  // Georeferencing of single tiles, forwarded to the reader.
  bool HasWorldFile(const char* szTilePath);
  bool GetWorldFileGeoref(const char* szTilePath, double& dOriginX, double& dOriginY, double& dExtentX,
                          double& dExtentY);
  int CheckGeoTiff(const char* szPath);
  int GetGeoTiffGeoref(const char* szPath, double& dOriginX, double& dOriginY, double& dExtentX, double& dExtentY);
  int DescribeGeoTiff(const char* szPath, std::string& strListing, int32_t& nPCSCode, int32_t& nYDirection,
                      int32_t& nUnitCode);

 protected:
  CNCSError WriteReadLine(uint32_t nNextLine, void** ppInputArray) override;
  // The loaded grid row's decoded tiles, when the lines lie within it and
  // every tile of it is one (not a JPEG 2000 tile, which is read a line at a
  // time).
  std::shared_ptr<const CHeldLines> WriteHoldLines(uint32_t nFirstLine, uint32_t nEndLine) override;
  void WriteStatus(uint32_t nCurrentLine) override;
  bool WriteCancel() override;

  // Asks the front end for a progress box (textId: string-table number of
  // the first text, 0 for none) and records its thread in m_pProgressThread.
  void StartProgressBox(unsigned textId);
  // Settles tile size, mosaic size and georeferencing from the first readable
  // tile and the user's values; false when no tile could be used (see
  // m_geometryError for a tile that was found but cannot be used).
  bool ResolveGeometry();
  // Opens the next grid row; its last output line, or 0 with no row left
  // (m_bRowLoaded tells a one-line first row from no row).
  uint32_t LoadNextTileRow();
  // Closes and deletes every open tile reader and image of the loaded row.
  void EmptyTileArrays();
  // The band list [0, 1, 2] used by the output and every tile view.
  void MakeBandList();
  void FreeBandList();

  CGeoRefReader m_geoRef;
  int32_t* m_pBandList = nullptr;
  NCSFileViewFileInfoEx m_info{};
  std::string m_strOutputFile = "test.ecw";
  uint32_t m_crBackground = 0xFFFFFF;
  uint32_t m_nTileWidth = 0;
  uint32_t m_nTileHeight = 0;
  int32_t m_nCurrentRow = -1;
  double m_dExtentY = 0.0;
  double m_dExtentX = 0.0;
  uint32_t m_nRowLastLine = 0;
  uint32_t m_nRowFirstLine = 0;
  std::string m_strStatus;
  // Per cell of the loaded grid row: its decoded raster tile or reader, or
  // none of them. The encoders may go on reading a row's tiles after the
  // next row is loaded.
  std::vector<std::shared_ptr<const CRasterTile>> m_images;
  std::vector<std::unique_ptr<CTileReader>> m_tileReaders;
  ICompressionOwner* m_pOwner = nullptr;
  const CTileGrid* m_pTileGrid = nullptr;
  IProgressThread* m_pProgressThread = nullptr;
  IJobFrontEnd* m_pFrontEnd = nullptr;
  CompressionOutcome m_outcome = CompressionOutcome::NotRun;
  std::string m_strLastError;
  // Per cell of the loaded row: why its tile could not be opened ("" if it could).
  std::vector<std::string> m_cellErrors;
  bool m_bRowLoaded = false;
  // See SetHeldRowBudget.
  uint64_t m_nHeldRowBudget = kDefaultHeldRowBudget;
  // Set by ResolveGeometry when the first readable tile makes a mosaic the
  // output cannot hold.
  CNCSError m_geometryError;

 private:
  // Refused: found, but it cannot be used (m_geometryError says why).
  enum class TileProbe { NotFound, Found, Refused };
  struct LineState;
  // One raster tile of the row being loaded, decoded on some thread.
  struct RasterLoad {
    size_t nCell = 0;
    std::string strPath;
    std::unique_ptr<CRasterTile> pTile;
    std::string strReason;
    CaughtException caught;
    bool bDone = false;
  };

  void RunJob();
  void WriteOutput();
  void StopProgressBox();
  void ShowModal(const std::string& strText);
  void ShowCompressionError(const CNCSError& error);
  void ReportStructured(const CaughtException& caught);
  void SetStatusText(unsigned textId, const std::string& strPath);

  TileProbe ProbeTile(const std::string& strPath, size_t nRow, size_t nCell, size_t nCols, size_t nRows);
  TileProbe ProbeCodecTile(const std::string& strPath, size_t nRow, size_t nCell, size_t nCols, size_t nRows);
  TileProbe ProbeGeoTiffTile(const std::string& strPath, size_t nRow, size_t nCell, size_t nCols, size_t nRows);
  TileProbe ProbeRasterTile(const std::string& strPath, size_t nCols, size_t nRows);
  TileProbe SetMosaicSize(const std::string& strPath, uint64_t nWidth, uint64_t nHeight, size_t nCols,
                          size_t nRows);

  std::unique_ptr<CTileReader> OpenTileReader(const std::string& strPath, std::string& strReason);
  void LoadRasterTiles(std::vector<RasterLoad>& loads, uint32_t nFirstRow = 0, uint32_t nEndRow = UINT32_MAX);
  // Lines nFirstLine .. nEndLine - 1 of grid row nRow, and the codestream
  // rows after them that share a band of the row, from the row's tiles
  // decoded again for the band; null when a tile is not a decoded raster
  // tile or could not be decoded (the lines are then read one at a time,
  // which says why).
  std::shared_ptr<const CHeldLines> HoldRowBand(size_t nRow, uint32_t nFirstLine, uint32_t nEndLine);
  void DeleteTileReader(std::unique_ptr<CTileReader>& pReader);

  // Loads the grid row of line nLine unless it is loaded; true when it was
  // loaded now.
  bool LoadRowOf(uint32_t nLine);
  CNCSError AssembleLine(uint32_t nLine, uint8_t** ppBands);
  void PaintBackground(uint8_t** ppBands, uint32_t nFrom, uint32_t nTo);
  void CopyCodecLine(LineState& state, size_t nCell, uint32_t x, uint32_t nLine);
  void CopyRasterLine(LineState& state, size_t nCell, uint32_t x, uint32_t nLine);

  std::vector<NCSFileBandInfo> m_bands;
  std::vector<int32_t> m_bandList;
};
