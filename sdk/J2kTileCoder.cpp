/*
 * Codes each tile of an image alone with OpenJPEG into a memory buffer, then cuts its one
 * tile-part out so tiles can be joined into one codestream. The constructor fixes the tile grid
 * and levels, codes a blank first tile only to take its main header, and rewrites that header's
 * SIZ fields to the whole image's extent and tile size. EncodeTile gathers a tile's lines into
 * band planes, EncodeTilePlanes codes them through EncodeAlone and keeps the bytes from SOT to the
 * tile-part's end with the real tile number. Each layer's rate comes from the header figures the
 * constructor stores.
 */
#include "J2kTileCoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "CodestreamAssembly.h"
#include "CodestreamLayout.h"

namespace {

using namespace codestream;

// OpenJPEG's own floor for a tile's budget in bytes.
constexpr double kLeastTileBudget = 30.0;

// Only these five exact upper-case names are accepted; any other spelling throws.
OPJ_PROG_ORDER ProgressionOrder(const char* szName) {
  const std::string strName = szName;
  if (strName == "LRCP") return OPJ_LRCP;
  if (strName == "RLCP") return OPJ_RLCP;
  if (strName == "RPCL") return OPJ_RPCL;
  if (strName == "PCRL") return OPJ_PCRL;
  if (strName == "CPRL") return OPJ_CPRL;
  throw std::runtime_error("unknown progression order " + strName);
}

// The codestream of one tile, in memory; OpenJPEG seeks back to fill in
// lengths.
struct CMemoryStream {
  std::vector<uint8_t> bytes;
  size_t nPos = 0;

  // A write past the end grows the buffer, while a write after a seek back overwrites in place,
  // which is how OpenJPEG fills in lengths it wrote earlier as placeholders.
  static OPJ_SIZE_T Write(void* pBuffer, OPJ_SIZE_T nBytes, void* pUser) {
    auto* pStream = static_cast<CMemoryStream*>(pUser);
    if (pStream->nPos + nBytes > pStream->bytes.size()) pStream->bytes.resize(pStream->nPos + nBytes);
    std::memcpy(pStream->bytes.data() + pStream->nPos, pBuffer, nBytes);
    pStream->nPos += nBytes;
    return nBytes;
  }
  // Skipping back before the start fails with -1; skipping forward past the end zero-fills the gap
  // through resize.
  static OPJ_OFF_T Skip(OPJ_OFF_T nBytes, void* pUser) {
    auto* pStream = static_cast<CMemoryStream*>(pUser);
    if (nBytes < 0 && static_cast<size_t>(-nBytes) > pStream->nPos) return -1;
    pStream->nPos = static_cast<size_t>(static_cast<OPJ_OFF_T>(pStream->nPos) + nBytes);
    if (pStream->nPos > pStream->bytes.size()) pStream->bytes.resize(pStream->nPos);
    return nBytes;
  }
  // Negative positions are refused; a seek past the end extends the buffer with zeros so later
  // writes land at the right offset.
  static OPJ_BOOL Seek(OPJ_OFF_T nAt, void* pUser) {
    auto* pStream = static_cast<CMemoryStream*>(pUser);
    if (nAt < 0) return OPJ_FALSE;
    pStream->nPos = static_cast<size_t>(nAt);
    if (pStream->nPos > pStream->bytes.size()) pStream->bytes.resize(pStream->nPos);
    return OPJ_TRUE;
  }
};

// Only the first error is kept, with trailing newlines and spaces trimmed, so the thrown message
// gives the first reason OpenJPEG reported.
void KeepError(const char* szMessage, void* pUser) {
  auto* pError = static_cast<std::string*>(pUser);
  if (pError->empty()) {
    *pError = szMessage;
    while (!pError->empty() && (pError->back() == '\n' || pError->back() == ' ')) pError->pop_back();
  }
}

// Deleters let unique_ptr free the codec, stream and image on every return and throw path.
struct CodecDeleter {
  void operator()(opj_codec_t* p) const { opj_destroy_codec(p); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* p) const { opj_stream_destroy(p); }
};
struct ImageDeleter {
  void operator()(opj_image_t* p) const { opj_image_destroy(p); }
};

}  // namespace

CJ2kTileCoder::CJ2kTileCoder(const CJ2kImage& image) : m_image(image) {
  if (image.nWidth == 0 || image.nHeight == 0 || image.nBands == 0)
    throw std::runtime_error("the image is empty");
  if (image.nRatio == 0) throw std::runtime_error("the compression ratio is 0");
  // Counts round up so a partial tile covers the edge: 5000 pixels with a 1024 side give 5 tiles,
  // the last 904 wide.
  m_nTileSide = TileSideFor(image.nWidth, image.nHeight);
  m_nTilesAcross = (image.nWidth + m_nTileSide - 1) / m_nTileSide;
  m_nTilesDown = (image.nHeight + m_nTileSide - 1) / m_nTileSide;
  // A tile-part header holds its tile index in 16 bits, which PutBe16 writes later, so larger
  // grids cannot be numbered.
  if (uint64_t{m_nTilesAcross} * m_nTilesDown > 0xFFFF)
    throw std::runtime_error("the image needs more than 65535 tiles of " + std::to_string(m_nTileSide) + " pixels");
  m_nLevels = DecompositionLevelsFor(image.nWidth, image.nHeight, std::min(image.nWidth, m_nTileSide),
                                     std::min(image.nHeight, m_nTileSide));

  // The main header does not depend on the pixels: the one OpenJPEG writes
  // for a blank first tile, with the whole image's size.
  std::vector<uint8_t> blank(static_cast<size_t>(TileRect(0).Width()) * TileRect(0).Height() * image.nBands, 0);
  // The blank tile is coded while both header figures are still zero; only its header bytes are
  // kept.
  const std::vector<uint8_t> alone = EncodeAlone(0, blank);
  const std::vector<MarkerSegment> header = MainHeaderSegments(alone);
  // The main header runs from SOC through the end of its last marker segment, just before the
  // first SOT.
  m_mainHeader.assign(alone.begin(), alone.begin() + static_cast<ptrdiff_t>(header.back().nOffset + header.back().nLength));
  auto siz = std::find_if(header.begin(), header.end(), [](const MarkerSegment& s) { return s.nMarker == kSIZ; });
  if (siz == header.end() || siz->nLength < 38) throw std::runtime_error("OpenJPEG wrote no image size");
  // SIZ holds eight 32-bit fields from byte 6: image extent, image origin, tile size, tile origin;
  // the blank tile's own offset and extent are replaced by the whole image at origin 0.
  uint8_t* pSiz = &m_mainHeader[siz->nOffset];
  const uint32_t anSiz[] = {image.nWidth, image.nHeight, 0, 0, std::min(image.nWidth, m_nTileSide),
                            std::min(image.nHeight, m_nTileSide), 0, 0};
  for (size_t n = 0; n < std::size(anSiz); ++n) PutBe32(pSiz + 6 + 4 * n, anSiz[n]);

  m_dAloneHeaderBytes = static_cast<double>(m_mainHeader.size());
  // Each tile's share of the main header plus the TLM index: with 12 tiles, a 200-byte header and
  // 80 TLM bytes, each tile carries about 23.3 bytes.
  m_dHeaderShare = static_cast<double>(m_mainHeader.size() + TlmBytes(TileCount())) / TileCount();
}

CJ2kTileRect CJ2kTileCoder::TileRect(uint32_t nTile) const {
  const uint32_t nTileWidth = std::min(m_image.nWidth, m_nTileSide);
  const uint32_t nTileHeight = std::min(m_image.nHeight, m_nTileSide);
  // Tiles run row by row: with 5 across, tile 7 is column 2, row 1, so nX0 is 2048 for a 1024
  // side; the end is clamped at the image edge.
  const uint32_t nX0 = nTile % m_nTilesAcross * nTileWidth, nY0 = nTile / m_nTilesAcross * nTileHeight;
  return {nX0, nY0, std::min(m_image.nWidth, nX0 + nTileWidth), std::min(m_image.nHeight, nY0 + nTileHeight)};
}

// The line source is called once per band per row of the tile, filling plane after plane.
std::vector<uint8_t> CJ2kTileCoder::EncodeTile(uint32_t nTile, const TileLineSource& fnLine) const {
  if (nTile >= TileCount())
    throw std::runtime_error("tile " + std::to_string(nTile) + " is outside the image's " +
                             std::to_string(TileCount()) + " tiles");
  const CJ2kTileRect rect = TileRect(nTile);
  const size_t nPlane = static_cast<size_t>(rect.Width()) * rect.Height();
  std::vector<uint8_t> planes(nPlane * m_image.nBands);
  for (uint32_t b = 0; b < m_image.nBands; ++b)
    for (uint32_t y = rect.nY0; y < rect.nY1; ++y)
      fnLine(y, b, planes.data() + b * nPlane + static_cast<size_t>(y - rect.nY0) * rect.Width());
  return EncodeTilePlanes(nTile, planes);
}

std::vector<uint8_t> CJ2kTileCoder::EncodeTilePlanes(uint32_t nTile, std::vector<uint8_t>& planes) const {
  if (nTile >= TileCount() ||
      planes.size() != static_cast<size_t>(TileRect(nTile).Width()) * TileRect(nTile).Height() * m_image.nBands)
    throw std::runtime_error("tile " + std::to_string(nTile) + " is outside the image or its pixels do not fit it");
  std::vector<uint8_t> alone = EncodeAlone(nTile, planes);
  // The pixels are freed before the tile-part is copied out, so both buffers are never held at
  // once.
  planes = std::vector<uint8_t>();

  const std::vector<MarkerSegment> header = MainHeaderSegments(alone);
  const size_t nSot = header.back().nOffset + header.back().nLength;
  const uint32_t nLength = Be32(&alone[nSot + 6]);
  // Psot, the tile-part length at SOT+6, must end exactly at EOC; any other layout means the tile
  // was not written as one tile-part, and a zero or short length is refused.
  if (nLength < kSotBytes + 2 || nSot + nLength + 2 > alone.size() || Be16(&alone[nSot + nLength]) != kEOC)
    throw std::runtime_error("OpenJPEG wrote tile " + std::to_string(nTile) + " as more than one tile-part");
  // OpenJPEG numbered this lone tile 0; Isot at SOT+4 gets its place in the whole image.
  PutBe16(&alone[nSot + 4], nTile);
  return std::vector<uint8_t>(alone.begin() + static_cast<ptrdiff_t>(nSot),
                              alone.begin() + static_cast<ptrdiff_t>(nSot + nLength));
}

// Image origin and tile-grid origin both sit at the tile's corner, so the image holds exactly one
// tile at its true grid position.
std::vector<uint8_t> CJ2kTileCoder::EncodeAlone(uint32_t nTile, std::vector<uint8_t>& planes) const {
  const CJ2kTileRect rect = TileRect(nTile);
  const uint32_t nBands = m_image.nBands;
  std::vector<opj_image_cmptparm_t> components(nBands);
  for (opj_image_cmptparm_t& component : components) {
    component = {};
    component.dx = component.dy = 1;
    component.w = rect.Width();
    component.h = rect.Height();
    component.x0 = rect.nX0;
    component.y0 = rect.nY0;
    component.prec = 8;
    component.sgnd = 0;
  }
  // The image is created without pixel buffers; the tile's extent is then set on it explicitly.
  std::unique_ptr<opj_image_t, ImageDeleter> pImage(
      opj_image_tile_create(nBands, components.data(), nBands == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!pImage) throw std::runtime_error("out of memory for tile " + std::to_string(nTile));
  pImage->x0 = rect.nX0;
  pImage->y0 = rect.nY0;
  pImage->x1 = rect.nX1;
  pImage->y1 = rect.nY1;

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tile_size_on = OPJ_TRUE;
  parameters.cp_tx0 = static_cast<int>(rect.nX0);
  parameters.cp_ty0 = static_cast<int>(rect.nY0);
  parameters.cp_tdx = static_cast<int>(std::min(m_image.nWidth, m_nTileSide));
  parameters.cp_tdy = static_cast<int>(std::min(m_image.nHeight, m_nTileSide));
  parameters.numresolution = m_nLevels + 1;
  parameters.prog_order = ProgressionOrder(kProgression);
  parameters.csty |= 0x01;  // precincts given
  parameters.res_spec = static_cast<int>(std::size(kPrecinctSides));
  for (int n = 0; n < parameters.res_spec; ++n)
    parameters.prcw_init[n] = parameters.prch_init[n] = static_cast<int>(kPrecinctSides[n]);
  // Mode bit 0 turns on selective arithmetic-coding bypass in each code-block.
  if (kCodeBlockBypass) parameters.mode |= 0x01;
  // Ratio 1 uses the reversible path; any larger ratio the irreversible one.
  parameters.irreversible = m_image.nRatio > 1 ? 1 : 0;
  parameters.tcp_mct = nBands == 3 ? 1 : 0;
  // Layers from the most compressed, each half the bytes of the next, the
  // last at the target ratio. OpenJPEG takes the share of the main header
  // it writes off a tile's budget: the tile's rate is set so that its
  // budget is what the tile gets within the whole image.
  parameters.cp_disto_alloc = 1;
  parameters.tcp_numlayers = kQualityLayers;
  const double dRawBytes = static_cast<double>(nBands) * rect.Width() * rect.Height();
  for (int nLayer = 0; nLayer < kQualityLayers; ++nLayer) {
    const double dRatio = static_cast<double>(m_image.nRatio) * (1 << (kQualityLayers - 1 - nLayer));
    // Only with ratio 1 does the last layer fall here; rate 0 leaves that layer unlimited, while
    // earlier layers stay at 2:1, 4:1 and so on.
    if (dRatio <= 1.0) {
      parameters.tcp_rates[nLayer] = 0.0f;  // lossless
      continue;
    }
    // Example for a 1024 by 1024 three-band tile at 10:1: raw 3145728 gives 314572.8, less a 23.3
    // share leaves 314549.5, floored at 30 bytes.
    const double dBudget = std::max(dRawBytes / dRatio - m_dHeaderShare, kLeastTileBudget);
    // OpenJPEG counts its own main header inside the rate, so adding it back gives 3145728 /
    // (314549.5 + 200) ≈ 9.994, leaving the tile data exactly its budget.
    parameters.tcp_rates[nLayer] = static_cast<float>(dRawBytes / (dBudget + m_dAloneHeaderBytes));
  }

  std::string strError;
  std::unique_ptr<opj_codec_t, CodecDeleter> pCodec(opj_create_compress(OPJ_CODEC_J2K));
  if (!pCodec) throw std::runtime_error("OpenJPEG has no JPEG 2000 encoder");
  opj_set_error_handler(pCodec.get(), KeepError, &strError);
  const char* const apszExtra[] = {kWritePlt ? "PLT=YES" : "PLT=NO", nullptr};
  // No thread pool: with one pool thread OpenJPEG hands every code-block to
  // it and waits, a thread switch per block and a thread per tile; with
  // none it codes the blocks on the worker that called it.
  CMemoryStream out;
  // An output stream with a 64 KiB buffer; its callbacks are set only once setup succeeds.
  std::unique_ptr<opj_stream_t, StreamDeleter> pStream(opj_stream_create(1 << 16, OPJ_FALSE));
  // The chain stops at the first failure, and the error handler's message then explains it.
  bool bOk = pStream && opj_setup_encoder(pCodec.get(), &parameters, pImage.get()) &&
             opj_encoder_set_extra_options(pCodec.get(), apszExtra) && opj_codec_set_threads(pCodec.get(), 0);
  if (bOk) {
    opj_stream_set_user_data(pStream.get(), &out, nullptr);
    opj_stream_set_write_function(pStream.get(), CMemoryStream::Write);
    opj_stream_set_skip_function(pStream.get(), CMemoryStream::Skip);
    opj_stream_set_seek_function(pStream.get(), CMemoryStream::Seek);
    // Tile 0 is the image's only tile; ending the compress seeks back to fill in lengths before
    // the bytes are returned.
    bOk = opj_start_compress(pCodec.get(), pImage.get(), pStream.get()) &&
          opj_write_tile(pCodec.get(), 0, planes.data(), static_cast<OPJ_UINT32>(planes.size()), pStream.get()) &&
          opj_end_compress(pCodec.get(), pStream.get());
  }
  if (!bOk)
    throw std::runtime_error("OpenJPEG cannot code tile " + std::to_string(nTile) +
                             (strError.empty() ? std::string() : ": " + strError));
  return std::move(out.bytes);
}
