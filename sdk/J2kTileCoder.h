// Part-1 JPEG 2000 codestream tiles coded one at a time on OpenJPEG, each
// apart from the others, so that tiles can be coded on several cores (or
// machines) and joined into the codestream one encoder would write.
//
// A tile is coded as an image of its own whose offset and tile origin put it
// at its true place on the reference grid: the wavelet's parity, the
// precinct and code-block partitions are then those of the whole image, and
// so are the coded bytes. Its rate is the whole image's per-tile budget, as
// OpenJPEG shares a target size among the tiles of one image.
//
// The layout is codestream/CodestreamLayout.h's: tile side, levels, RPCL,
// precincts, PLT in every tile-part, one tile-part per tile, bypass coding,
// the colour transform for three bands, reversible 5/3 for lossless and 9/7
// otherwise. The TLM index is added when the codestream is assembled
// (CodestreamAssembly.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct CJ2kImage {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  uint32_t nBands = 3;  // 8-bit unsigned samples
  // Target N of N:1 against the raw samples; 1 is lossless.
  uint32_t nRatio = 10;
};

struct CJ2kTileRect {
  uint32_t nX0, nY0, nX1, nY1;  // nX1, nY1 excluded
  uint32_t Width() const { return nX1 - nX0; }
  uint32_t Height() const { return nY1 - nY0; }
};

class CJ2kTileCoder {
 public:
  // Fills pDst with band nBand of the tile's part of image line nLine
  // (the tile's width of samples).
  using TileLineSource = std::function<void(uint32_t nLine, uint32_t nBand, uint8_t* pDst)>;

  // Throws std::runtime_error when the image cannot be coded (empty, too
  // many tiles, refused by OpenJPEG).
  explicit CJ2kTileCoder(const CJ2kImage& image);

  const CJ2kImage& Image() const { return m_image; }
  uint32_t TileSide() const { return m_nTileSide; }
  uint32_t TilesAcross() const { return m_nTilesAcross; }
  uint32_t TilesDown() const { return m_nTilesDown; }
  uint32_t TileCount() const { return m_nTilesAcross * m_nTilesDown; }
  int Levels() const { return m_nLevels; }
  CJ2kTileRect TileRect(uint32_t nTile) const;

  // The whole image's main header from SOC to before the first tile-part,
  // without the TLM index (the assembler adds it for all tile-parts).
  const std::vector<uint8_t>& MainHeader() const { return m_mainHeader; }

  // Tile nTile's tile-part: SOT with its tile number, PLT, the coded data.
  // The same pixels give the same bytes, on any thread; several tiles may
  // be coded at once. Throws std::runtime_error with OpenJPEG's reason.
  std::vector<uint8_t> EncodeTile(uint32_t nTile, const TileLineSource& fnLine) const;
  // The same from the tile's pixels in planes, band after band, each its
  // TileRect's width times height; planes is left empty.
  std::vector<uint8_t> EncodeTilePlanes(uint32_t nTile, std::vector<uint8_t>& planes) const;

 private:
  // The codestream OpenJPEG writes for tile nTile coded alone, its pixels
  // in planes, band after band.
  std::vector<uint8_t> EncodeAlone(uint32_t nTile, std::vector<uint8_t>& planes) const;

  CJ2kImage m_image;
  uint32_t m_nTileSide = 0;
  uint32_t m_nTilesAcross = 0;
  uint32_t m_nTilesDown = 0;
  int m_nLevels = 0;
  std::vector<uint8_t> m_mainHeader;
  // Bytes of the main header OpenJPEG takes off the budget of a tile coded
  // alone, and the share of the whole image's main header (with its index)
  // that each tile carries instead.
  double m_dAloneHeaderBytes = 0;
  double m_dHeaderShare = 0;
};
