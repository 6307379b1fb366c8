#include "CliJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "CliFrontEnd.h"
#include "CliGeoref.h"
#include "ClassicNumbers.h"
#include "JobLimits.h"
#include "MosaicCompressor.h"

namespace fs = std::filesystem;

namespace {

std::string CellName(size_t nRow, size_t nColumn) {
  return "row " + std::to_string(nRow + 1) + ", column " + std::to_string(nColumn + 1);
}

// Why a tile file cannot be read, or "" when it can.
std::string TileProblem(const std::string& strPath) {
  struct stat info {};
  if (stat(strPath.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (access(strPath.c_str(), R_OK) != 0) return std::strerror(errno);
  return std::string();
}

// The output is written under this name beside the target and renamed at the
// end, so that a failed or cancelled run leaves nothing at the target (and an
// earlier file there untouched). The extension stays: it chooses the format.
fs::path PartialPathFor(const fs::path& target) {
  return target.parent_path() /
         (target.stem().string() + ".partial-" + std::to_string(getpid()) + target.extension().string());
}

// The partial file and any side files the codec wrote beside it
// ("<name>.aux.xml" and the like), each with the suffix after the name.
std::vector<std::pair<fs::path, std::string>> PartialFiles(const fs::path& partial) {
  std::vector<std::pair<fs::path, std::string>> files;
  const fs::path folder = partial.parent_path().empty() ? fs::path(".") : partial.parent_path();
  const std::string strName = partial.filename().string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string strEntry = entry.path().filename().string();
    if (strEntry == strName || strEntry.rfind(strName + ".", 0) == 0)
      files.emplace_back(entry.path(), strEntry.substr(strName.size()));
  }
  return files;
}

// A saved settings file is opened from anywhere, by the dialog too, so it
// holds full paths as the dialog's own files do; a path relative to this
// program's working folder would name another file there, or none.
std::string FullPath(const std::string& strPath) {
  std::error_code ec;
  if (strPath.empty()) return strPath;
  const fs::path full = fs::absolute(strPath, ec);
  return ec ? strPath : full.string();
}

void RemovePartialFiles(const fs::path& partial) {
  std::error_code ec;
  for (const auto& [path, strSuffix] : PartialFiles(partial)) fs::remove(path, ec);
}

}  // namespace

CCliJob::CCliJob(const CCliOptions& options, FILE* pOut, FILE* pErr)
    : m_options(options), m_pOut(pOut), m_pErr(pErr) {}

void CCliJob::Note(const std::string& strText) const {
  if (!m_options.m_bQuiet) std::fprintf(m_pErr, "compressor-cli: %s\n", strText.c_str());
}

int CCliJob::Fail(int nStatus, const std::string& strText) const {
  std::fprintf(m_pErr, "compressor-cli: %s\n", strText.c_str());
  return nStatus;
}

int CCliJob::Prepare() {
  const int nStatus = PrepareJob();
  // A Ctrl-C while the job was being read (a settings file on a slow share,
  // a long scan of the tiles) ends the program as a cancel, not as a run.
  if (CCancelSignals::Requested()) return Fail(EXIT_CANCELLED, "cancelled; nothing was written");
  return nStatus;
}

int CCliJob::PrepareJob() {
  m_lists.Fill();
  const int nStatus = m_options.m_strJobFile.empty() ? TakeTileList() : LoadJobFile();
  if (nStatus != EXIT_WRITTEN) return nStatus;
  if (m_options.m_bGeorefFromTiles) {
    CGeorefValues values{m_dOriginX, m_dOriginY, m_dExtentX, m_dExtentY};
    TakeGeorefFromTiles(m_tileGrid, m_lists, values, m_pErr, m_options.m_bQuiet);
    m_dOriginX = values.dOriginX;
    m_dOriginY = values.dOriginY;
    m_dExtentX = values.dExtentX;
    m_dExtentY = values.dExtentY;
  }
  if (const int nCommandLine = ApplyCommandLine(); nCommandLine != EXIT_WRITTEN) return nCommandLine;
  return CheckReady();
}

int CCliJob::LoadJobFile() {
  CLoadedSettings loaded;
  std::string strError;
  if (!CSettingsFile::Load(m_options.m_strJobFile, loaded, strError)) return Fail(EXIT_USAGE, strError);
  if (loaded.m_bFileShort)
    Note("settings file " + m_options.m_strJobFile + " ends inside its tile list; the missing cells stay empty");
  loaded.ApplyTilesTo(m_tileGrid);
  m_strOutputFile = loaded.m_strOutputFile;
  ApplySettingsLists(loaded);
  // "nan", "inf" and "1e999" read as numbers; none of them places a map.
  const struct {
    const std::string& strText;
    double dValue;
    int nLine;
    const char* szWhat;
  } numbers[] = {{loaded.m_strOriginX, loaded.OriginX(), 7, "origin X"},
                 {loaded.m_strOriginY, loaded.OriginY(), 8, "origin Y"},
                 {loaded.m_strExtentX, loaded.ExtentX(), 9, "extent X"},
                 {loaded.m_strExtentY, loaded.ExtentY(), 10, "extent Y"}};
  for (const auto& number : numbers)
    if (!std::isfinite(number.dValue))
      return Fail(EXIT_USAGE, "line " + std::to_string(number.nLine) + " of " + m_options.m_strJobFile + " gives " +
                                  number.szWhat + " \"" + number.strText + "\", which is not a finite number");
  m_dOriginX = loaded.OriginX();
  m_dOriginY = loaded.OriginY();
  m_dExtentX = loaded.ExtentX();
  m_dExtentY = loaded.ExtentY();
  m_nRatio = loaded.Ratio();
  m_strRatioSource = "line 11 of " + m_options.m_strJobFile + " (\"" + loaded.m_strRatio + "\")";
  for (size_t nRow = 0; nRow < m_tileGrid.RowCount(); ++nRow)
    for (size_t nColumn = 0; nColumn < m_tileGrid.ColumnCount(); ++nColumn) {
      const std::string& strPath = m_tileGrid[nRow][nColumn];
      if (strPath.empty()) continue;
      const std::string strProblem = TileProblem(strPath);
      if (!strProblem.empty())
        Note("tile " + strPath + " (" + CellName(nRow, nColumn) + ") cannot be read: " + strProblem);
    }
  return EXIT_WRITTEN;
}

void CCliJob::ApplySettingsLists(const CJobSettings& settings) {
  const struct {
    CGeorefList& list;
    const std::string& strText;
    const char* szWhat;
  } lines[] = {{m_lists.m_datum, settings.m_strDatum, "datum"},
               {m_lists.m_projection, settings.m_strProjection, "projection"},
               {m_lists.m_units, settings.m_strUnits, "units"},
               {m_lists.m_directionY, settings.m_strDirectionY, "Y direction"}};
  for (const auto& line : lines)
    if (line.list.SelectString(line.strText) < 0)
      Note(std::string("settings file's ") + line.szWhat + " \"" + line.strText + "\" is not in the list; using \"" +
           line.list.GetText() + "\"");
}

int CCliJob::TakeTileList() {
  const size_t nColumns = static_cast<size_t>(m_options.m_nColumns);
  const size_t nRows = (m_options.m_tiles.size() + nColumns - 1) / nColumns;
  m_tileGrid.Resize(nRows, nColumns);
  for (size_t nIndex = 0; nIndex < m_options.m_tiles.size(); ++nIndex) {
    const std::string& strPath = m_options.m_tiles[nIndex];
    const size_t nRow = nIndex / nColumns;
    const size_t nColumn = nIndex % nColumns;
    if (!strPath.empty()) {
      const std::string strProblem = TileProblem(strPath);
      if (!strProblem.empty())
        return Fail(EXIT_USAGE, "tile " + strPath + " (" + CellName(nRow, nColumn) + ") cannot be read: " + strProblem);
    }
    m_tileGrid[nRow][nColumn] = strPath;
  }
  return EXIT_WRITTEN;
}

int CCliJob::ApplyCommandLine() {
  const CCliOptions& o = m_options;
  const std::string strCatalogue = std::string(" (the catalogue in ") + CNCSJP2FileView::GetGDTPath() + ")";
  if (o.m_strProjection && m_lists.m_projection.SelectString(*o.m_strProjection) < 0)
    return Fail(EXIT_USAGE, "unknown projection \"" + *o.m_strProjection + "\": no entry of the " +
                                std::to_string(m_lists.m_projection.GetCount()) +
                                " projections begins with it" + strCatalogue);
  if (o.m_strDatum && m_lists.m_datum.SelectString(*o.m_strDatum) < 0)
    return Fail(EXIT_USAGE, "unknown datum \"" + *o.m_strDatum + "\": no entry of the " +
                                std::to_string(m_lists.m_datum.GetCount()) + " datums begins with it" + strCatalogue);
  if (o.m_nUnits && m_lists.m_units.SelectData(*o.m_nUnits) < 0)
    return Fail(EXIT_USAGE, "the units list has no entry for --units");
  if (o.m_nDirectionY && m_lists.m_directionY.SelectData(*o.m_nDirectionY) < 0)
    return Fail(EXIT_USAGE, "the Y-direction list has no entry for --y-direction");
  if (o.m_dOriginX) m_dOriginX = *o.m_dOriginX;
  if (o.m_dOriginY) m_dOriginY = *o.m_dOriginY;
  if (o.m_dExtentX) m_dExtentX = *o.m_dExtentX;
  if (o.m_dExtentY) m_dExtentY = *o.m_dExtentY;
  if (o.m_nRatio) {
    m_nRatio = *o.m_nRatio;
    m_strRatioSource = "--ratio";
  }
  if (o.m_strOutput) m_strOutputFile = *o.m_strOutput;
  return EXIT_WRITTEN;
}

int CCliJob::CheckReady() {
  if (m_nRatio < job_limits::kMinRatio || m_nRatio > job_limits::kMaxRatio)
    return Fail(EXIT_USAGE, "the compression ratio " + std::to_string(m_nRatio) + " from " + m_strRatioSource +
                                " is outside " + std::to_string(job_limits::kMinRatio) + ".." +
                                std::to_string(job_limits::kMaxRatio) + "; give --ratio N");
  const bool bCompresses = !m_options.m_bDryRun;
  if (bCompresses && m_strOutputFile.empty())
    return Fail(EXIT_USAGE, "no output file: the settings file names none; give -o PATH");
  std::error_code ec;
  if (bCompresses && fs::is_directory(m_strOutputFile, ec))
    return Fail(EXIT_USAGE, "the output " + m_strOutputFile + " is a folder; give a file name with -o");
  if (bCompresses) return CheckOutputIsNoInput();
  return EXIT_WRITTEN;
}

int CCliJob::CheckOutputIsNoInput() const {
  // The finished output is renamed over the target, which would replace a
  // tile or the settings file with the mosaic.
  struct stat output {};
  if (stat(m_strOutputFile.c_str(), &output) != 0) return EXIT_WRITTEN;
  const auto isOutput = [&output](const std::string& strPath) {
    struct stat input {};
    return !strPath.empty() && stat(strPath.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
           input.st_ino == output.st_ino;
  };
  if (isOutput(m_options.m_strJobFile))
    return Fail(EXIT_USAGE, "the output " + m_strOutputFile + " is the settings file itself; give another -o");
  for (size_t nRow = 0; nRow < m_tileGrid.RowCount(); ++nRow)
    for (size_t nColumn = 0; nColumn < m_tileGrid.ColumnCount(); ++nColumn)
      if (isOutput(m_tileGrid[nRow][nColumn]))
        return Fail(EXIT_USAGE, "the output " + m_strOutputFile + " is the tile at " + CellName(nRow, nColumn) +
                                    "; give another -o");
  return EXIT_WRITTEN;
}

CJobSettings CCliJob::CurrentSettings() const {
  CJobSettings settings;
  settings.m_strOutputFile = FullPath(m_strOutputFile);
  settings.m_strDatum = m_lists.m_datum.GetText();
  settings.m_strProjection = m_lists.m_projection.GetText();
  settings.m_strUnits = m_lists.m_units.GetText();
  settings.m_strDirectionY = m_lists.m_directionY.GetText();
  settings.m_strOriginX = classic::FormatDouble(m_dOriginX);
  settings.m_strOriginY = classic::FormatDouble(m_dOriginY);
  settings.m_strExtentX = classic::FormatDouble(m_dExtentX);
  settings.m_strExtentY = classic::FormatDouble(m_dExtentY);
  settings.m_strRatio = std::to_string(m_nRatio);
  settings.m_tileGrid = m_tileGrid;
  for (CTileRow& row : settings.m_tileGrid)
    for (std::string& strPath : row) strPath = FullPath(strPath);
  return settings;
}

int CCliJob::SaveSettings() const {
  std::string strError;
  if (!CSettingsFile::Save(*m_options.m_strSaveSettings, CurrentSettings(), strError))
    return Fail(EXIT_RUN_FAILED, strError);
  Note("settings saved to " + *m_options.m_strSaveSettings);
  return EXIT_WRITTEN;
}

void CCliJob::PrintJob() const {
  size_t nTiles = 0;
  for (const CTileRow& row : m_tileGrid)
    for (const std::string& strPath : row) nTiles += strPath.empty() ? 0 : 1;
  const auto item = [](const CGeorefList& list) {
    return list.GetText() + " (" + std::to_string(list.GetSelectedData()) + ")";
  };
  std::fprintf(m_pOut,
               "output: %s\ngrid: %zu rows x %zu columns, %zu tiles, %zu empty cells\nprojection: %s\ndatum: %s\n"
               "units: %s\ny-direction: %s\norigin: %s %s\nextent: %s %s\nratio: %ld\n",
               m_strOutputFile.c_str(), m_tileGrid.RowCount(), m_tileGrid.ColumnCount(), nTiles,
               m_tileGrid.RowCount() * m_tileGrid.ColumnCount() - nTiles, m_lists.m_projection.GetText().c_str(),
               m_lists.m_datum.GetText().c_str(), item(m_lists.m_units).c_str(), item(m_lists.m_directionY).c_str(),
               classic::FormatDouble(m_dOriginX).c_str(), classic::FormatDouble(m_dOriginY).c_str(),
               classic::FormatDouble(m_dExtentX).c_str(), classic::FormatDouble(m_dExtentY).c_str(), m_nRatio);
}

int CCliJob::Execute() {
  if (m_options.m_strSaveSettings)
    if (const int nStatus = SaveSettings(); nStatus != EXIT_WRITTEN) return nStatus;
  if (m_options.m_bDryRun) {
    PrintJob();
    return EXIT_WRITTEN;
  }
  return Compress();
}

int CCliJob::Compress() {
  if (CCancelSignals::Requested()) return Fail(EXIT_CANCELLED, "cancelled; nothing was written");
  const fs::path target(m_strOutputFile);
  const fs::path partial = PartialPathFor(target);
  // The job references these texts until Compress returns.
  const std::string strDatum = m_lists.m_datum.GetText();
  const std::string strProjection = m_lists.m_projection.GetText();
  const double dSignedExtentY = static_cast<double>(m_lists.m_directionY.GetSelectedData()) * m_dExtentY;

  CCliFrontEnd frontEnd(m_options.m_bQuiet ? ProgressStyle::None : m_options.m_progress, m_pErr);
  frontEnd.ShowPathAs(partial.string(), m_strOutputFile);
  CMosaicCompressor compressor;
  compressor.SetFrontEnd(&frontEnd);
  compressor.SetOwner(&frontEnd);
  compressor.SetTileGrid(&m_tileGrid);
  compressor.SetOutputFile(partial.string().c_str());
  compressor.SetParameters(strDatum.c_str(), strProjection.c_str(),
                           static_cast<int32_t>(m_lists.m_units.GetSelectedData()), m_dOriginX, m_dOriginY,
                           m_dExtentX, dSignedExtentY, static_cast<uint32_t>(m_nRatio));
  compressor.Compress();

  const CompressionOutcome outcome = compressor.GetOutcome();
  if (outcome != CompressionOutcome::Written) {
    RemovePartialFiles(partial);
    switch (outcome) {
      case CompressionOutcome::Cancelled:
        return Fail(EXIT_CANCELLED, "cancelled; nothing was written to " + m_strOutputFile);
      case CompressionOutcome::NoUsableTile:
        return Fail(EXIT_NO_READABLE_TILE,
                    "no tile of the " + std::to_string(m_tileGrid.RowCount()) + " x " +
                        std::to_string(m_tileGrid.ColumnCount()) + " grid could be read; nothing was written");
      default:
        // The job has shown its own message already.
        if (frontEnd.Messages().empty()) Fail(EXIT_RUN_FAILED, "compression failed; nothing was written");
        return EXIT_RUN_FAILED;
    }
  }
  // Side files first: the target appears only when everything is in place.
  auto finished = PartialFiles(partial);
  std::stable_partition(finished.begin(), finished.end(), [](const auto& file) { return !file.second.empty(); });
  std::error_code ec;
  for (const auto& [path, strSuffix] : finished) {
    fs::rename(path, fs::path(target.string() + strSuffix), ec);
    if (ec) {
      RemovePartialFiles(partial);
      return Fail(EXIT_RUN_FAILED, "cannot move the finished file to " + target.string() + strSuffix + ": " +
                                       ec.message());
    }
  }
  const NCSFileViewFileInfoEx& info = compressor.GetInfo();
  Note("wrote " + m_strOutputFile + " (" + std::to_string(info.nSizeX) + " x " + std::to_string(info.nSizeY) +
       " pixels)");
  return EXIT_WRITTEN;
}
