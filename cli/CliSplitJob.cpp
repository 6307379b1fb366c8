// A job split across processes or machines: --parts N --part K encodes one
// band of the codestream into a fragment, --join puts the fragments of all
// parts together into the file one run writes.
#include <filesystem>
#include <map>

#include "CliJob.h"
#include "Fragment.h"
#include "MosaicCompressor.h"
#include "OutputPaths.h"

namespace fs = std::filesystem;

namespace {

// Gives an absolute, lexically normalised path, so a tile named relatively or through "." yields
// the same text as its full path. When fs::absolute reports an error, or the path is empty (an
// empty cell), the text is returned as given.
std::string FullPathOf(const std::string& strPath) {
  std::error_code ec;
  const fs::path full = fs::absolute(strPath, ec);
  return ec || strPath.empty() ? strPath : full.lexically_normal().string();
}

}  // namespace

// Codec() counts whatever chose the codec, so a ".jph" output name is refused as well as --codec
// htj2k. No fragment may be the output itself, which IsSameFile checks against each fragment
// given.
int CCliJob::CheckSplitReady() {
  const char* szForm = m_options.m_bJoin ? "--join" : "--parts";
  if (Codec() == OutputCodec::Htj2k)
    return Fail(EXIT_USAGE, std::string(szForm) +
                                " writes JPEG 2000 only: HTJ2K chooses its quantisation on the mosaic's first row "
                                "of tiles, which a part does not read; give --codec jpeg2000 and a .jp2 output");
  for (const std::string& strFragment : m_options.m_fragments)
    if (IsSameFile(strFragment, m_strOutputFile))
      return Fail(EXIT_USAGE, "the output " + m_strOutputFile + " is the fragment " + strFragment +
                                  " itself; give another -o");
  return EXIT_WRITTEN;
}

std::string CCliJob::JobText() const {
  // The output's name is left out: the parts write fragments, the join the
  // file itself. The program's version is in: another build may code the
  // same tiles into other bytes.
  const CJobSettings settings = CurrentSettings();
  std::string strText = std::string("compressor-cli ") + MC_VERSION + "\ndatum=" + settings.m_strDatum +
                        "\nprojection=" + settings.m_strProjection + "\nunits=" + settings.m_strUnits +
                        "\ny-direction=" + settings.m_strDirectionY + "\norigin=" + settings.m_strOriginX + ' ' +
                        settings.m_strOriginY + "\nextent=" + settings.m_strExtentX + ' ' + settings.m_strExtentY +
                        "\nratio=" + settings.m_strRatio + "\ngrid=" + std::to_string(m_tileGrid.RowCount()) + 'x' +
                        std::to_string(m_tileGrid.ColumnCount());
  // Tiles are added row by row in grid order, so the same tiles in another arrangement give a
  // different text, and so a different fingerprint.
  for (const CTileRow& row : m_tileGrid)
    for (const std::string& strPath : row) strText += "\ntile=" + FullPathOf(strPath);
  return strText;
}

// Builds a throwaway compressor for the job and asks it only for the geometry. A false result
// whose error is still a success means that no tile could be read. The fingerprint is made from
// that geometry, the codec and JobText, so the parts and the join agree on it when they read the
// same job with the same settings.
int CCliJob::SplitGeometry(std::string& strFingerprint, NCSFileViewFileInfoEx& info) {
  const std::string strDatum = m_lists.m_datum.GetText();
  const std::string strProjection = m_lists.m_projection.GetText();
  CMosaicCompressor preview;
  SetJob(preview, strDatum, strProjection);
  CNCSError error;
  if (!preview.PreviewGeometry(error)) {
    if (!error.Success()) return Fail(EXIT_RUN_FAILED, error.GetErrorMessage());
    return Fail(EXIT_NO_READABLE_TILE, "no tile of the " + std::to_string(m_tileGrid.RowCount()) + " x " +
                                           std::to_string(m_tileGrid.ColumnCount()) +
                                           " grid could be read; nothing was written");
  }
  info = preview.GetInfo();
  strFingerprint = fragment::JobFingerprint(info, Codec(), JobText());
  info.szDatum = nullptr;  // the texts die with this call
  info.szProjection = nullptr;
  info.pBands = nullptr;
  return EXIT_WRITTEN;
}

int CCliJob::CheckPart() {
  std::string strFingerprint;
  NCSFileViewFileInfoEx info{};
  if (const int nStatus = SplitGeometry(strFingerprint, info); nStatus != EXIT_WRITTEN) return nStatus;
  const uint32_t nParts = static_cast<uint32_t>(*m_options.m_nParts);
  // A part count above the codestream's tile rows is refused before any tile is read.
  const uint32_t nTileRows = fragment::TileRowsOf(info.nSizeX, info.nSizeY);
  if (nParts > nTileRows)
    return Fail(EXIT_USAGE, "--parts " + std::to_string(nParts) + " is more than the " + std::to_string(nTileRows) +
                                " rows of codestream tiles of this " + std::to_string(info.nSizeX) + " x " +
                                std::to_string(info.nSizeY) + " mosaic; give --parts " + std::to_string(nTileRows) +
                                " or fewer");
  // The tiles this part reads are checked before its first line, as a
  // whole run checks them all.
  const auto [nFirstLine, nEndLine] =
      fragment::PartLines(info.nSizeX, info.nSizeY, nParts, static_cast<uint32_t>(*m_options.m_nPart));
  // Grid rows split the output height evenly. For example, with nSizeY 4000 and 4 grid rows the
  // height is 1000, and part lines [1500, 2500) check grid rows 1500 / 1000 = 1 up to 2499 / 1000
  // + 1 = 3, so rows 1 and 2.
  const uint32_t nGridRowHeight = info.nSizeY / static_cast<uint32_t>(m_tileGrid.RowCount());
  return CheckTiles(nFirstLine / nGridRowHeight, (nEndLine - 1) / nGridRowHeight + 1);
}

// Every fragment's header must carry this job's fingerprint. All fragments must give the part
// count of the first one, and none may repeat a part. Afterwards each part from 0 to N-1 must be
// present: with N = 4 and fragments for parts 0 and 2, the message is "parts 1, 3 of 4 are
// missing".
int CCliJob::CheckFragments() {
  std::string strFingerprint;
  NCSFileViewFileInfoEx info{};
  if (const int nStatus = SplitGeometry(strFingerprint, info); nStatus != EXIT_WRITTEN) return nStatus;
  std::map<uint32_t, std::string> byPart;
  uint32_t nParts = 0;
  std::string strFirst;
  for (const std::string& strFragment : m_options.m_fragments) {
    fragment::CHeader header;
    if (const std::string strProblem = fragment::ReadHeader(strFragment, header); !strProblem.empty())
      return Fail(EXIT_USAGE, "fragment " + strFragment + " " + strProblem);
    if (header.strJob != strFingerprint)
      return Fail(EXIT_USAGE, "fragment " + strFragment + " belongs to another job or to other settings than " +
                                  m_options.m_strJobFile + " (its fingerprint differs); make it again with this job");
    if (strFirst.empty()) {
      strFirst = strFragment;
      nParts = header.nParts;
    } else if (header.nParts != nParts) {
      return Fail(EXIT_USAGE, "fragment " + strFragment + " is part " + std::to_string(header.nPart) + " of " +
                                  std::to_string(header.nParts) + ", but " + strFirst + " is one of " +
                                  std::to_string(nParts) + " parts");
    }
    // On a repeat, emplace returns the existing entry, so the message names the fragment that
    // already holds the part.
    const auto [it, bNew] = byPart.emplace(header.nPart, strFragment);
    if (!bNew)
      return Fail(EXIT_USAGE, "fragment " + strFragment + " repeats part " + std::to_string(header.nPart) + " of " +
                                  std::to_string(nParts) + ", which " + it->second + " holds already");
  }
  std::string strMissing;
  size_t nMissing = 0;
  for (uint32_t k = 0; k < nParts; ++k)
    if (!byPart.count(k)) {
      strMissing += (strMissing.empty() ? "" : ", ") + std::to_string(k);
      ++nMissing;
    }
  // The wording follows the count: one missing part reads "part 1 ... is missing ... holds it".
  if (nMissing > 0)
    return Fail(EXIT_USAGE, std::string(nMissing == 1 ? "part " : "parts ") + strMissing + " of " +
                                std::to_string(nParts) + (nMissing == 1 ? " is" : " are") +
                                " missing: no fragment given holds " + (nMissing == 1 ? "it" : "them"));
  return EXIT_WRITTEN;
}

void CCliJob::ReportPart(double dSeconds) {
  char szSeconds[32];
  // The elapsed time is printed with one decimal, e.g. 12.345 becomes "12.3".
  std::snprintf(szSeconds, sizeof szSeconds, "%.1f", dSeconds);
  std::error_code ec;
  const uintmax_t nBytes = fs::file_size(m_strOutputFile, ec);
  Note("wrote part " + std::to_string(*m_options.m_nPart) + " of " + std::to_string(*m_options.m_nParts) + " to " +
       m_strOutputFile + ": " + std::to_string(nBytes) + " bytes in " + szSeconds + " s");
}
