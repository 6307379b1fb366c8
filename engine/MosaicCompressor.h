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
#include "JobFrontEnd.h"
#include "NCSFile.h"
#include "TileGrid.h"

// Reader of one ECW/JP2 tile of the loaded grid row.
class CTileReader {
 public:
  virtual ~CTileReader() = default;
  CNCSFile* GetFile() { return &m_file; }

 private:
  CNCSFile m_file;
};

// True when the text after the last '.' of the path is "ecw" or "jp2" in any case.
bool IsEcwOrJp2Name(const char* szPath);

// How the last run ended (for front ends that report an exit status).
enum class CompressionOutcome { NotRun, Written, Failed, NoUsableTile, Cancelled };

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
  // Runs the whole job on the calling thread.
  void Compress();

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
  void WriteStatus(uint32_t nCurrentLine) override;
  bool WriteCancel() override;

  // (Private implementation members follow: see the engine sources.)
  // The engine issue owns the rest of this class.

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
  ICompressionOwner* m_pOwner = nullptr;
  const CTileGrid* m_pTileGrid = nullptr;
  IProgressThread* m_pProgressThread = nullptr;
  IJobFrontEnd* m_pFrontEnd = nullptr;
  CompressionOutcome m_outcome = CompressionOutcome::NotRun;
  std::string m_strLastError;
};
