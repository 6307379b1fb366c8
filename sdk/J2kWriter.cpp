// The writer's Part-1 path: the lines fill strips one row of codestream
// tiles tall; as each strip completes, its tiles are coded on the workers
// (sdk/TileParallelEncoder.h) while the next strip fills, and their
// tile-parts are joined in order into a bare codestream beside the output.
// GDAL's JPEG 2000 driver then puts it, unchanged, into the file's boxes.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "CodestreamAssembly.h"
#include "HeldRowFeed.h"
#include "J2kTileCoder.h"
#include "Jp2Writer.h"
#include "StripQueue.h"
#include "TileParallelEncoder.h"

CNCSError CJp2Writer::EncodeJpeg2000(const CLineCallbacks& callbacks, GDALDriver& driver,
                                     std::unique_ptr<OGRSpatialReference> pSrs) {
  std::unique_ptr<CJ2kTileCoder> pCoder;
  try {
    pCoder = std::make_unique<CJ2kTileCoder>(
        CJ2kImage{m_info.nSizeX, m_info.nSizeY, m_info.nBands, m_info.nCompressionRate});
  } catch (const std::exception& error) {
    return CNCSError(NCS_WRITE_FAILED, m_strPath + ": " + error.what());
  }
  const CJ2kTileCoder& coder = *pCoder;
  const uint32_t nJobs = m_nJobs ? m_nJobs : std::max(1u, std::thread::hardware_concurrency());
  CStripQueue queue(m_info.nSizeX, m_info.nSizeY, m_info.nBands, coder.TileRect(0).Height());

  // Rows of tiles whose lines the source holds in memory are read there.
  CHeldRowFeed feed(coder, queue, callbacks);
  return EncodeThroughCodestreamFile(driver, pSrs.get(), [&](const std::string& strCodestream) {
    return StreamLines(callbacks, queue, [&](std::atomic<bool>& bStop, std::string& strError) {
      std::unique_ptr<FILE, int (*)(FILE*)> pFile(std::fopen(strCodestream.c_str(), "wb"), &std::fclose);
      if (!pFile) {
        strError = strCodestream + ": " + std::strerror(errno);
        return false;
      }
      codestream::CCodestreamAssembler assembler(pFile.get(), coder.TileCount());
      assembler.WriteMainHeader(coder.MainHeader().data(), coder.MainHeader().size());
      CTileParallelEncoder encoder(coder, nJobs);
      const bool bOk = encoder.Run(
          queue, feed.Rows(),
          [&](uint32_t nTile, const std::vector<uint8_t>& part) { assembler.AppendTilePart(nTile, part.data(), part.size()); },
          bStop, strError);
      if (!bOk) return false;
      assembler.Finish();
      if (std::fflush(pFile.get()) != 0) {
        strError = strCodestream + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }, [&](uint32_t nRow) { return feed.SourceOf(nRow); });
  });
}
