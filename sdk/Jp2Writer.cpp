#include "Jp2Writer.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Fragment.h"
#include "GdalSupport.h"
#include "GdtCatalogue.h"
#include "SafeFile.h"
#include "StripQueue.h"
#include "WriterMetadata.h"

namespace {

CNCSError InfoError(const std::string& strWhy) { return CNCSError(NCS_INVALID_FILE_INFO, strWhy); }

std::string TextOr(const char* sz, const char* szDefault) { return sz ? sz : szDefault; }

void RemoveIfPresent(const std::string& strPath) {
  if (!strPath.empty()) std::remove(strPath.c_str());
}

// GDAL's GeoJP2 box holds a geotransform as pixel sizes, losing the sign of
// a Y size that grows downward, and holds none at all for an origin of
// (0, 0) with cells of 1: such a file would come back north-up, or without
// any placement.
bool GeoJp2KeepsTransform(const NCSFileViewFileInfoEx& info) {
  const bool bIdentityLike =
      info.fOriginX == 0.0 && info.fOriginY == 0.0 && info.fCellIncrementX == 1.0 && std::fabs(info.fCellIncrementY) == 1.0;
  return info.fCellIncrementY < 0.0 && !bIdentityLike;
}

void AppendLittle16(std::string& strOut, uint16_t nValue) {
  strOut += static_cast<char>(nValue & 0xFF);
  strOut += static_cast<char>(nValue >> 8);
}

void AppendLittle32(std::string& strOut, uint32_t nValue) {
  for (int n = 0; n < 4; ++n) strOut += static_cast<char>((nValue >> (8 * n)) & 0xFF);
}

void AppendBig32(std::string& strOut, uint32_t nValue) {
  for (int n = 3; n >= 0; --n) strOut += static_cast<char>((nValue >> (8 * n)) & 0xFF);
}

// A GeoJP2 box (a UUID box holding a one-pixel GeoTIFF) whose placement is
// a full model transformation, which keeps every sign: readers take it as
// they take any GeoTIFF. It names no coordinate system and holds no keys at
// all (a raster is pixel-is-area without its key): from GDAL's own box, or
// any key, a reader builds a local system, and GDAL opens the PROJ
// database for it on every open of the file (a seventh of the work of
// gdalinfo on a 24000 x 12000 file).
constexpr unsigned char kGeoJp2Uuid[16] = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                           0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

std::string GeoJp2Box(const std::string& strTiff) {
  std::string strBox;
  AppendBig32(strBox, static_cast<uint32_t>(8 + sizeof kGeoJp2Uuid + strTiff.size()));
  strBox += "uuid";
  strBox.append(reinterpret_cast<const char*>(kGeoJp2Uuid), sizeof kGeoJp2Uuid);
  return strBox + strTiff;
}

// The same box with the keys of a coordinate system, written by GDAL's own
// GeoTIFF writer, which keeps the sign of every cell size; "" when it fails.
std::string GeoJp2BoxWithSystem(const NCSFileViewFileInfoEx& info, const OGRSpatialReference& srs) {
  GDALDriver* pTiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!pTiff) return std::string();
  const std::string strMem = "/vsimem/geojp2-" + std::to_string(reinterpret_cast<uintptr_t>(&info)) + ".tif";
  CGdalErrorTrap trap;
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
  if (GDALDataset* pDs = pTiff->Create(strMem.c_str(), 1, 1, 1, GDT_Byte, nullptr)) {
    double adfTransform[6] = {info.fOriginX, info.fCellIncrementX, 0.0, info.fOriginY, 0.0, info.fCellIncrementY};
    pDs->SetGeoTransform(adfTransform);
    pDs->SetSpatialRef(&srs);
    GDALClose(pDs);
  }
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
  vsi_l_offset nLength = 0;
  GByte* pBytes = VSIGetMemFileBuffer(strMem.c_str(), &nLength, FALSE);
  std::string strTiff = pBytes ? std::string(reinterpret_cast<const char*>(pBytes), nLength) : std::string();
  VSIUnlink(strMem.c_str());
  return strTiff.empty() ? std::string() : GeoJp2Box(strTiff);
}

std::string GeoJp2TransformBox(const NCSFileViewFileInfoEx& info) {
  const double adfTransform[6] = {info.fOriginX, info.fCellIncrementX, 0.0, info.fOriginY, 0.0, info.fCellIncrementY};
  struct CEntry {
    uint16_t nTag, nType;
    uint32_t nCount, nValue;
  };
  constexpr uint16_t kShort = 3, kLong = 4, kDouble = 12;
  constexpr uint32_t kEntries = 11;
  constexpr uint32_t kTransformAt = 8 + 2 + kEntries * 12 + 4;
  constexpr uint32_t kKeysAt = kTransformAt + 16 * 8;
  constexpr uint32_t kPixelAt = kKeysAt + 4 * 2;
  const CEntry entries[kEntries] = {
      {256, kShort, 1, 1},  {257, kShort, 1, 1},       {258, kShort, 1, 8},           {259, kShort, 1, 1},
      {262, kShort, 1, 1},  {273, kLong, 1, kPixelAt}, {277, kShort, 1, 1},           {278, kShort, 1, 1},
      {279, kLong, 1, 1},   {34264, kDouble, 16, kTransformAt}, {34735, kShort, 4, kKeysAt}};
  std::string strTiff = "II";
  AppendLittle16(strTiff, 42);
  AppendLittle32(strTiff, 8);
  AppendLittle16(strTiff, kEntries);
  for (const CEntry& entry : entries) {
    AppendLittle16(strTiff, entry.nTag);
    AppendLittle16(strTiff, entry.nType);
    AppendLittle32(strTiff, entry.nCount);
    AppendLittle32(strTiff, entry.nValue);  // a short value sits in the low bytes
  }
  AppendLittle32(strTiff, 0);
  const double adfMatrix[16] = {adfTransform[1], adfTransform[2], 0, adfTransform[0],
                                adfTransform[4], adfTransform[5], 0, adfTransform[3],
                                0, 0, 0, 0,
                                0, 0, 0, 1};
  for (double dValue : adfMatrix) {
    uint64_t nBits = 0;
    std::memcpy(&nBits, &dValue, sizeof nBits);
    AppendLittle32(strTiff, static_cast<uint32_t>(nBits));
    AppendLittle32(strTiff, static_cast<uint32_t>(nBits >> 32));
  }
  // Key directory 1.1.0 with no keys.
  for (uint16_t nKey : {1, 1, 0, 0}) AppendLittle16(strTiff, nKey);
  strTiff += '\0';
  return GeoJp2Box(strTiff);
}

bool AppendToFile(const std::string& strPath, const std::string& strBytes) {
  FILE* pFile = std::fopen(strPath.c_str(), "ab");
  if (!pFile) return false;
  const bool bWritten = std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
  return std::fclose(pFile) == 0 && bWritten;
}

std::string FragmentIncompleteness(const std::string& strPath) {
  fragment::CHeader header;
  return fragment::ReadHeader(strPath, header);
}

}  // namespace

CJp2Writer::~CJp2Writer() { Close(); }

uint32_t CJp2Writer::GetJobs() const {
  return m_nJobs > 0 ? m_nJobs : std::max(1u, std::thread::hardware_concurrency());
}

CNCSError CJp2Writer::SetInfo(const NCSFileViewFileInfoEx& info) {
  if (info.nSizeX == 0 || info.nSizeY == 0)
    return InfoError("the image size is " + std::to_string(info.nSizeX) + " x " + std::to_string(info.nSizeY) +
                     "; both must be at least 1");
  if (info.nSizeX > INT_MAX || info.nSizeY > INT_MAX)
    return InfoError("the image size " + std::to_string(info.nSizeX) + " x " + std::to_string(info.nSizeY) +
                     " is larger than the encoder takes");
  if (info.nBands == 0) return InfoError("the band count is 0");
  if (!info.pBands) return InfoError("the record has no band array for its " + std::to_string(info.nBands) + " bands");
  for (uint16_t b = 0; b < info.nBands; ++b)
    if (info.pBands[b].nBits != 8 || info.pBands[b].bSigned)
      return InfoError("band " + std::to_string(b + 1) + " is not unsigned 8-bit");
  if (info.eCellType != NCSCT_UINT8)
    return InfoError("cell type " + std::to_string(info.eCellType) + " is not unsigned 8-bit");
  if (info.nCompressionRate == 0)
    return InfoError("the compression rate is 0 (1 means lossless, N from 2 up the ratio N:1)");
  if (!std::isfinite(info.fCellIncrementX) || !std::isfinite(info.fCellIncrementY) || info.fCellIncrementX == 0.0 ||
      info.fCellIncrementY == 0.0)
    return InfoError("the cell increments (" + std::to_string(info.fCellIncrementX) + ", " +
                     std::to_string(info.fCellIncrementY) + ") must be finite and not 0");
  if (!std::isfinite(info.fOriginX) || !std::isfinite(info.fOriginY))
    return InfoError("the origin is not a finite number");

  m_info = info;
  m_strProjection = TextOr(info.szProjection, kRawName);
  m_strDatum = TextOr(info.szDatum, kRawName);
  m_bandDescriptions.clear();
  for (uint16_t b = 0; b < info.nBands; ++b) m_bandDescriptions.push_back(TextOr(info.pBands[b].szDesc, ""));
  m_bands.assign(info.pBands, info.pBands + info.nBands);
  for (uint16_t b = 0; b < info.nBands; ++b) m_bands[b].szDesc = m_bandDescriptions[b].c_str();
  m_info.szProjection = m_strProjection.c_str();
  m_info.szDatum = m_strDatum.c_str();
  m_info.pBands = m_bands.data();
  m_bInfoSet = true;
  return CNCSError();
}

CNCSError CJp2Writer::Open(const std::string& strPath) {
  if (!m_bInfoSet) return CNCSError(NCS_INVALID_FILE_INFO, "no file description was set before opening " + strPath);
  if (IsOpen()) return CNCSError(NCS_INVALID_ARGUMENT, "an output file is already open: " + m_strPath);
  if (strPath.empty()) return CNCSError(NCS_OUTPUT_CREATE_FAILED, "no output file name was given");

  const OutputCodec eCodec = m_eChosenCodec.value_or(CodecForName(strPath));
  const std::string strConflict = CodecNameConflict(eCodec, strPath);
  if (!strConflict.empty()) return CNCSError(NCS_OUTPUT_CREATE_FAILED, strConflict);

  CNCSError error = CrsFromNames(m_strProjection, m_strDatum, m_info.eCellSizeUnits, m_strCrsDefinition);
  if (!error.Success()) return CNCSError(error.GetErrorNumber(), strPath + ": " + error.GetDetail());

  struct stat st {};
  if (stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return CNCSError(NCS_OUTPUT_CREATE_FAILED, strPath + ": is a folder");
  // The finished file is renamed over the target: a device or pipe there
  // would be replaced, not written to.
  if (stat(strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return CNCSError(NCS_OUTPUT_CREATE_FAILED, strPath + ": is not a regular file");

  // The file is written beside the target under a name of its own and only
  // renamed over the target when it is complete. A link is written through:
  // the file it names gets the new content, the link stays.
  const std::string strTarget = safe_file::FinalTarget(strPath);
  std::string strWhy;
  const std::string strTemp = safe_file::CreateTemporaryBeside(strTarget, strWhy);
  if (strTemp.empty()) return CNCSError(NCS_OUTPUT_CREATE_FAILED, strPath + ": " + strWhy);
  m_strTargetPath = strTarget;
  m_strPath = strPath;
  m_strTempPath = strTemp;
  m_eCodec = eCodec;
  m_bWriteStarted = false;
  m_bWritten = false;
  return CNCSError();
}

CNCSError CJp2Writer::Write(const CLineCallbacks& callbacks) {
  if (!IsOpen()) return CNCSError(NCS_NOT_OPEN, "no output file is open for writing");
  if (m_bWriteStarted)
    return CNCSError(NCS_WRITE_FAILED, m_strPath + ": the file was already written; open it again to rewrite it");
  m_bWriteStarted = true;
  CNCSError error;
  try {
    error = Encode(callbacks);
  } catch (...) {
    RemoveTemporary();
    throw;
  }
  if (error.Success())
    m_bWritten = true;
  else
    RemoveTemporary();
  return error;
}

// The georeferencing and the header fields JPEG 2000 has no place for, as
// the driver's source dataset carries them into the file's boxes.
void CJp2Writer::DescribeDataset(GDALDataset& dataset) const {
  dataset.SetMetadataItem(kMdProjection, m_strProjection.c_str());
  dataset.SetMetadataItem(kMdDatum, m_strDatum.c_str());
  dataset.SetMetadataItem(kMdCellSizeUnits, std::to_string(m_info.eCellSizeUnits).c_str());
  dataset.SetMetadataItem(kMdCompressionRate, std::to_string(m_info.nCompressionRate).c_str());
  dataset.SetMetadataItem(kMdOriginX, MetadataNumberText(m_info.fOriginX).c_str());
  dataset.SetMetadataItem(kMdOriginY, MetadataNumberText(m_info.fOriginY).c_str());
  dataset.SetMetadataItem(kMdCellIncrementX, MetadataNumberText(m_info.fCellIncrementX).c_str());
  dataset.SetMetadataItem(kMdCellIncrementY, MetadataNumberText(m_info.fCellIncrementY).c_str());
  if (m_info.fCWRotationDegrees != 0.0)
    dataset.SetMetadataItem(kMdRotation, MetadataNumberText(m_info.fCWRotationDegrees).c_str());
  for (uint32_t b = 0; b < m_info.nBands; ++b)
    dataset.SetMetadataItem(BandDescriptionKey(static_cast<int>(b)).c_str(), m_bandDescriptions[b].c_str());
}

// The driver's options for the boxes around the codestream.
void CJp2Writer::AddBoxOptions(CPLStringList& options) const {
  // Without CODEC the driver writes a bare codestream for any name not
  // ending in ".jp2" and puts the georeferencing into a sidecar file.
  options.SetNameValue("CODEC", "JP2");
  // Where GDAL's GeoJP2 box would misplace the image, GMLJP2 carries an
  // EPSG system and the placement; without a system, or with one built from
  // its parts (which GMLJP2 cannot name), a GeoJP2 box of our own is added
  // at the end instead. Without a system that box is always ours: GDAL's
  // would give readers a local system to build.
  options.SetNameValue("GeoJP2", GeoJp2KeepsTransform(m_info) && !m_strCrsDefinition.empty() ? "YES" : "NO");
  options.SetNameValue("GMLJP2", "YES");
  options.SetNameValue("WRITE_METADATA", "YES");
  options.SetNameValue("MAIN_MD_DOMAIN_ONLY", "YES");
}

bool CJp2Writer::NeedsOwnGeoJp2() const {
  return m_strCrsDefinition.empty() || (!GeoJp2KeepsTransform(m_info) && m_strCrsDefinition.rfind("EPSG:", 0) != 0);
}

CNCSError CJp2Writer::AppendOwnGeoJp2() const {
  if (!NeedsOwnGeoJp2()) return CNCSError();
  std::string strBox;
  if (m_strCrsDefinition.empty()) {
    strBox = GeoJp2TransformBox(m_info);
  } else {
    std::unique_ptr<OGRSpatialReference> pSrs;
    CNCSError error = MakeSrs(pSrs);
    if (!error.Success()) return error;
    strBox = GeoJp2BoxWithSystem(m_info, *pSrs);
    if (strBox.empty())
      return CNCSError(NCS_WRITE_FAILED, m_strPath + ": GDAL cannot describe the coordinate system as GeoTIFF keys");
  }
  if (AppendToFile(m_strTempPath, strBox)) return CNCSError();
  return CNCSError(NCS_WRITE_FAILED, m_strPath + ": the georeferencing cannot be written: " + std::strerror(errno));
}

CNCSError CJp2Writer::MakeSrs(std::unique_ptr<OGRSpatialReference>& pSrs) const {
  if (m_strCrsDefinition.empty()) return CNCSError();
  pSrs = std::make_unique<OGRSpatialReference>();
  pSrs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  CGdalErrorTrap trap;
  if (pSrs->SetFromUserInput(m_strCrsDefinition.c_str()) != OGRERR_NONE)
    return CNCSError(NCS_UNKNOWN_CRS, m_strPath + ": " + trap.Reason("the coordinate system cannot be built"));
  return CNCSError();
}

CNCSError CJp2Writer::Encode(const CLineCallbacks& callbacks) {
  EnsureGdalRegistered();
  GDALDriver* pDriver = GetGDALDriverManager()->GetDriverByName("JP2OpenJPEG");
  if (!pDriver) return CNCSError(NCS_WRITE_FAILED, m_strPath + ": GDAL has no JPEG 2000 (JP2OpenJPEG) driver");
  std::unique_ptr<OGRSpatialReference> pSrs;
  CNCSError error = MakeSrs(pSrs);
  if (!error.Success()) return error;
  if (m_nParts > 0) return EncodePart(callbacks);
  if (!m_fragments.empty()) return EncodeJoined(callbacks, *pDriver, std::move(pSrs));
  return m_eCodec == OutputCodec::Htj2k ? EncodeHtj2k(callbacks, *pDriver, std::move(pSrs))
                                        : EncodeJpeg2000(callbacks, *pDriver, std::move(pSrs));
}

// Produces the lines into the queue on this thread while fnEncode consumes
// them on a thread of its own. fnEncode is told to stop through its flag and
// gives its reason for failing.
CNCSError CJp2Writer::StreamLines(const CLineCallbacks& callbacks, CStripQueue& queue,
                                  const std::function<bool(std::atomic<bool>&, std::string&)>& fnEncode,
                                  const std::function<StripSource(uint32_t nStrip)>& fnStripSource) {
  std::atomic<bool> bStopEncoder{false};
  std::atomic<bool> bEncoderDone{false};
  bool bEncoderOk = false;
  std::string strEncoderError;
  const uint32_t nBands = m_info.nBands;
  std::thread encoder([&] {
    // Descriptions and metadata live inside the file; a sidecar would only
    // duplicate them (and outlive the temporary name).
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    // Nothing may leave this thread: an exception escaping it (memory
    // running out inside the encoder) would end the whole program.
    try {
      bEncoderOk = fnEncode(bStopEncoder, strEncoderError);
    } catch (const std::exception& error) {
      bEncoderOk = false;
      strEncoderError = std::string("the encoder failed: ") + error.what();
    } catch (...) {
      bEncoderOk = false;
      strEncoderError = "the encoder failed";
    }
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    if (!bEncoderOk) queue.Abort(strEncoderError);
    bEncoderDone = true;
  });

  CNCSError result;
  bool bEncoderStopped = false;
  try {
    std::vector<void*> lines(nBands);
    const uint32_t nStripHeight = queue.GetStripHeight();
    for (uint32_t nLine = queue.FirstLine(); nLine < queue.Height(); ++nLine) {
      const StripSource eSource = fnStripSource && nLine % nStripHeight == 0 && !callbacks.fnCancel()
                                      ? fnStripSource(nLine / nStripHeight)
                                      : StripSource::Queue;
      if (eSource == StripSource::Held) {
        const uint32_t nEnd = std::min(queue.Height(), nLine + nStripHeight);
        queue.LineDone(nEnd - 1);
        for (; nLine < nEnd; ++nLine) callbacks.fnStatus(nLine);
        --nLine;
        continue;
      }
      if (eSource == StripSource::Stopped || callbacks.fnCancel() || !queue.WaitForRoom(nLine, callbacks.fnCancel)) {
        bEncoderStopped = queue.IsAborted();
        result = bEncoderStopped ? CNCSError(NCS_WRITE_FAILED) : CNCSError(NCS_USER_CANCELLED);
        break;
      }
      for (uint32_t b = 0; b < nBands; ++b) lines[b] = queue.LinePointer(nLine, b);
      result = callbacks.fnReadLine(nLine, lines.data());
      if (!result.Success()) break;
      queue.LineDone(nLine);
      callbacks.fnStatus(nLine);
    }
    // The encoder may still be busy with the last strips; a cancel is still
    // honoured while it finishes.
    while (result.Success() && !bEncoderDone) {
      if (callbacks.fnCancel()) result = CNCSError(NCS_USER_CANCELLED);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (...) {
    bStopEncoder = true;
    queue.Abort("the line source failed");
    encoder.join();
    throw;
  }
  if (!result.Success()) {
    bStopEncoder = true;
    queue.Abort(result.GetErrorNumber() == NCS_USER_CANCELLED ? "cancelled" : "line source error");
  }
  encoder.join();

  // An error of the line source is the run's cause; the encoder only
  // stopped because of it.
  if (!bEncoderStopped && !(result.Success() && !bEncoderOk)) {
    return result;
  }
  struct stat written {};
  stat(m_strTempPath.c_str(), &written);
  const std::string strSpace =
      safe_file::SpaceProblem(m_strTempPath, static_cast<unsigned long long>(written.st_size));
  return CNCSError(NCS_WRITE_FAILED, m_strPath + ": " +
                                         (strSpace.empty() ? strEncoderError : strSpace + " (" + strEncoderError + ")"));
}

void CJp2Writer::RemoveTemporary() {
  if (m_strTempPath.empty()) return;
  safe_file::DiscardTemporary(m_strTempPath);
  RemoveIfPresent(m_strTempPath + ".aux.xml");
}

CNCSError CJp2Writer::Close() {
  if (!IsOpen()) return CNCSError();
  CNCSError result;
  if (m_bWritten) {
    std::string strWhy;
    // Only a file that is on disk and whole may replace an earlier one: a
    // write that failed unnoticed (a full disk) shows here as a short file.
    const safe_file::Completeness check = m_nParts > 0 ? FragmentIncompleteness : safe_file::Jpeg2000Incompleteness;
    if (!safe_file::CommitTemporary(m_strTempPath, m_strTargetPath, check, strWhy)) {
      result = CNCSError(NCS_WRITE_FAILED, m_strPath + ": " + strWhy);
      RemoveTemporary();
    } else {
      // A sidecar left by the replaced file would override the new file's
      // own georeferencing in GDAL, under the name given and the linked one.
      RemoveIfPresent(m_strPath + ".aux.xml");
      if (m_strTargetPath != m_strPath) RemoveIfPresent(m_strTargetPath + ".aux.xml");
    }
  } else {
    RemoveTemporary();
  }
  m_strTempPath.clear();
  m_bWriteStarted = false;
  m_bWritten = false;
  return result;
}
