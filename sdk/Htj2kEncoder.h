// High-throughput JPEG 2000 codestream encoder on OpenJPH, fed a line at a
// time. OpenJPH keeps every tile of the image allocated, and all coded data,
// until the end, so memory would grow with the image height; instead each
// row of tiles is encoded by an encoder of its own (an image whose offset
// puts it at that row's place on the reference grid, so its tiles code
// exactly as in the whole image) and its tile-parts are appended to one
// codestream with their tile numbers moved to the row. Memory is then one
// row of tiles, whatever the height.
//
// Rows of tiles are independent codestreams, so several are coded at once,
// each by a worker thread of its own from its own copy of the row's lines;
// they are appended in row order, and the bytes do not depend on how many
// workers there are.
//
// OpenJPH has no target size, only a quantisation step. The step is found on
// the first row of tiles, held in memory for that: a few trial encodes of
// whole tiles sampled from it, fitted in log-log. The whole image is then
// coded with that one step. (A step per row of tiles, carried in the tile headers,
// would follow the image better, but OpenJPH's own decoder ignores a step in
// a tile header and would decode such a file wrongly.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct CHtj2kSettings {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  uint32_t nBands = 3;
  // Target N of N:1 against the raw 8-bit samples; 1 is the reversible,
  // lossless path.
  uint32_t nRatio = 10;
  uint32_t nTileSize = 1024;
  uint32_t nLevels = 5;
  const char* szProgression = "RPCL";
  // Precinct sides from the full resolution downward, lower levels halving
  // the last; none: one precinct per resolution.
  std::vector<uint32_t> precinctSides;
  // Bytes the file will hold beside the codestream (boxes, metadata), taken
  // off the codestream's budget.
  uint64_t nContainerBytes = 0;
  // Rows of tiles coded at the same time. Memory grows by one row of lines
  // and one row's encoder per job.
  uint32_t nJobs = 1;
};

class CHtj2kEncoder {
 public:
  // Fills the nBands planes of line nLine, each nWidth bytes, one after the
  // other at pPlanes; false stops the encode (the source tells why).
  using LineSource = std::function<bool(uint32_t nLine, uint8_t* pPlanes)>;

  explicit CHtj2kEncoder(const CHtj2kSettings& settings);

  // Writes the whole codestream to strPath. False with strError on failure;
  // the partial file is left for the caller to remove.
  bool Encode(const std::string& strPath, const LineSource& fnLine, std::string& strError);

  // The quantisation step used (0 on the lossless path).
  float GetStep() const { return m_fStep; }

 private:
  std::vector<uint8_t> EncodeStrip(uint32_t nY0, uint32_t nY1, float fStep, const LineSource& fnLine) const;
  std::vector<uint8_t> EncodeRow(uint32_t nRow, const std::vector<uint8_t>& lines) const;
  float FindStep(const std::vector<uint8_t>& firstRow, uint32_t nRowHeight) const;

  CHtj2kSettings m_settings;
  uint32_t m_nTilesX = 0;
  uint32_t m_nTilesY = 0;
  float m_fStep = 0.0f;
};
