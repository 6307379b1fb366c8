// The writer's split path: a part codes the tiles of its band of rows into a
// fragment; the join puts the fragments' tile-parts under the main header
// and index one run writes, and wraps the codestream as one run does.
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "CodestreamAssembly.h"
#include "Fragment.h"
#include "HeldRowFeed.h"
#include "J2kTileCoder.h"
#include "Jp2Writer.h"
#include "StripQueue.h"
#include "TileParallelEncoder.h"

namespace {

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The tile coder of the whole image, or null with strError.
std::unique_ptr<CJ2kTileCoder> MakeCoder(const NCSFileViewFileInfoEx& info, std::string& strError) {
  // MakeCoder builds the coder from only the image size, band count and compression rate. Anything
  // its constructor throws is turned into strError and a null result, so callers can report it as
  // a write failure instead of letting it escape.
  CJ2kImage image;
  image.nWidth = info.nSizeX;
  image.nHeight = info.nSizeY;
  image.nBands = info.nBands;
  image.nRatio = info.nCompressionRate;
  try {
    return std::make_unique<CJ2kTileCoder>(image);
  } catch (const std::exception& error) {
    strError = error.what();
    return nullptr;
  }
}

}  // namespace

// Clearing m_fragments drops any fragment list left by an earlier SetJoin. The job text is stored
// by both setters and goes into Fingerprint, so a part and a join given different job text cannot
// match.
void CJp2Writer::SetPart(uint32_t nParts, uint32_t nPart, const std::string& strJobText) {
  m_nParts = nParts;
  m_nPart = nPart;
  m_strJobText = strJobText;
  m_fragments.clear();
}

void CJp2Writer::SetJoin(const std::vector<std::string>& fragments, const std::string& strJobText) {
  // Zero parts here replaces any part count left by an earlier SetPart.
  m_nParts = 0;
  m_fragments = fragments;
  m_strJobText = strJobText;
}

// EncodePart writes this value into each fragment header and EncodeJoined compares it. Fragments
// coded from other image info, another codec or other job text are therefore refused.
std::string CJp2Writer::Fingerprint() const { return fragment::JobFingerprint(m_info, m_eCodec, m_strJobText); }

CNCSError CJp2Writer::EncodePart(const CLineCallbacks& callbacks) {
  auto fail = [&](const std::string& strWhy) { return CNCSError(NCS_WRITE_FAILED, m_strPath + ": " + strWhy); };
  // An HTJ2K output fails here, before the coder is built or any line is read.
  if (m_eCodec != OutputCodec::Jpeg2000) return fail("only JPEG 2000 output can be split into parts");
  std::string strError;
  const std::unique_ptr<CJ2kTileCoder> pCoder = MakeCoder(m_info, strError);
  if (!pCoder) return fail(strError);
  const CJ2kTileCoder& coder = *pCoder;
  // The part's rows of tiles form the half-open range [nFirstRow, nEndRow); an empty range is
  // refused just below.
  const auto [nFirstRow, nEndRow] = fragment::PartTileRows(coder.TilesDown(), m_nParts, m_nPart);
  if (nFirstRow >= nEndRow)
    return CNCSError(NCS_INVALID_ARGUMENT, m_strPath + ": part " + std::to_string(m_nPart) + " of " +
                                               std::to_string(m_nParts) + " holds no tiles: the image has " +
                                               std::to_string(coder.TilesDown()) + " rows of tiles");
  fragment::CHeader header;
  header.strJob = Fingerprint();
  header.nParts = m_nParts;
  header.nPart = m_nPart;
  // Tiles are numbered row by row, so a band of rows is one run of tiles. With 4 tiles across and
  // rows [2, 5), nFirstTile is 8 and nTiles is 12 (tiles 8 to 19).
  header.nFirstTile = nFirstRow * coder.TilesAcross();
  header.nTiles = (nEndRow - nFirstRow) * coder.TilesAcross();

  // The band's lines fill strips one row of tiles tall from its first line
  // on, or are read where the line source holds them, as in a whole run;
  // its tiles are coded on the workers, and their tile-parts follow the
  // header in order.
  const uint32_t nJobs = m_nJobs ? m_nJobs : std::max(1u, std::thread::hardware_concurrency());
  // The queue ends at the bottom line of the band's last tile (tile 19 in the example above), so
  // no line below the band is ever waited for.
  const uint32_t nEndLine = coder.TileRect(nEndRow * coder.TilesAcross() - 1).nY1;
  // Each strip is one row of tiles tall, taken from the height of tile 0, as the encoder needs its
  // strips to be the coder's rows of tiles.
  CStripQueue queue(m_info.nSizeX, nEndLine, m_info.nBands, coder.TileRect(0).Height());
  queue.StartAt(coder.TileRect(header.nFirstTile).nY0);
  CHeldRowFeed feed(coder, queue, callbacks);
  // The first lambda writes the fragment and returns false when the encoder fails; the second
  // tells, for each row of tiles, where its lines come from through feed.
  return StreamLines(callbacks, queue, [&](std::atomic<bool>& bStop, std::string& strEncoderError) {
    // The fragment goes to the temporary path, truncated if it exists.
    FilePtr pFile(std::fopen(m_strTempPath.c_str(), "wb"), &std::fclose);
    const auto write = [&](const void* pData, size_t nBytes) {
      if (std::fwrite(pData, 1, nBytes, pFile.get()) != nBytes)
        throw std::runtime_error(std::string("cannot write the fragment: ") + std::strerror(errno));
    };
    if (!pFile) throw std::runtime_error(std::string("cannot write the fragment: ") + std::strerror(errno));
    const std::string strHeader = fragment::HeaderText(header);
    write(strHeader.data(), strHeader.size());
    CTileParallelEncoder encoder(coder, nJobs);
    // Only the band's tiles are coded, and each tile-part is appended in tile order as Run hands
    // it over. The fragment's payload is therefore the band's tile-parts back to back after the
    // header text.
    if (!encoder.Run(
            queue, feed.Rows(), [&](uint32_t, const std::vector<uint8_t>& part) { write(part.data(), part.size()); },
            bStop, strEncoderError, header.nFirstTile, header.nFirstTile + header.nTiles))
      return false;
    // The file is closed through release so the unique_ptr does not close it a second time. An
    // error reported at flush or close fails the part instead of leaving a short fragment.
    if (std::fflush(pFile.get()) != 0 || std::fclose(pFile.release()) != 0)
      throw std::runtime_error(std::string("cannot write the fragment: ") + std::strerror(errno));
    return true;
  }, [&](uint32_t nRow) { return feed.SourceOf(nRow); });
}

CNCSError CJp2Writer::EncodeJoined(const CLineCallbacks& callbacks, GDALDriver& driver,
                                   std::unique_ptr<OGRSpatialReference> pSrs) {
  auto fail = [&](const std::string& strWhy) { return CNCSError(NCS_WRITE_FAILED, m_strPath + ": " + strWhy); };
  if (m_eCodec != OutputCodec::Jpeg2000) return fail("only JPEG 2000 output can be joined from parts");
  std::string strError;
  const std::unique_ptr<CJ2kTileCoder> pCoder = MakeCoder(m_info, strError);
  if (!pCoder) return fail(strError);
  const CJ2kTileCoder& coder = *pCoder;

  // The fragments are checked again here: they may have changed since the
  // front end looked at them.
  const std::string strJob = Fingerprint();
  // Keyed by part number, so the loop below takes the fragments in part order whatever order
  // m_fragments lists them.
  std::map<uint32_t, std::pair<std::string, fragment::CHeader>> byPart;
  uint32_t nParts = 0;
  for (const std::string& strFragment : m_fragments) {
    fragment::CHeader header;
    const std::string strProblem = fragment::ReadHeader(strFragment, header);
    if (!strProblem.empty()) return fail("fragment " + strFragment + " " + strProblem);
    if (header.strJob != strJob) return fail("fragment " + strFragment + " belongs to another job or other settings");
    // The first fragment fixes the part count that every other one must repeat.
    if (nParts == 0) nParts = header.nParts;
    // Each header's tile range is recomputed from its own part number. A fragment coded for
    // another split, or holding other rows, is refused.
    const auto [nFirstRow, nEndRow] = fragment::PartTileRows(coder.TilesDown(), header.nParts, header.nPart);
    if (header.nParts != nParts || header.nFirstTile != nFirstRow * coder.TilesAcross() ||
        header.nTiles != (nEndRow - nFirstRow) * coder.TilesAcross())
      return fail("fragment " + strFragment + " does not hold the tiles of part " + std::to_string(header.nPart) +
                  " of " + std::to_string(nParts));
    // emplace fails on a key that is already present, which means two fragments claim the same
    // part.
    if (!byPart.emplace(header.nPart, std::make_pair(strFragment, header)).second)
      return fail("fragment " + strFragment + " repeats part " + std::to_string(header.nPart));
  }
  // With the count agreed and no repeats, fewer entries than nParts means some parts have no
  // fragment.
  if (byPart.size() != nParts) return fail("the fragments of some parts are missing");

  return EncodeThroughCodestreamFile(driver, pSrs.get(), [&](const std::string& strCodestream) {
    CNCSError result;
    try {
      FilePtr pFile(std::fopen(strCodestream.c_str(), "wb"), &std::fclose);
      if (!pFile) throw std::runtime_error(std::strerror(errno));
      // The assembler is given the tile count of the whole image, and its main header comes from
      // the whole-image coder, just as in a single run.
      codestream::CCodestreamAssembler assembler(pFile.get(), coder.TileCount());
      assembler.WriteMainHeader(coder.MainHeader().data(), coder.MainHeader().size());
      std::vector<uint8_t> part;
      // Tile-parts are numbered by position across all fragments, which works because the
      // fragments come in part order and each holds its band's tiles in order.
      uint32_t nTile = 0;
      for (const auto& [nPart, entry] : byPart) {
        const auto& [strFragment, header] = entry;
        std::ifstream in(strFragment, std::ios::binary);
        // Seeks past the fragment's header text to its first tile-part.
        in.seekg(static_cast<std::streamoff>(header.nPayloadOffset));
        for (const uint32_t nLength : header.tilePartLengths) {
          // Cancel is asked before each tile-part. The break leaves only the inner loop, so the
          // check after it leaves the outer one too.
          if (callbacks.fnCancel()) {
            result = CNCSError(NCS_USER_CANCELLED);
            break;
          }
          part.resize(nLength);
          if (!in.read(reinterpret_cast<char*>(part.data()), nLength))
            throw std::runtime_error("fragment " + strFragment + " cannot be read: " + std::strerror(errno));
          assembler.AppendTilePart(nTile++, part.data(), part.size());
        }
        if (!result.Success()) break;
      }
      // After a cancel, Finish is skipped and the file is closed by FilePtr; the result stays
      // NCS_USER_CANCELLED.
      if (result.Success()) assembler.Finish();
      if (result.Success() && (std::fflush(pFile.get()) != 0 || std::fclose(pFile.release()) != 0))
        throw std::runtime_error(std::strerror(errno));
    } catch (const std::exception& error) {
      // Any exception, from the file, a fragment read or the assembler, becomes NCS_WRITE_FAILED
      // with its message.
      result = fail(error.what());
    }
    return result;
  });
}
