#include "MosaicCompressor.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "GuardedCall.h"
#include "MagickEnvironment.h"
#include "LineStatus.h"
#include "RasterFile.h"
#include "ResourceLibrary.h"

namespace {

constexpr const char* kCompressionErrorFormat = "Error during compression: %s\n";

// Errors about the output itself must name it even when the codec did not.
CNCSError NamingOutput(const CNCSError& error, const std::string& strOutput) {
  if (error.GetDetail().find(strOutput) != std::string::npos) return error;
  const std::string& strDetail = error.GetDetail();
  return CNCSError(error.GetErrorNumber(), strDetail.empty() ? strOutput : strOutput + ": " + strDetail);
}

}  // namespace

CMosaicCompressor::CMosaicCompressor() {
  InitialiseImageLibrary();
  m_bands = {{8, 0, "Red"}, {8, 0, "Green"}, {8, 0, "Blue"}};
  m_info.nSizeX = 1;
  m_info.nSizeY = 1;
  m_info.nBands = 3;
  m_info.nCompressionRate = 8;
  m_info.eCellSizeUnits = ECW_CELL_UNITS_METERS;
  m_info.fCellIncrementX = 1.0;
  m_info.fCellIncrementY = 1.0;
  m_info.fOriginX = 0.0;
  m_info.fOriginY = 0.0;
  m_info.szDatum = "RAW";
  m_info.szProjection = "RAW";
  m_info.fCWRotationDegrees = 0.0;
  m_info.eColorSpace = NCSCS_sRGB;
  m_info.eCellType = NCSCT_UINT8;
  m_info.pBands = m_bands.data();
}

CMosaicCompressor::~CMosaicCompressor() {
  // The front end may be gone already; a message from here goes to stderr.
  m_pFrontEnd = nullptr;
  EmptyTileArrays();
}

void CMosaicCompressor::SetParameters(const char* szDatum, const char* szProjection, int32_t nUnits,
                                      double dOriginX, double dOriginY, double dExtentX, double dExtentY,
                                      uint32_t nRatio) {
  // The codec dereferences both texts; a missing one means no georeferencing.
  m_info.szDatum = szDatum ? szDatum : "RAW";
  m_info.szProjection = szProjection ? szProjection : "RAW";
  m_info.eCellSizeUnits = nUnits;
  m_info.fOriginX = dOriginX;
  m_info.fOriginY = dOriginY;
  m_dExtentX = dExtentX;
  m_dExtentY = dExtentY;
  m_info.nCompressionRate = static_cast<uint16_t>(nRatio & 0xFFFFu);
}

void CMosaicCompressor::Compress() {
  m_nCurrentRow = -1;
  m_nRowLastLine = 0;
  m_nRowFirstLine = 0;
  m_bRowLoaded = false;
  m_strLastError.clear();
  m_outcome = CompressionOutcome::Failed;

  // Nothing may escape to the front end: the box must close and the owner
  // must get its controls back whatever happened.
  const CaughtException caught = RunGuarded([this] { RunJob(); });
  if (caught.bCaught) {
    EmptyTileArrays();
    // An output left open would make every later run of this job fail at
    // Open, and would keep its temporary file.
    ReportStructured(RunGuarded([this] { Close(true); }));
    FreeBandList();
    ReportStructured(caught);
    ShowCompressionError(CNCSError(caught.nErrorNumber, caught.strReason));
    m_outcome = CompressionOutcome::Failed;
  }
  StopProgressBox();
  if (m_pOwner) m_pOwner->OnCompressionDone();
}

void CMosaicCompressor::RunJob() {
  if (m_pTileGrid == nullptr) {
    ShowCompressionError(CNCSError(NCS_NO_TILE_GRID));
    if (m_pOwner) m_pOwner->PostCompressionDone();
    return;
  }
  SetMagickTmpDirFor(m_strOutputFile);
  StartProgressBox(0);

  if (!ResolveGeometry()) {
    if (m_geometryError.Success()) {
      m_outcome = CompressionOutcome::NoUsableTile;
    } else {
      ShowCompressionError(m_geometryError);
    }
    return;
  }
  // A refused description would otherwise end the run with no file and no
  // word to the user.
  const CNCSError infoError = SetFileInfo(m_info);
  if (!infoError.Success()) {
    ShowCompressionError(infoError);
    return;
  }
  WriteOutput();
}

// The codec layer writes under a temporary name and puts the file in place
// only when Close follows a complete Write; otherwise it removes it, so a
// failed or cancelled run leaves any earlier output untouched.
void CMosaicCompressor::WriteOutput() {
  const CNCSError openError = Open(m_strOutputFile.c_str(), false, true);
  if (!openError.Success()) {
    ShowCompressionError(NamingOutput(openError, m_strOutputFile));
    return;
  }
  MakeBandList();
  CNCSError writeError;
  const CaughtException writeCaught = RunGuarded([&] { writeError = Write(); });
  if (writeCaught.bCaught) {
    ReportStructured(writeCaught);
    writeError = CNCSError(NCS_WRITE_FAILED, m_strOutputFile + ": " + writeCaught.strReason);
  }
  EmptyTileArrays();
  const bool bCancelled = writeError == NCS_USER_CANCELLED;
  if (!writeError.Success() && !bCancelled) ShowCompressionError(writeError);
  CNCSError closeError;
  const CaughtException closeCaught = RunGuarded([&] { closeError = Close(true); });
  if (closeCaught.bCaught) {
    ReportStructured(closeCaught);
    closeError = CNCSError(NCS_WRITE_FAILED, closeCaught.strReason);
  }
  FreeBandList();

  if (!writeError.Success()) {
    m_outcome = bCancelled ? CompressionOutcome::Cancelled : CompressionOutcome::Failed;
    return;
  }
  // Putting the file in place happens while closing; a failure there loses
  // the whole run and must not pass for success.
  if (!closeError.Success()) {
    ShowCompressionError(NamingOutput(closeError, m_strOutputFile));
    return;
  }
  m_outcome = CompressionOutcome::Written;
}

void CMosaicCompressor::MakeBandList() {
  m_bandList.resize(m_info.nBands);
  for (uint16_t b = 0; b < m_info.nBands; ++b) m_bandList[b] = b;
  m_pBandList = m_bandList.data();
}

void CMosaicCompressor::FreeBandList() {
  m_bandList.clear();
  m_pBandList = nullptr;
}

void CMosaicCompressor::StartProgressBox(unsigned textId) {
  m_pProgressThread = m_pFrontEnd ? m_pFrontEnd->StartProgressThread(textId) : nullptr;
}

void CMosaicCompressor::StopProgressBox() {
  if (m_pProgressThread == nullptr) return;
  IProgressThread* pThread = m_pProgressThread;
  m_pProgressThread = nullptr;
  pThread->PostQuit();
}

void CMosaicCompressor::WriteStatus(uint32_t nCurrentLine) {
  if (m_pProgressThread == nullptr || nCurrentLine % kLineStatusInterval != 0) return;
  // A tile's status text stays up until the tile is done with; the line
  // count would hide which tile holds the run.
  if (!m_strStatus.empty()) {
    m_pProgressThread->SetText(m_strStatus);
    return;
  }
  m_strStatus = resources::FormatResString(kLineStatusTextId, nCurrentLine, m_info.nSizeY);
  m_pProgressThread->SetText(m_strStatus);
  m_strStatus.clear();
}

bool CMosaicCompressor::WriteCancel() { return m_pProgressThread != nullptr && m_pProgressThread->IsCancelled(); }

void CMosaicCompressor::SetStatusText(unsigned textId, const std::string& strPath) {
  if (m_pProgressThread == nullptr) return;
  m_strStatus = resources::FormatResString(textId, strPath.c_str());
  m_pProgressThread->SetText(m_strStatus);
}

void CMosaicCompressor::ShowModal(const std::string& strText) {
  if (m_pFrontEnd) {
    m_pFrontEnd->ShowMessage(strText);
  } else {
    std::fputs(strText.c_str(), stderr);
    if (strText.empty() || strText.back() != '\n') std::fputc('\n', stderr);
  }
}

void CMosaicCompressor::ShowCompressionError(const CNCSError& error) {
  const std::string strReason = error.GetErrorMessage(nullptr);
  std::string strText(strReason.size() + 64, '\0');
  strText.resize(std::snprintf(strText.data(), strText.size(), kCompressionErrorFormat, strReason.c_str()));
  m_strLastError = strText;
  m_outcome = CompressionOutcome::Failed;
  ShowModal(strText);
}

void CMosaicCompressor::ReportStructured(const CaughtException& caught) {
  if (caught.bStructured) ShowModal(SeCodeName(caught.nSeCode));
}

// --- Georeferencing of single tiles, for the dialog's commands ---

bool CMosaicCompressor::HasWorldFile(const char* szTilePath) { return m_geoRef.WorldFileExists(szTilePath); }

bool CMosaicCompressor::GetWorldFileGeoref(const char* szTilePath, double& dOriginX, double& dOriginY,
                                           double& dExtentX, double& dExtentY) {
  return m_geoRef.GetWorldFileGeoref(szTilePath, dOriginX, dOriginY, dExtentX, dExtentY);
}

int CMosaicCompressor::CheckGeoTiff(const char* szPath) { return m_geoRef.CheckGeoTiff(szPath); }

int CMosaicCompressor::GetGeoTiffGeoref(const char* szPath, double& dOriginX, double& dOriginY, double& dExtentX,
                                        double& dExtentY) {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  return m_geoRef.GetGeoTiffExtents(szPath, dOriginX, dOriginY, dExtentX, dExtentY, nWidth, nHeight);
}

int CMosaicCompressor::DescribeGeoTiff(const char* szPath, std::string& strListing, int32_t& nPCSCode,
                                       int32_t& nYDirection, int32_t& nUnitCode) {
  return m_geoRef.DescribeGeoTiff(szPath, strListing, nPCSCode, nYDirection, nUnitCode);
}
