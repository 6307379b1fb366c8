// Tiles coded one at a time, in any order, and joined: the codestream a
// reader decodes as the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "CodecTestSupport.h"
#include "CodestreamAssembly.h"
#include "J2kTileCoder.h"

namespace {

// Returns a line source for one tile: for an image line and band it fills pDst with only that
// tile's columns, counted from the tile's left edge, so pDst[0] holds pattern column rect.nX0.
CJ2kTileCoder::TileLineSource PatternLines(const CJ2kTileCoder& coder, uint32_t nTile) {
  const CJ2kTileRect rect = coder.TileRect(nTile);
  return [rect](uint32_t nLine, uint32_t nBand, uint8_t* pDst) {
    for (uint32_t x = rect.nX0; x < rect.nX1; ++x) pDst[x - rect.nX0] = GrainyPixel(x, nLine)[nBand];
  };
}

// Codes every tile, last first, and joins them in order into strPath.
void WriteJoined(const CJ2kTileCoder& coder, const std::string& strPath) {
  std::vector<std::vector<uint8_t>> parts(coder.TileCount());
  // Counts down with nTile-- > 0, so the last tile is coded first; each result still lands in its
  // own slot, and the join below does not depend on the coding order.
  for (uint32_t nTile = coder.TileCount(); nTile-- > 0;) parts[nTile] = coder.EncodeTile(nTile, PatternLines(coder, nTile));
  // The fclose deleter closes the file when the function returns, including when a later ASSERT
  // leaves early.
  std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(strPath.c_str(), "wb"), &std::fclose);
  ASSERT_TRUE(pFile);
  codestream::CCodestreamAssembler assembler(pFile.get(), coder.TileCount());
  assembler.WriteMainHeader(coder.MainHeader().data(), coder.MainHeader().size());
  for (uint32_t nTile = 0; nTile < coder.TileCount(); ++nTile) {
    // In a tile-part that starts with SOT, bytes 4-5 are its tile index, big-endian, after the
    // marker and its length. The check makes sure slot nTile really holds tile nTile before it is
    // appended.
    EXPECT_EQ(codestream::Be16(&parts[nTile][4]), nTile) << "the tile-part names another tile";
    assembler.AppendTilePart(nTile, parts[nTile].data(), parts[nTile].size());
  }
  assembler.Finish();
}

}  // namespace

// Partial last tile column and row; one and three bands.
TEST(J2kTileCoder, LosslessTilesJoinIntoTheWholeImage) {
  CScratchFolder folder;
  for (uint32_t nBands : {1u, 3u}) {
    SCOPED_TRACE(nBands);
    // At 512-pixel tiles, 1300 x 700 gives 3 columns by 2 rows, 6 tiles in all; the last column is
    // 1300 - 1024 = 276 wide and the last row 700 - 512 = 188 high.
    const CJ2kTileCoder coder({1300, 700, nBands, 1});
    ASSERT_EQ(coder.TileSide(), 512u);
    ASSERT_EQ(coder.TileCount(), 6u);
    const std::string strPath = folder.Path("joined" + std::to_string(nBands) + ".j2c");
    WriteJoined(coder, strPath);
    const CDecodedImage image = DecodeWithGdal(strPath);
    ASSERT_EQ(image.nWidth, 1300);
    ASSERT_EQ(image.nHeight, 700);
    ASSERT_EQ(image.nBands, static_cast<int>(nBands));
    // Exact equality at every pixel of every band, the partial edge tiles included.
    for (uint32_t b = 0; b < nBands; ++b)
      for (int y = 0; y < image.nHeight; ++y)
        for (int x = 0; x < image.nWidth; ++x)
          ASSERT_EQ(image.At(static_cast<int>(b), x, y), GrainyPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y))[b])
              << "band " << b << " at " << x << ", " << y;
  }
}

TEST(J2kTileCoder, RatioIsMetOverTheImageAndTilesCodeTheSameOnAnyThread) {
  CScratchFolder folder;
  const CJ2kTileCoder coder({1300, 700, 3, 10});
  const std::string strPath = folder.Path("ratio10.j2c");
  WriteJoined(coder, strPath);
  // The raw size is 1300 * 700 * 3 = 2,730,000 bytes. At ratio 10 the joined file must be at most
  // 273,000 bytes and at least 95% of that, 259,350.
  const double dRaw = 1300.0 * 700 * 3;
  const double dBytes = static_cast<double>(ReadFileBytes(strPath).size());
  EXPECT_LE(dBytes, dRaw / 10);
  EXPECT_GE(dBytes, dRaw / 10 * 0.95);
  EXPECT_GT(Psnr(DecodeWithGdal(strPath), GrainyPixel), 25.0);

  // The partial corner tile, coded on two threads at once and here.
  const uint32_t nCorner = coder.TileCount() - 1;
  // Both threads use the same const coder at the same time. Each must produce the same bytes as
  // the later call on this thread.
  std::vector<uint8_t> onThread[2];
  std::thread first([&] { onThread[0] = coder.EncodeTile(nCorner, PatternLines(coder, nCorner)); });
  std::thread second([&] { onThread[1] = coder.EncodeTile(nCorner, PatternLines(coder, nCorner)); });
  first.join();
  second.join();
  const std::vector<uint8_t> here = coder.EncodeTile(nCorner, PatternLines(coder, nCorner));
  EXPECT_EQ(onThread[0], here);
  EXPECT_EQ(onThread[1], here);
}

TEST(J2kTileCoder, RefusesWhatItCannotCode) {
  // A zero width and a zero ratio are both refused when the coder is built.
  EXPECT_THROW(CJ2kTileCoder({0, 100, 3, 10}), std::runtime_error);
  EXPECT_THROW(CJ2kTileCoder({100, 100, 3, 0}), std::runtime_error);
  // 65536 tiles of 1024 pixels and one more column.
  EXPECT_THROW(CJ2kTileCoder({257 * 1024, 256 * 1024, 1, 10}), std::runtime_error);
  const CJ2kTileCoder coder({100, 100, 3, 10});
  // Tile index 1 is asked for, paired with a line source made for tile 0; the call must throw
  // rather than code anything.
  EXPECT_THROW(coder.EncodeTile(1, PatternLines(coder, 0)), std::runtime_error);
}
