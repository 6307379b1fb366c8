// The writer's HTJ2K path: OpenJPH codes the lines into a bare codestream
// beside the output, then GDAL's JPEG 2000 driver puts it, unchanged, into
// the same boxes and metadata as the Part-1 path, and the file is marked as
// the HTJ2K variant of the JP2 format (".jph").
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "CodestreamLayout.h"
#include "GdalSupport.h"
#include "Htj2kEncoder.h"
#include "Jp2Writer.h"
#include "StripQueue.h"

namespace {

// Bytes the boxes around the codestream take (header boxes, GML and GeoJP2
// georeferencing, the metadata box), taken off the codestream's budget so
// that small files keep their ratio too.
constexpr uint64_t kContainerBytes = 4096;

uint32_t ReadBe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The driver's boxes need two changes. A JP2 file holding an HTJ2K
// codestream is a JPH file: its file type box names "jph " as brand and in
// the compatibility list, where the driver wrote "jp2 " (a Part-1 reader
// must not take it for its own). And the driver, which sees the bare
// codestream's bands without colours, declared them greyscale: three bands
// are sRGB, as in the Part-1 output.
std::string FinishJphBoxes(const std::string& strPath, uint32_t nBands) {
  std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(strPath.c_str(), "r+b"), &std::fclose);
  if (!pFile) return std::strerror(errno);
  auto rewrite = [&](long nAt, const std::vector<unsigned char>& bytes) {
    return std::fseek(pFile.get(), nAt, SEEK_SET) == 0 &&
           std::fwrite(bytes.data(), 1, bytes.size(), pFile.get()) == bytes.size();
  };
  // The top-level boxes before the codestream: signature, file type, then
  // the header boxes, all within the first few kilobytes.
  std::vector<unsigned char> head(65536);
  head.resize(std::fread(head.data(), 1, head.size(), pFile.get()));
  bool bBrand = false, bColour = false;
  for (size_t nBox = 0; nBox + 8 <= head.size();) {
    const uint32_t nLength = ReadBe32(&head[nBox]);
    if (nLength < 8 || nBox + nLength > head.size()) break;
    const std::string strType(reinterpret_cast<const char*>(&head[nBox + 4]), 4);
    if (strType == "ftyp" && nLength >= 16) {
      std::memcpy(&head[nBox + 8], "jph ", 4);
      for (size_t nAt = nBox + 16; nAt + 4 <= nBox + nLength; nAt += 4)
        if (std::memcmp(&head[nAt], "jp2 ", 4) == 0) std::memcpy(&head[nAt], "jph ", 4);
      bBrand = true;
    } else if (strType == "jp2h") {
      for (size_t nSub = nBox + 8; nSub + 8 <= nBox + nLength;) {
        const uint32_t nSubLength = ReadBe32(&head[nSub]);
        if (nSubLength < 8) break;
        // Enumerated colour space: 16 sRGB, 17 greyscale.
        if (std::memcmp(&head[nSub + 4], "colr", 4) == 0 && nSubLength >= 15 && head[nSub + 8] == 1) {
          if (nBands == 3) head[nSub + 14] = 16;
          bColour = true;
        }
        nSub += nSubLength;
      }
    }
    if (strType == "jp2c") break;
    nBox += nLength;
  }
  if (!bBrand || !bColour) return "the driver wrote no file type or colour box";
  if (!rewrite(0, head) || std::fflush(pFile.get()) != 0) return std::strerror(errno);
  return "";
}

}  // namespace

CNCSError CJp2Writer::EncodeHtj2k(const CLineCallbacks& callbacks, GDALDriver& driver,
                                  std::unique_ptr<OGRSpatialReference> pSrs) {
  const uint32_t nWidth = m_info.nSizeX, nHeight = m_info.nSizeY, nBands = m_info.nBands;
  CHtj2kSettings settings;
  settings.nWidth = nWidth;
  settings.nHeight = nHeight;
  settings.nBands = nBands;
  settings.nRatio = m_info.nCompressionRate;
  // The same layout as the Part-1 path, but for the packet index, which
  // OpenJPH does not write.
  const uint32_t nTileSide = codestream::TileSideFor(nWidth, nHeight);
  settings.nTileSize = nTileSide;
  settings.nLevels = static_cast<uint32_t>(codestream::DecompositionLevelsFor(
      nWidth, nHeight, std::min(nWidth, nTileSide), std::min(nHeight, nTileSide)));
  settings.szProgression = codestream::kProgression;
  settings.precinctSides.assign(std::begin(codestream::kPrecinctSides), std::end(codestream::kPrecinctSides));
  settings.nContainerBytes = kContainerBytes;

  const std::string strCodestream = m_strTempPath + ".j2c";
  CStripQueue queue(nWidth, nHeight, nBands, std::min(nHeight, nTileSide));
  CNCSError result = StreamLines(callbacks, queue, [&](std::atomic<bool>& bStop, std::string& strError) {
    std::vector<int> bandMap(nBands);
    std::iota(bandMap.begin(), bandMap.end(), 1);
    CHtj2kEncoder encoder(settings);
    const bool bOk = encoder.Encode(
        strCodestream,
        [&](uint32_t nLine, uint8_t* pPlanes) {
          return !bStop && queue.Read(0, static_cast<int>(nLine), static_cast<int>(nWidth), 1,
                                      static_cast<int>(nBands), bandMap.data(), pPlanes, 1, nWidth, nWidth);
        },
        strError);
    if (!bOk && strError.empty()) {
      const std::string strQueueFailure = queue.GetFailure();
      strError = strQueueFailure.empty() ? "the HTJ2K encoder stopped" : strQueueFailure;
    }
    return bOk;
  });
  if (result.Success()) result = WrapCodestream(strCodestream, driver, pSrs.get());
  std::remove(strCodestream.c_str());
  std::remove((strCodestream + ".aux.xml").c_str());
  std::remove((m_strTempPath + ".aux.xml").c_str());
  return result;
}

// Writes the output file around the finished codestream: the driver copies
// the codestream as it is (its USE_SRC_CODESTREAM path) and writes the
// boxes from the source dataset, which is given the georeferencing and the
// metadata first.
CNCSError CJp2Writer::WrapCodestream(const std::string& strCodestream, GDALDriver& driver,
                                     const OGRSpatialReference* pSrs) {
  auto fail = [&](const std::string& strWhy) { return CNCSError(NCS_WRITE_FAILED, m_strPath + ": " + strWhy); };
  CGdalErrorTrap trap;
  // The codestream dataset keeps what it is given in its side store, which
  // must be on for that; nothing of it is written to disk here.
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "YES");
  const char* const apszDrivers[] = {"JP2OpenJPEG", nullptr};
  GDALDatasetUniquePtr pSource(GDALDataset::Open(strCodestream.c_str(), GDAL_OF_RASTER, apszDrivers));
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
  if (!pSource) {
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
    return fail(trap.Reason("GDAL cannot read the HTJ2K codestream back (its OpenJPEG must be 2.5 or later)"));
  }
  double adfTransform[6] = {m_info.fOriginX, m_info.fCellIncrementX, 0.0, m_info.fOriginY, 0.0, m_info.fCellIncrementY};
  pSource->SetGeoTransform(adfTransform);
  if (pSrs) pSource->SetSpatialRef(pSrs);
  DescribeDataset(*pSource);

  CPLStringList options;
  AddBoxOptions(options);
  options.SetNameValue("USE_SRC_CODESTREAM", "YES");
  GDALDataset* pOut = driver.CreateCopy(m_strTempPath.c_str(), pSource.get(), FALSE, options.List(), nullptr, nullptr);
  const bool bWrapped = pOut != nullptr;
  if (pOut) GDALClose(pOut);
  CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
  if (!bWrapped) return fail(trap.Reason("the JPEG 2000 driver could not wrap the HTJ2K codestream"));
  const std::string strMarkError = FinishJphBoxes(m_strTempPath, m_info.nBands);
  if (!strMarkError.empty()) return fail("cannot mark the file as JPH: " + strMarkError);
  return AppendOwnGeoJp2();
}
