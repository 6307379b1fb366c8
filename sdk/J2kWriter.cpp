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
#include <mutex>
#include <thread>

#include "CodestreamAssembly.h"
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

  // Rows of tiles whose lines the source holds in memory (a row of decoded
  // tiles, which the lines of a wide mosaic would double in strips): the
  // workers read them there.
  std::mutex heldMutex;
  std::vector<std::shared_ptr<const CHeldLines>> heldRows(coder.TilesDown());
  std::shared_ptr<const CHeldLines> pLastHeld;  // the producer's
  const CTileParallelEncoder::CHeldRows held{
      [&](uint32_t nRow) {
        std::lock_guard lock(heldMutex);
        return heldRows[nRow];
      },
      [&](uint32_t nRow) {
        std::lock_guard lock(heldMutex);
        heldRows[nRow].reset();
      }};
  auto fnStripSource = [&](uint32_t nRow) {
    if (!callbacks.fnHoldLines) return StripSource::Queue;
    const CJ2kTileRect rect = coder.TileRect(nRow * coder.TilesAcross());
    const auto holds = [&] { return pLastHeld && pLastHeld->FirstLine() <= rect.nY0 && rect.nY1 <= pLastHeld->EndLine(); };
    if (!holds()) {
      if (pLastHeld) {
        // The source holds one row of its tiles at a time: the rows before
        // must be copied out before it goes on to another.
        pLastHeld.reset();
        if (!queue.WaitUntilReleased(nRow, callbacks.fnCancel)) return StripSource::Stopped;
      }
      pLastHeld = callbacks.fnHoldLines(rect.nY0, rect.nY1);
      if (!holds()) {
        pLastHeld.reset();
        return StripSource::Queue;
      }
    }
    std::lock_guard lock(heldMutex);
    heldRows[nRow] = pLastHeld;
    return StripSource::Held;
  };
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
          queue, held,
          [&](uint32_t nTile, const std::vector<uint8_t>& part) { assembler.AppendTilePart(nTile, part.data(), part.size()); },
          bStop, strError);
      if (!bOk) return false;
      assembler.Finish();
      if (std::fflush(pFile.get()) != 0) {
        strError = strCodestream + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }, fnStripSource);
  });
}
