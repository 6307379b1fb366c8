// How every JPEG 2000 codestream the codec layer writes is laid out, in one
// place so that each encoder behind the writer makes the same choices. The
// layout serves viewers of large mosaics: overviews down to thumbnail size,
// and indexes that let a reader reach one place or one resolution without
// reading whole tiles. docs/architecture.md has the measurements behind
// the values.
#pragma once

#include <algorithm>
#include <cstdint>

namespace codestream {

// Side of the codestream tiles, also the height of the strips the encoder
// is handed. Readers decode whole tiles: a 512 x 512 window costs up to
// four tiles, four times less work with 512-pixel tiles than with
// 1024-pixel ones (0.52 s against 1.10 s on 6000 x 6000). But OpenJPEG 2.5.0
// (behind GDAL on Debian 12) does not use the TLM index: each tile read
// walks the tile headers from the codestream's start, so an overview read
// grows with the square of the tile count (24000 x 12000 in 512-pixel
// tiles: 28 s for a 1 % overview, against 3.3 s in 1024-pixel ones).
// Small tiles are used only while they are few.
inline constexpr uint32_t kSmallTileSize = 512;
inline constexpr uint32_t kLargeTileSize = 1024;
inline constexpr uint64_t kMostSmallTiles = 256;

inline uint32_t TileSideFor(uint32_t nWidth, uint32_t nHeight) {
  const uint64_t nAcross = (uint64_t{nWidth} + kSmallTileSize - 1) / kSmallTileSize;
  const uint64_t nDown = (uint64_t{nHeight} + kSmallTileSize - 1) / kSmallTileSize;
  return nAcross * nDown <= kMostSmallTiles ? kSmallTileSize : kLargeTileSize;
}

// The smallest resolution level's longer side is at most this many pixels:
// a reader then finds an overview down to thumbnail size and never has to
// build its own.
inline constexpr uint32_t kSmallestLevelSide = 512;

// Fewer levels than this cost compression efficiency even on small images
// (what the encoder chose by itself for a 1024-pixel tile).
inline constexpr int kMinDecompositionLevels = 3;

// Resolution first, then position: all of a tile's low resolutions come
// before any of its detail, so an overview read stops early in each tile.
inline constexpr const char* kProgression = "RPCL";

// Precinct sides from the full resolution downward; lower levels go on
// halving the last. The two finest levels of a tile are cut into 256-pixel
// precincts, so a reader of a window fetches only the detail near it; the
// coarser levels are one or few precincts (more packets cost header
// bytes). GDAL decodes whole tiles, so its reads do the same work with
// these, with its own default precincts or with none (a window of 24000 x
// 12000: within 0.2 %); the precincts serve readers that decode part of a
// tile or stream by precinct.
inline constexpr uint32_t kPrecinctSides[] = {256, 256, 128};

// A TLM index of tile-part lengths in the main header and a PLT index of
// packet lengths in every tile-part header, so a reader seeks to a tile and
// to a packet without parsing what lies before. OpenJPEG 2.5.0 behind GDAL
// reads neither: with or without them its reads do the same work (within
// 0.5 %), and they cost 0.07 % of the bytes.
inline constexpr bool kWriteTlm = true;
inline constexpr bool kWritePlt = true;

// One tile-part per tile. Tile-parts split by resolution made overview
// reads slower (more tile-part headers to walk), not faster.
inline constexpr bool kTilePartPerResolution = false;

// Quality layers: one. Layers let a streaming viewer show a coarse picture
// first, but with 1024-pixel tiles three layers (each doubling the bytes
// of the one before) cost 20 % more encode CPU, far above what a local
// reader gains; more layers stay possible, each doubling the bytes of the
// one before, the last at the target ratio.
inline constexpr int kQualityLayers = 1;

// The code-block coder's lazy (bypass) mode: the less significant passes
// are stored raw instead of arithmetic-coded. Standard JPEG 2000 that every
// reader decodes. On 6000 x 6000 it took 4 to 15 % less encode CPU, with
// bytes within 0.05 % and PSNR 0.02 to 0.05 dB lower (ratios 20 and 10).
// Decoding is cheaper too: of all the layout's differences from GDAL's
// default encode, it alone makes a window read of full resolution do 3 %
// less work than there.
inline constexpr bool kCodeBlockBypass = true;

// Number of wavelet decomposition levels (resolution levels less one) for an
// image of nWidth x nHeight cut into codestream tiles of nTileWidth x
// nTileHeight (tiles already cut to the image): enough that the smallest
// level's longer side is at most kSmallestLevelSide, never fewer than
// kMinDecompositionLevels, but no more than the smaller tile side can be
// halved (the encoder refuses a tile that cannot).
inline int DecompositionLevelsFor(uint32_t nWidth, uint32_t nHeight, uint32_t nTileWidth, uint32_t nTileHeight) {
  const uint64_t nLonger = std::max(nWidth, nHeight);
  int nLevels = kMinDecompositionLevels;
  while (((nLonger + (uint64_t{1} << nLevels) - 1) >> nLevels) > kSmallestLevelSide) ++nLevels;
  int nTileLimit = 0;
  while ((std::min(nTileWidth, nTileHeight) >> (nTileLimit + 1)) > 0) ++nTileLimit;
  return std::min(nLevels, nTileLimit);
}

}  // namespace codestream
