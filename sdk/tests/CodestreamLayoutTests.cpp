// The codestream layout of written files, read from the file's own bytes:
// what a viewer of a large image relies on to find overviews and to seek.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "CodecTestSupport.h"
#include "CodestreamLayout.h"

namespace {

// Reads nBytes bytes, most significant first. at() throws rather than reading past the end. For
// example, FF 4F at offset 0 with nBytes 2 gives 0xFF4F.
uint32_t BigEndian(const std::string& strBytes, size_t nOffset, int nBytes) {
  uint32_t nValue = 0;
  for (int i = 0; i < nBytes; ++i) nValue = nValue << 8 | static_cast<unsigned char>(strBytes.at(nOffset + i));
  return nValue;
}

struct CBox {
  std::string strType;
  std::string strPayload;
};

// Top-level boxes, and those inside association boxes, in file order.
void ListBoxes(const std::string& strBytes, size_t nBegin, size_t nEnd, std::vector<CBox>& boxes) {
  // Each box has a 4-byte length and a 4-byte type. A length of 1 means an 8-byte length follows,
  // making a 16-byte header. A length of 0 runs to the end of the enclosing range. A failed
  // assertion returns from this call only, keeping the boxes listed so far.
  for (size_t nOffset = nBegin; nOffset + 8 <= nEnd;) {
    size_t nLength = BigEndian(strBytes, nOffset, 4), nHeader = 8;
    if (nLength == 1) {
      nLength = static_cast<size_t>(BigEndian(strBytes, nOffset + 8, 4)) << 32 | BigEndian(strBytes, nOffset + 12, 4);
      nHeader = 16;
    } else if (nLength == 0) {
      nLength = nEnd - nOffset;
    }
    ASSERT_GE(nLength, nHeader);
    ASSERT_LE(nLength, nEnd - nOffset);
    boxes.push_back({strBytes.substr(nOffset + 4, 4), strBytes.substr(nOffset + nHeader, nLength - nHeader)});
    // An association box's children are listed right after it, which keeps file order.
    if (boxes.back().strType == "asoc") ListBoxes(strBytes, nOffset + nHeader, nOffset + nLength, boxes);
    nOffset += nLength;
  }
}

// What the codestream's headers say about its layout.
struct CLayout {
  // The COD byte's numbering, where 2 is RPCL.
  int nProgression = -1;  // 0 LRCP .. 4 CPRL
  int nLayers = 0;
  int nLevels = -1;
  int nCodeBlockStyle = -1;  // bit 0: lazy (bypass) coding
  bool bTlm = false;
  int nTileParts = 0;
  int nTilePartsWithPlt = 0;
  uint32_t nTileWidth = 0, nTileHeight = 0;
};

// Reads the main header from SOC up to the first SOT, then hops from tile-part to tile-part by
// their lengths and expects EOC right after the last one. SIZ holds the tile size at +22 and +26.
// COD holds progression at +5, layers at +6, levels at +9 and code-block style at +12.
CLayout ReadLayout(const std::string& strCodestream) {
  CLayout layout;
  EXPECT_EQ(BigEndian(strCodestream, 0, 2), 0xFF4Fu) << "no SOC marker";
  size_t nOffset = 2;
  // Main header: marker segments up to the first SOT.
  while (BigEndian(strCodestream, nOffset, 2) != 0xFF90) {
    uint32_t nMarker = BigEndian(strCodestream, nOffset, 2), nLength = BigEndian(strCodestream, nOffset + 2, 2);
    if (nMarker == 0xFF51) {  // SIZ
      layout.nTileWidth = BigEndian(strCodestream, nOffset + 22, 4);
      layout.nTileHeight = BigEndian(strCodestream, nOffset + 26, 4);
    } else if (nMarker == 0xFF52) {  // COD
      layout.nProgression = static_cast<int>(BigEndian(strCodestream, nOffset + 5, 1));
      layout.nLayers = static_cast<int>(BigEndian(strCodestream, nOffset + 6, 2));
      layout.nLevels = static_cast<int>(BigEndian(strCodestream, nOffset + 9, 1));
      layout.nCodeBlockStyle = static_cast<int>(BigEndian(strCodestream, nOffset + 12, 1));
    } else if (nMarker == 0xFF55) {  // TLM
      layout.bTlm = true;
    }
    // A segment's length counts itself but not its 2-byte marker.
    nOffset += 2 + nLength;
  }
  // Tile-parts, each found from the one before by its length.
  while (BigEndian(strCodestream, nOffset, 2) == 0xFF90) {
    // Psot counts from the SOT marker to the end of the tile-part's data. The first header marker
    // after SOT sits at +12.
    uint32_t nTilePartLength = BigEndian(strCodestream, nOffset + 6, 4);
    ++layout.nTileParts;
    size_t nMarker = nOffset + 12;
    // Only the markers before SOD belong to the tile-part header. A PLT counts the tile-part once.
    while (BigEndian(strCodestream, nMarker, 2) != 0xFF93) {  // SOD
      if (BigEndian(strCodestream, nMarker, 2) == 0xFF58) {
        ++layout.nTilePartsWithPlt;
        break;
      }
      nMarker += 2 + BigEndian(strCodestream, nMarker + 2, 2);
    }
    nOffset += nTilePartLength;
  }
  EXPECT_EQ(BigEndian(strCodestream, nOffset, 2), 0xFFD9u) << "the tile-parts do not end at EOC";
  return layout;
}

// jpylyzer's verdict on a file, or "" where the program is missing.
std::string JpylyzerVerdict(const std::string& strPath) {
  // Returns "" when jpylyzer is missing, so the caller skips instead of failing. The path is
  // single-quoted for the shell.
  if (std::system("command -v jpylyzer >/dev/null 2>&1") != 0) return "";
  std::unique_ptr<FILE, int (*)(FILE*)> pPipe(popen(("jpylyzer '" + strPath + "' 2>&1").c_str(), "r"), pclose);
  std::string strOutput;
  char szBuffer[4096];
  size_t n;
  while (pPipe && (n = std::fread(szBuffer, 1, sizeof(szBuffer), pPipe.get())) > 0) strOutput.append(szBuffer, n);
  return strOutput;
}

// Uses SmoothPixel so that lossless files can be compared exactly against it.
CNCSError WriteImage(CTestRecord& record, const std::string& strPath) {
  CRecordingWriter writer;
  writer.m_fnPixel = SmoothPixel;
  return WriteImage(writer, record, strPath);
}

}  // namespace

// The levels halve the image until its larger side is at most 512, limited by how often the
// smaller tile side halves. For example, 4500 needs 4 levels, since 3 would leave 562. The 10-line
// tile allows 3 (10, 5, 2, 1). At 2000000, 12 levels are wanted but 9 are allowed.
TEST(CodestreamLayout, LevelsReachThumbnailSizeAsFarAsTilesAllow) {
  struct {
    uint32_t nWidth, nHeight, nTileWidth, nTileHeight;
    int nLevels;
  } const cases[] = {
      {300, 200, 300, 200, 3},            // small images keep the levels that compress well
      {4500, 1200, 512, 512, 4},          // 4500 / 16 = 282
      {4096, 4096, 512, 512, 3},          // exactly 512 at 3 levels
      {4097, 10, 512, 10, 3},             // the tile height allows 3
      {100000, 50000, 512, 512, 8},       // 391
      {2000000, 2000000, 512, 512, 9},    // would need 12; a 512-pixel tile halves 9 times
      {3000, 1, 512, 1, 0},               // one line: no level at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight));
    EXPECT_EQ(codestream::DecompositionLevelsFor(c.nWidth, c.nHeight, c.nTileWidth, c.nTileHeight), c.nLevels);
  }
}

// A side of 512 is used while the image needs at most 256 tiles of 512, otherwise 1024. For
// example, 8193 × 8192 needs 17 × 16 = 272 tiles, so 1024.
TEST(CodestreamLayout, SmallTilesOnlyWhileTheyAreFew) {
  struct {
    uint32_t nWidth, nHeight, nSide;
  } const cases[] = {
      {1, 1, 512},          {6000, 6000, 512},  // 144 tiles
      {8192, 8192, 512},                         // 256 tiles
      {8193, 8192, 1024},                        // 272 small tiles
      {24000, 12000, 1024}, {4000000, 1, 1024},  // 7813 tiles of one line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight));
    EXPECT_EQ(codestream::TileSideFor(c.nWidth, c.nHeight), c.nSide);
  }
}

// A mosaic of a few thousand pixels, lossy and lossless, with
// georeferencing (whose GML box and our metadata box are XML boxes).
TEST(CodestreamLayout, WrittenFileSuitsViewersAndIsValidJp2) {
  struct {
    uint32_t nWidth, nHeight;
    uint16_t nRate;
  } const cases[] = {{4500, 1200, 10}, {1100, 2600, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nWidth) + " x " + std::to_string(c.nHeight) + " ratio " + std::to_string(c.nRate));
    CScratchFolder folder;
    CTestRecord record(c.nWidth, c.nHeight, c.nRate);
    record.m_strProjection = "UTM zone 32N";
    record.m_strDatum = "WGS 84";
    record.m_info.fOriginX = 500000;
    record.m_info.fOriginY = 5300000;
    const std::string strPath = folder.Path("mosaic.jp2");
    ASSERT_NCS_OK(WriteImage(record, strPath));

    std::string strBytes = ReadFileBytes(strPath);
    std::vector<CBox> boxes;
    ListBoxes(strBytes, 0, strBytes.size(), boxes);
    int nXmlBoxes = 0;
    const std::string* pCodestream = nullptr;
    for (const CBox& box : boxes) {
      if (box.strType == "jp2c") pCodestream = &box.strPayload;
      if (box.strType != "xml ") continue;
      ++nXmlBoxes;
      // An XML box must hold no NUL byte.
      EXPECT_EQ(box.strPayload.find('\0'), std::string::npos) << "an XML box holds a NUL byte";
    }
    EXPECT_GE(nXmlBoxes, 2) << "expected our metadata and the GML georeferencing";
    ASSERT_TRUE(pCodestream);

    // The expected levels come from the same function, with the writer's 512-pixel tiles.
    const int nLevels = codestream::DecompositionLevelsFor(c.nWidth, c.nHeight, 512, 512);
    EXPECT_GE(nLevels, 3);
    CLayout layout = ReadLayout(*pCodestream);
    EXPECT_EQ(layout.nLevels, nLevels);
    EXPECT_EQ(layout.nProgression, 2) << "expected RPCL";
    EXPECT_EQ(layout.nLayers, codestream::kQualityLayers);
    EXPECT_EQ(layout.nCodeBlockStyle, codestream::kCodeBlockBypass ? 1 : 0);
    EXPECT_EQ(layout.nTileWidth, codestream::kSmallTileSize);
    EXPECT_EQ(layout.nTileHeight, codestream::kSmallTileSize);
    EXPECT_TRUE(layout.bTlm) << "no TLM marker in the main header";
    // One tile-part per tile, counted by rounding up. For example, 4500 × 1200 gives 9 × 3 = 27.
    const int nTiles = static_cast<int>(((c.nWidth + 511) / 512) * ((c.nHeight + 511) / 512));
    EXPECT_EQ(layout.nTileParts, nTiles);
    EXPECT_EQ(layout.nTilePartsWithPlt, layout.nTileParts) << "a tile-part header without PLT";

    // GDAL lists an overview per level, the last one of thumbnail size.
    GDALDatasetUniquePtr pDataset = OpenWithGdal(strPath);
    GDALRasterBand* pBand = pDataset->GetRasterBand(1);
    // GDAL must list one overview per decomposition level.
    ASSERT_EQ(pBand->GetOverviewCount(), nLevels);
    GDALRasterBand* pSmallest = pBand->GetOverview(nLevels - 1);
    EXPECT_LE(std::max(pSmallest->GetXSize(), pSmallest->GetYSize()), 512);
    double adf[6] = {};
    ASSERT_EQ(pDataset->GetGeoTransform(adf), CE_None);
    EXPECT_DOUBLE_EQ(adf[0], 500000);
    EXPECT_DOUBLE_EQ(adf[3], 5300000);
    if (c.nRate == 1) {
      // A lossless file must decode exactly, which Psnr reports as 99.
      EXPECT_EQ(Psnr(DecodeWithGdal(strPath), SmoothPixel), 99.0) << "lossless is not exact";
    }

    std::string strVerdict = JpylyzerVerdict(strPath);
    if (strVerdict.empty()) {
      GTEST_SKIP() << "jpylyzer is missing (scripts/bootstrap installs it): validity not checked";
    }
    EXPECT_NE(strVerdict.find("<isValid format=\"jp2\">True</isValid>"), std::string::npos) << strVerdict;
  }
}
