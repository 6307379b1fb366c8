// The writer's HTJ2K path: OpenJPH codes the lines into a bare codestream
// beside the output, then GDAL's JPEG 2000 driver puts it, unchanged, into
// the same boxes and metadata as the Part-1 path, and the file is marked as
// the HTJ2K variant of the JP2 format (".jph").
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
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
  settings.nJobs = GetJobs();

  CStripQueue queue(nWidth, nHeight, nBands, std::min(nHeight, nTileSide));
  return EncodeThroughCodestreamFile(driver, pSrs.get(), [&](const std::string& strCodestream) {
    return StreamLines(callbacks, queue, [&](std::atomic<bool>& bStop, std::string& strError) {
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
  });
}
