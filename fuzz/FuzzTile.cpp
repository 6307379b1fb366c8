// Tile loading: the bytes of a raster tile through the job's row loading
// (the image library, then the row's 8-bit planes) into an output line, and
// the JPEG 2000 header check.
#include <vector>

#include "FuzzSupport.h"
#include "Jp2Header.h"
#include "MosaicCompressor.h"
#include "RasterFile.h"

namespace {

constexpr uint32_t kTileSide = 64;

// The job with one grid row of one cell, its row machinery driven the way
// the codec drives it.
class CFuzzCompressor : public CMosaicCompressor {
 public:
  explicit CFuzzCompressor(const CTileGrid& grid) {
    SetTileGrid(&grid);
    m_nTileWidth = kTileSide;
    m_nTileHeight = kTileSide;
    m_info.nSizeX = kTileSide;
    m_info.nSizeY = kTileSide;
    MakeBandList();
  }
  CNCSError ReadLine(uint32_t nLine, void** ppBands) { return WriteReadLine(nLine, ppBands); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitialiseImageLibrary();
  // A claimed size costs the library its pixel cache before the pixels turn
  // out to be missing; small limits keep each run short.
  using namespace MagickCore;
  SetMagickResourceLimit(AreaResource, 4u << 20);
  SetMagickResourceLimit(MemoryResource, 64u << 20);
  SetMagickResourceLimit(MapResource, 64u << 20);
  SetMagickResourceLimit(DiskResource, 0);
  SetMagickResourceLimit(ThreadResource, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  Jp2CodestreamSize size;
  std::string strReason;
  if (ReadJp2CodestreamSize(pData, nSize, size, strReason)) (void)Jp2SizeProblem(size);

  const CTileGrid grid{CTileRow{WriteFuzzFile("tile", pData, nSize)}};
  CFuzzCompressor job(grid);
  std::vector<uint8_t> bands(3 * kTileSide);
  void* ppBands[3] = {bands.data(), bands.data() + kTileSide, bands.data() + 2 * kTileSide};
  for (uint32_t nLine = 0; nLine < kTileSide; nLine += kTileSide - 1) job.ReadLine(nLine, ppBands);
  return 0;
}
