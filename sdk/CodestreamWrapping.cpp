// The output file around a codestream that the writer assembled itself:
// GDAL's JPEG 2000 driver copies the codestream unchanged and writes the
// same boxes and metadata around it as around one it coded (georeferencing,
// colour, our metadata), so both encoders behind the writer give the same
// file but for the codestream.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "GdalSupport.h"
#include "Jp2Boxes.h"
#include "Jp2Writer.h"
#include "SafeFile.h"

namespace {

uint32_t ReadBe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The driver's boxes need up to two changes. The driver, which sees the
// bare codestream's bands without colours, declared them greyscale: three
// bands are sRGB. And a JP2 file holding an HTJ2K codestream is a JPH file:
// its file type box names "jph " as brand and in the compatibility list,
// where the driver wrote "jp2 " (a Part-1 reader must not take it for its
// own).
std::string FinishBoxes(const std::string& strPath, uint32_t nBands, bool bJph) {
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
      if (!bJph) {
        bBrand = true;
        nBox += nLength;
        continue;
      }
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

CNCSError CJp2Writer::EncodeThroughCodestreamFile(GDALDriver& driver, const OGRSpatialReference* pSrs,
                                                  const std::function<CNCSError(const std::string&)>& fnEncode) {
  std::string strWhy;
  const std::string strCodestream = safe_file::CreateTemporaryBeside(m_strTargetPath + ".j2c", strWhy);
  if (strCodestream.empty()) return CNCSError(NCS_OUTPUT_CREATE_FAILED, m_strPath + ": " + strWhy);
  struct CDiscard {
    const std::string& strCodestream;
    const std::string& strOutput;
    ~CDiscard() {
      safe_file::DiscardTemporary(strCodestream);
      std::remove((strCodestream + ".aux.xml").c_str());
      std::remove((strOutput + ".aux.xml").c_str());
    }
  } discard{strCodestream, m_strTempPath};
  CNCSError result = fnEncode(strCodestream);
  return result.Success() ? WrapCodestream(strCodestream, driver, pSrs) : result;
}

// Writes the output file around the finished codestream: the driver copies
// the codestream as it is (its USE_SRC_CODESTREAM path) and writes the
// boxes from the source dataset, which is given the georeferencing and the
// metadata first.
CNCSError CJp2Writer::WrapCodestream(const std::string& strCodestream, GDALDriver& driver,
                                     const OGRSpatialReference* pSrs) {
  const bool bHtj2k = m_eCodec == OutputCodec::Htj2k;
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
    return fail(trap.Reason(bHtj2k ? "GDAL cannot read the HTJ2K codestream back (its OpenJPEG must be 2.5 or later)"
                                    : "GDAL cannot read the codestream back"));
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
  if (!bWrapped) return fail(trap.Reason("the JPEG 2000 driver could not wrap the codestream"));
  const std::string strBoxError = FinishBoxes(m_strTempPath, m_info.nBands, bHtj2k);
  if (!strBoxError.empty()) return fail("cannot finish the file's boxes: " + strBoxError);
  CNCSError boxError = EndXmlBoxesWithNewline(m_strTempPath);
  if (!boxError.Success()) return fail(boxError.GetDetail());
  return AppendOwnGeoJp2();
}
