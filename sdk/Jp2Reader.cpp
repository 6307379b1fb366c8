/*
 * Opens a raster through GDAL, limited to the wavelet drivers, after checking the sizes its JPEG
 * 2000 header declares. It turns the dataset into a file description record with placement, names,
 * a compression rate and band descriptions. Open must succeed before SetView, and SetView before
 * ReadLine. SetView checks a window and decodes its first strip; ReadLine hands out lines in
 * order, calling ReadStrip when a line lies outside the held strip. Samples deeper than 8 bits are
 * scaled, so every line is one byte per pixel.
 */
#include "Jp2Reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "GdalSupport.h"
#include "GdtCatalogue.h"
#include "Jp2Header.h"
#include "RegularFile.h"
#include "WriterMetadata.h"

namespace {

// Only the wavelet formats go through this layer; anything else that GDAL
// could open (a TIFF named .jp2) is refused as not supported.
const char* const kReadDrivers[] = {"JP2OpenJPEG", "JP2ECW", "ECW", "JP2KAK", "JP2MrSID", "JPEG2000", nullptr};

// A decoded strip is kept below this size even when the file's blocks are
// very tall (an untiled file), at the price of decoding some blocks twice.
constexpr size_t kMaxStripBytes = 64u << 20;

// These kinds only choose how the error is worded when GDAL cannot open the file.
enum class CFileKind { Jp2, Codestream, Ecw, Other };

// Looks for the JP2 signature in the first 12 bytes or a bare codestream's start in the first 4,
// and otherwise at the extension, compared case-insensitively; an unreadable file falls through to
// the extension test.
CFileKind SniffFile(const std::string& strPath) {
  unsigned char abyHead[12] = {};
  FILE* pFile = std::fopen(strPath.c_str(), "rb");
  size_t nRead = pFile ? std::fread(abyHead, 1, sizeof(abyHead), pFile) : 0;
  if (pFile) std::fclose(pFile);
  static const unsigned char kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  if (nRead == 12 && std::memcmp(abyHead, kJp2Signature, 12) == 0) return CFileKind::Jp2;
  if (nRead >= 4 && abyHead[0] == 0xFF && abyHead[1] == 0x4F && abyHead[2] == 0xFF && abyHead[3] == 0x51)
    return CFileKind::Codestream;
  std::string strExt = strPath.size() >= 4 ? strPath.substr(strPath.size() - 4) : "";
  for (char& c : strExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return strExt == ".ecw" ? CFileKind::Ecw : CFileKind::Other;
}

std::string MetadataText(GDALDataset& dataset, const char* szKey) {
  const char* szValue = dataset.GetMetadataItem(szKey);
  return szValue ? szValue : "";
}

double MetadataNumber(GDALDataset& dataset, const char* szKey, double dDefault) {
  const char* szValue = dataset.GetMetadataItem(szKey);
  return ParseMetadataNumber(szValue, dDefault);
}

}  // namespace

CNCSError CJp2Reader::Open(const std::string& strPath) {
  m_strPath = strPath;
  std::string strReason;
  const int fd = OpenRegularFile(strPath, strReason);
  if (fd < 0) return CNCSError(NCS_FILE_OPEN_FAILED, strPath + ": " + strReason);
  // The decoder sizes its buffers from the header: a few forged bytes must
  // not make it reach for more memory than the machine has.
  Jp2CodestreamSize size;
  const bool bHeader = ReadJp2CodestreamSize(
      [fd](uint64_t nOffset, size_t nBytes, uint8_t* pBuffer) {
        return ::pread(fd, pBuffer, nBytes, static_cast<off_t>(nOffset)) == static_cast<ssize_t>(nBytes);
      },
      size, strReason);
  ::close(fd);
  // A header that cannot be read is not an error here: an ECW file has no codestream, so the open
  // is stopped before GDAL sees the file only when a header was read and fails Jp2SizeProblem.
  if (bHeader) {
    strReason = Jp2SizeProblem(size);
    if (!strReason.empty()) return CNCSError(NCS_FILE_CORRUPT, strPath + ": " + strReason);
  }

  EnsureGdalRegistered();
  CGdalErrorTrap trap;
  CFileKind eKind = SniffFile(strPath);
  m_pDataset.reset(GDALDataset::Open(strPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, kReadDrivers));
  if (!m_pDataset) {
    switch (eKind) {
      case CFileKind::Jp2:
      case CFileKind::Codestream:
        return CNCSError(NCS_FILE_CORRUPT, strPath + ": " + trap.Reason("the JPEG 2000 header cannot be read"));
      case CFileKind::Ecw:
        return CNCSError(NCS_FILE_NOT_SUPPORTED,
                         strPath + ": not JPEG 2000, and this installation of GDAL has no ECW driver");
      default:
        return CNCSError(NCS_FILE_NOT_SUPPORTED, strPath + ": not a JPEG 2000 file");
    }
  }
  // The band count must fit m_info.nBands, a 16-bit field, and every size must be positive before
  // FillInfo casts them to unsigned.
  if (m_pDataset->GetRasterXSize() <= 0 || m_pDataset->GetRasterYSize() <= 0 || m_pDataset->GetRasterCount() <= 0 ||
      m_pDataset->GetRasterCount() > 0xFFFF) {
    m_pDataset.reset();
    return CNCSError(NCS_FILE_CORRUPT, strPath + ": the header gives no usable image size or band count");
  }
  FillInfo();
  return CNCSError();
}

void CJp2Reader::FillInfo() {
  GDALDataset& ds = *m_pDataset;
  const int nBands = ds.GetRasterCount();
  m_info = {};
  m_info.nSizeX = static_cast<uint32_t>(ds.GetRasterXSize());
  m_info.nSizeY = static_cast<uint32_t>(ds.GetRasterYSize());
  m_info.nBands = static_cast<uint16_t>(nBands);

  double adfTransform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  const bool bPlaced = ds.GetGeoTransform(adfTransform) == CE_None;
  // Whatever the failed call left in the array, an unplaced file gets the identity transform:
  // origin 0, 0 and cells of 1.
  if (!bPlaced) {
    const double adfDefault[6] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    std::copy(adfDefault, adfDefault + 6, adfTransform);
  }
  // This layer's own copies of the header are only trusted while they agree
  // with the georeferencing boxes that every other tool reads: a file
  // placed anew by another tool keeps the stale copies. Files written before
  // the boxes kept the sign of a Y increment growing downward differ from
  // them in that sign alone, and the copy is right there.
  const double dNan = std::numeric_limits<double>::quiet_NaN();
  // A missing item reads as NaN, so the copy counts as complete only when all four numbers are
  // present and finite.
  const double adfCopy[4] = {MetadataNumber(ds, kMdOriginX, dNan), MetadataNumber(ds, kMdOriginY, dNan),
                             MetadataNumber(ds, kMdCellIncrementX, dNan), MetadataNumber(ds, kMdCellIncrementY, dNan)};
  const bool bCopyComplete = std::all_of(adfCopy, adfCopy + 4, [](double d) { return std::isfinite(d); });
  // Closeness is relative: with an origin of 500000 and cells of 10, values within 0.0005 agree.
  const auto near = [](double a, double b, double dScale) { return std::fabs(a - b) <= 1e-9 * dScale; };
  // The cell size sets a floor on the scale of the origin comparisons, so an origin at or near 0
  // is not held to a tolerance of almost nothing.
  const double dCell = std::max(std::fabs(adfTransform[1]), std::fabs(adfTransform[5]));
  // An unplaced file takes any complete copy, since the copy is then its only placement; a placed
  // one agrees only when it is unrotated and all four values are close.
  const bool bCopyAgrees =
      bCopyComplete &&
      (!bPlaced ||
       (adfTransform[2] == 0.0 && adfTransform[4] == 0.0 &&
        near(adfCopy[0], adfTransform[0], std::max(dCell, std::fabs(adfTransform[0]))) &&
        near(adfCopy[1], adfTransform[3], std::max(dCell, std::fabs(adfTransform[3]))) &&
        near(adfCopy[2], adfTransform[1], std::fabs(adfTransform[1])) &&
        near(std::fabs(adfCopy[3]), std::fabs(adfTransform[5]), std::fabs(adfTransform[5]))));
  m_info.fOriginX = bCopyAgrees ? adfCopy[0] : adfTransform[0];
  m_info.fOriginY = bCopyAgrees ? adfCopy[1] : adfTransform[3];
  m_info.fCellIncrementX = bCopyAgrees ? adfCopy[2] : adfTransform[1];
  m_info.fCellIncrementY = bCopyAgrees ? adfCopy[3] : adfTransform[5];
  // Rotation is read from the metadata whether or not the copy agrees, and is 0 when absent.
  m_info.fCWRotationDegrees = MetadataNumber(ds, kMdRotation, 0.0);

  // Files written by this layer carry their header's names and codes; for
  // any other file, or one whose copies are stale, they are derived from
  // its coordinate system.
  const OGRSpatialReference* pSrs = ds.GetSpatialRef();
  // Names and units are read from the metadata unless the copy is complete but disagrees, the one
  // case in which they are known to be stale.
  const bool bCopyTrusted = bCopyAgrees || !bCopyComplete;
  m_strProjection = bCopyTrusted ? MetadataText(ds, kMdProjection) : std::string();
  m_strDatum = bCopyTrusted ? MetadataText(ds, kMdDatum) : std::string();
  if (m_strProjection.empty() || m_strDatum.empty()) NamesFromSpatialRef(pSrs, m_strProjection, m_strDatum);
  // These pointers point into members, and stay valid until FillInfo runs again or the reader is
  // destroyed.
  m_info.szProjection = m_strProjection.c_str();
  m_info.szDatum = m_strDatum.c_str();
  std::string strUnits = bCopyTrusted ? MetadataText(ds, kMdCellSizeUnits) : std::string();
  m_info.eCellSizeUnits = strUnits.empty() ? UnitsCodeOf(pSrs) : std::atoi(strUnits.c_str());

  std::string strRate = MetadataText(ds, kMdCompressionRate);
  if (!strRate.empty()) {
    m_info.nCompressionRate = static_cast<uint16_t>(std::atoi(strRate.c_str()));
  } else {
    // Without a stored target the achieved ratio stands in for it.
    VSIStatBufL st;
    // Counts one byte per sample: 1000 x 1000 x 3 samples in a 150000-byte file give 20. A failed
    // stat or an empty file gives 1, and the result is clamped to 1..65535.
    double dRaw = static_cast<double>(m_info.nSizeX) * m_info.nSizeY * nBands;
    double dRatio = VSIStatL(m_strPath.c_str(), &st) == 0 && st.st_size > 0 ? dRaw / st.st_size : 1.0;
    m_info.nCompressionRate = static_cast<uint16_t>(std::clamp(std::lround(dRatio), 1L, 65535L));
  }

  m_info.eColorSpace = nBands == 3 ? NCSCS_sRGB : nBands == 1 ? NCSCS_GREYSCALE : NCSCS_NONE;
  m_info.eCellType = NCSCT_UINT8;
  // Both vectors are sized before the loop, so the szDesc pointers taken into m_bandDescriptions
  // stay valid while m_bands is filled.
  m_bandDescriptions.assign(nBands, {});
  m_bands.assign(nBands, {});
  for (int b = 0; b < nBands; ++b) {
    GDALRasterBand* pBand = ds.GetRasterBand(b + 1);
    // The description is the stored copy, else GDAL's band description, else the colour
    // interpretation's name, else "Band N" counting from 1.
    std::string strDesc = MetadataText(ds, BandDescriptionKey(b).c_str());
    if (strDesc.empty()) strDesc = pBand->GetDescription();
    if (strDesc.empty() && pBand->GetColorInterpretation() != GCI_Undefined)
      strDesc = GDALGetColorInterpretationName(pBand->GetColorInterpretation());
    if (strDesc.empty()) strDesc = "Band " + std::to_string(b + 1);
    m_bandDescriptions[b] = strDesc;
    // The bit count is that of GDAL's data type, so a 12-bit band read as UInt16 reports 16.
    m_bands[b].nBits = static_cast<uint8_t>(GDALGetDataTypeSizeBits(pBand->GetRasterDataType()));
    m_bands[b].bSigned = GDALDataTypeIsSigned(pBand->GetRasterDataType()) ? 1 : 0;
    m_bands[b].szDesc = m_bandDescriptions[b].c_str();
  }
  m_info.pBands = m_bands.data();
}

// Bands are 0-based indices and the window's corners are inclusive, so only a view of exactly the
// window's size passes: corners (10, 20) and (109, 69) need a 100 x 50 view.
CNCSError CJp2Reader::CheckView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight,
                                int32_t nTLX, int32_t nTLY, int32_t nBRX, int32_t nBRY) const {
  const std::string strWhere = m_strPath + ": ";
  if (nBands == 0 || nBands > m_info.nBands || !pBandList)
    return CNCSError(NCS_INVALID_VIEW, strWhere + "asked for " + std::to_string(nBands) + " bands of " +
                                           std::to_string(m_info.nBands));
  for (uint32_t b = 0; b < nBands; ++b)
    if (pBandList[b] < 0 || pBandList[b] >= m_info.nBands)
      return CNCSError(NCS_INVALID_VIEW, strWhere + "band " + std::to_string(pBandList[b]) + " does not exist");
  // Signs are tested before the casts to uint32_t, so a negative corner cannot wrap into a large
  // in-range value.
  if (nTLX < 0 || nTLY < 0 || nBRX < nTLX || nBRY < nTLY || static_cast<uint32_t>(nBRX) >= m_info.nSizeX ||
      static_cast<uint32_t>(nBRY) >= m_info.nSizeY)
    return CNCSError(NCS_INVALID_VIEW, strWhere + "window (" + std::to_string(nTLX) + ", " + std::to_string(nTLY) +
                                           ")-(" + std::to_string(nBRX) + ", " + std::to_string(nBRY) +
                                           ") is outside the image of " + std::to_string(m_info.nSizeX) + " x " +
                                           std::to_string(m_info.nSizeY));
  if (nWidth != static_cast<uint32_t>(nBRX - nTLX) + 1 || nHeight != static_cast<uint32_t>(nBRY - nTLY) + 1)
    return CNCSError(NCS_INVALID_VIEW, strWhere + "only full-resolution views are supported (view " +
                                           std::to_string(nWidth) + " x " + std::to_string(nHeight) +
                                           " of a window of another size)");
  return CNCSError();
}

CNCSError CJp2Reader::SetView(uint32_t nBands, const int32_t* pBandList, uint32_t nWidth, uint32_t nHeight,
                              int32_t nTLX, int32_t nTLY, int32_t nBRX, int32_t nBRY) {
  // Cleared first, so any failure below leaves ReadLine refusing every line until a SetView
  // succeeds.
  m_bViewSet = false;
  if (!m_pDataset) return CNCSError(NCS_NOT_OPEN, "no file is open for reading");
  CNCSError error = CheckView(nBands, pBandList, nWidth, nHeight, nTLX, nTLY, nBRX, nBRY);
  if (!error.Success()) return error;

  m_viewBands.clear();
  // Stored 1-based for GDAL; CheckSampleDepth reads this list, so it must be filled first.
  for (uint32_t b = 0; b < nBands; ++b) m_viewBands.push_back(pBandList[b] + 1);
  error = CheckSampleDepth();
  if (!error.Success()) return error;
  m_nViewX = nTLX;
  m_nViewY = nTLY;
  m_nViewWidth = nWidth;
  m_nViewHeight = nHeight;
  m_nNextLine = 0;
  int nBlockX = 0, nBlockY = 0;
  m_pDataset->GetRasterBand(1)->GetBlockSize(&nBlockX, &nBlockY);
  size_t nLineBytes = static_cast<size_t>(nWidth) * nBands;
  // At least 16 lines, even past kMaxStripBytes: a view 10000 pixels wide with 3 bands has
  // 30000-byte lines, so up to 2236 of them.
  size_t nMaxLines = std::max<size_t>(16, kMaxStripBytes / nLineBytes);
  m_nBlockHeight = static_cast<uint32_t>(std::clamp<size_t>(nBlockY > 0 ? nBlockY : 1, 1, nMaxLines));
  m_strip.clear();
  m_strip.shrink_to_fit();
  m_nStripFirst = 0;
  m_nStripLines = 0;

  // The first strip is decoded now, so that damaged data is reported here
  // rather than as a line that silently stays empty.
  error = ReadStrip(0);
  if (!error.Success()) return error;
  m_bViewSet = true;
  return CNCSError();
}

CNCSError CJp2Reader::ReadStrip(uint32_t nFirstLine) {
  // Strips end on the file's block rows: the first one may be short.
  uint32_t nFileLine = static_cast<uint32_t>(m_nViewY) + nFirstLine;
  uint32_t nToBlockEnd = m_nBlockHeight - nFileLine % m_nBlockHeight;
  uint32_t nLines = std::min(nToBlockEnd, m_nViewHeight - nFirstLine);
  size_t nBandBytes = static_cast<size_t>(m_nViewWidth) * nLines;
  m_strip.resize(nBandBytes * m_viewBands.size());

  CGdalErrorTrap trap;
  CPLErr eErr = CE_None;
  if (m_nSampleMax <= 0xFF) {
    // Pixels are 1 byte apart, lines m_nViewWidth bytes and bands nBandBytes, which is the
    // band-sequential layout ReadLine copies from.
    eErr = m_pDataset->RasterIO(GF_Read, m_nViewX, static_cast<int>(nFileLine), static_cast<int>(m_nViewWidth),
                                static_cast<int>(nLines), m_strip.data(), static_cast<int>(m_nViewWidth),
                                static_cast<int>(nLines), GDT_Byte, static_cast<int>(m_viewBands.size()),
                                m_viewBands.data(), 1, static_cast<GSpacing>(m_nViewWidth),
                                static_cast<GSpacing>(nBandBytes), nullptr);
  } else {
    // Deeper samples are scaled to 8 bits by their depth; reading them as
    // bytes would clip every value above 255 to white.
    std::vector<uint16_t> wide(m_strip.size());
    eErr = m_pDataset->RasterIO(GF_Read, m_nViewX, static_cast<int>(nFileLine), static_cast<int>(m_nViewWidth),
                                static_cast<int>(nLines), wide.data(), static_cast<int>(m_nViewWidth),
                                static_cast<int>(nLines), GDT_UInt16, static_cast<int>(m_viewBands.size()),
                                m_viewBands.data(), 2, static_cast<GSpacing>(m_nViewWidth) * 2,
                                static_cast<GSpacing>(nBandBytes) * 2, nullptr);
    for (size_t i = 0; i < wide.size(); ++i) {
      const uint32_t nValue = std::min<uint32_t>(wide[i], m_nSampleMax);
      // Values above m_nSampleMax are clipped to it, then scaled with rounding: at a maximum of
      // 4095, 2048 becomes 128 and 4095 becomes 255; 65535 * 255 still fits in 32 bits.
      m_strip[i] = static_cast<uint8_t>((nValue * 255 + m_nSampleMax / 2) / m_nSampleMax);
    }
  }
  // The strip now holds the pixels; GDAL's copies of the decoded blocks
  // would only grow the process while the view moves on.
  m_pDataset->FlushCache(false);
  if (eErr != CE_None) {
    // With no lines held, the next ReadLine decodes again rather than serving the partly filled
    // buffer.
    m_nStripLines = 0;
    return CNCSError(NCS_FILE_CORRUPT, m_strPath + ": lines " + std::to_string(nFileLine) + " to " +
                                           std::to_string(nFileLine + nLines - 1) + " cannot be decoded: " +
                                           trap.Reason("the data is damaged or truncated"));
  }
  m_nStripFirst = nFirstLine;
  m_nStripLines = nLines;
  return CNCSError();
}

NCSEcwReadStatus CJp2Reader::ReadLine(uint16_t nBands, void** ppOutputLine) {
  // Lines come strictly in order, one per call; after the view's last line every call fails.
  if (!m_bViewSet || !ppOutputLine || m_nNextLine >= m_nViewHeight) return NCSECW_READ_FAILED;
  uint32_t nLine = m_nNextLine++;
  if (nLine < m_nStripFirst || nLine >= m_nStripFirst + m_nStripLines) {
    if (!ReadStrip(nLine).Success()) return NCSECW_READ_FAILED;
  }
  size_t nBandBytes = static_cast<size_t>(m_nViewWidth) * m_nStripLines;
  size_t nRow = static_cast<size_t>(nLine - m_nStripFirst) * m_nViewWidth;
  // Extra requested bands are ignored and null output pointers are skipped; each output buffer
  // must hold m_nViewWidth bytes.
  size_t nCount = std::min<size_t>(nBands, m_viewBands.size());
  for (size_t b = 0; b < nCount; ++b)
    if (ppOutputLine[b]) std::memcpy(ppOutputLine[b], &m_strip[b * nBandBytes + nRow], m_nViewWidth);
  return NCSECW_READ_OK;
}

CNCSError CJp2Reader::CheckSampleDepth() {
  m_nSampleMax = 0xFF;
  for (int nBand : m_viewBands) {
    GDALRasterBand* pBand = m_pDataset->GetRasterBand(nBand);
    const GDALDataType eType = pBand->GetRasterDataType();
    if (eType == GDT_Byte) continue;
    if (eType != GDT_UInt16)
      return CNCSError(NCS_FILE_NOT_SUPPORTED, m_strPath + ": band " + std::to_string(nBand) + " holds " +
                                                   GDALGetDataTypeName(eType) +
                                                   " samples; only unsigned samples of up to 16 bits can be shown");
    const char* szBits = pBand->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    const int nBits = szBits ? std::atoi(szBits) : 16;
    // An NBITS value from 9 to 15 gives its own maximum, so 12 gives 4095; an absent item or any
    // other value gives 65535.
    const uint32_t nMax = nBits > 8 && nBits < 16 ? (1u << nBits) - 1 : 0xFFFF;
    // One maximum serves every view band, since ReadStrip reads them all in one call with one
    // type.
    m_nSampleMax = std::max(m_nSampleMax, nMax);
  }
  return CNCSError();
}
