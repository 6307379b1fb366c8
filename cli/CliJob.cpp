#include "CliJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <Magick++.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include "CliFrontEnd.h"
#include "CliGeoref.h"
#include "ClassicNumbers.h"
#include "GeorefFromTiles.h"
#include "JobLimits.h"
#include "Fragment.h"
#include "GdtCatalogue.h"
#include "MosaicCompressor.h"
#include "NCSFile.h"
#include "RasterFile.h"
#include "OutputPaths.h"

namespace fs = std::filesystem;

namespace {

// No path the system can open is longer.
constexpr size_t kMaxPathBytes = PATH_MAX;

// The codec as --codec names it.
const char* CodecName(OutputCodec eCodec) { return eCodec == OutputCodec::Htj2k ? "htj2k" : "jpeg2000"; }

std::string CellName(size_t nRow, size_t nColumn) {
  return "row " + std::to_string(nRow + 1) + ", column " + std::to_string(nColumn + 1);
}

// Why a tile file cannot be read, or "" when it can.
std::string TileProblem(const std::string& strPath) {
  struct stat info {};
  if (stat(strPath.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (access(strPath.c_str(), R_OK) != 0) return std::strerror(errno);
  return std::string();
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

// Why a tile's content cannot be read, or "" when its format is recognised:
// only the header is read, the pixels wait until the tile's row is reached.
std::string ContentProblem(const std::string& strPath) {
  if (IsEcwOrJp2Name(strPath.c_str())) {
    CNCSFile file;
    const CNCSError error = file.Open(strPath.c_str(), false, false);
    if (!error.Success()) return error.GetErrorMessage();
    const NCSFileViewFileInfoEx* pInfo = file.GetFileInfo();
    if (pInfo == nullptr || pInfo->nSizeX == 0 || pInfo->nSizeY == 0) return "the file has no pixels";
    return std::string();
  }
  Magick::Image image;
  std::string strReason;
  if (!ReadRasterTile(strPath, RasterRead::HeaderOnly, image, strReason)) return strReason;
  return std::string();
}

// Shortest form that reads back as the same double, for what is printed.
std::string Number(double dValue) { return classic::FormatShortest(dValue); }

std::string JsonString(const std::string& strText) {
  std::string strJson = "\"";
  for (const char c : strText) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      strJson += '\\';
      strJson += c;
    } else if (c == '\n') {
      strJson += "\\n";
    } else if (u < 0x20) {
      char szEscape[8];
      std::snprintf(szEscape, sizeof szEscape, "\\u%04x", u);
      strJson += szEscape;
    } else {
      strJson += c;
    }
  }
  return strJson + "\"";
}

// "12.3 MB" and the like, in powers of 1000 as file managers show them.
std::string ByteSize(uintmax_t nBytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
  double dValue = static_cast<double>(nBytes);
  size_t nUnit = 0;
  while (dValue >= 1000 && nUnit + 1 < std::size(units)) {
    dValue /= 1000;
    ++nUnit;
  }
  char szText[32];
  if (nUnit == 0)
    std::snprintf(szText, sizeof szText, "%ju %s", nBytes, nBytes == 1 ? "byte" : "bytes");
  else
    std::snprintf(szText, sizeof szText, "%.1f %s", dValue, units[nUnit]);
  return szText;
}

std::string Plural(size_t nCount, const std::string& strOne, const std::string& strMany) {
  return std::to_string(nCount) + " " + (nCount == 1 ? strOne : strMany);
}

}  // namespace

CCliJob::CCliJob(const CCliOptions& options, FILE* pOut, FILE* pErr)
    : m_options(options), m_pOut(pOut), m_pErr(pErr) {}

void CCliJob::Note(const std::string& strText) const {
  if (!m_options.m_bQuiet) std::fprintf(m_pErr, "compressor-cli: %s\n", strText.c_str());
}

void CCliJob::Warn(const std::string& strText) {
  m_warnings.push_back(strText);
  Note(strText);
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
  if (m_options.m_strListKind) return EXIT_WRITTEN;
  const int nStatus = m_options.m_strJobFile.empty() ? TakeTileList() : LoadJobFile();
  if (nStatus != EXIT_WRITTEN) return nStatus;
  std::string strRefusal;
  if (m_options.m_bGeorefFromTiles) {
    CGeorefValues values{m_dOriginX, m_dOriginY, m_dExtentX, m_dExtentY};
    strRefusal = TakeGeorefFromTiles(m_tileGrid, m_lists, values, m_pErr, m_options.m_bQuiet);
    m_dOriginX = values.dOriginX;
    m_dOriginY = values.dOriginY;
    m_dExtentX = values.dExtentX;
    m_dExtentY = values.dExtentY;
  }
  if (const int nCommandLine = ApplyCommandLine(); nCommandLine != EXIT_WRITTEN) return nCommandLine;
  const bool bUserPlaced = m_dOriginX != 0.0 && m_dOriginY != 0.0 && m_dExtentX != 0.0 && m_dExtentY != 0.0;
  if (!strRefusal.empty() && !bUserPlaced) return Fail(EXIT_RUN_FAILED, strRefusal);
  if (const int nReady = CheckReady(); nReady != EXIT_WRITTEN) return nReady;
  // A part checks the tiles of its own rows only, once it knows them; a
  // join reads no tiles.
  if (IsSplit()) return CheckSplitReady();
  if (const int nTiles = CheckTiles(); nTiles != EXIT_WRITTEN) return nTiles;
  // Tiles that carry their own georeferencing show a swapped or odd tile.
  CGeoRefReader reader;
  for (const std::string& strWarning : CheckTilePlacement(m_tileGrid, reader)) Warn(strWarning);
  if (!m_options.m_bGeorefFromTiles || m_options.m_strProjection || m_options.m_strDatum)
    if (const std::string strNote = UnusedTileCrsNote(m_tileGrid, m_lists); !strNote.empty()) Warn(strNote);
  return EXIT_WRITTEN;
}

int CCliJob::LoadJobFile() {
  CLoadedSettings loaded;
  std::string strError;
  if (!CSettingsFile::Load(m_options.m_strJobFile, loaded, strError)) return Fail(EXIT_USAGE, strError);
  if (loaded.m_bFileShort)
    Warn("settings file " + m_options.m_strJobFile + " ends inside its tile list; the missing cells stay empty");
  // The grid is taken over, not copied: a full 4096 x 4096 grid is large.
  m_tileGrid = std::move(loaded.m_tileGrid);
  m_strOutputFile = loaded.m_strOutputFile;
  m_strJobOutputFile = loaded.m_strOutputFile;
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
  // The dialog saves whole names; a name that merely begins a longer one
  // must not pick it when the name itself is listed.
  for (const auto& line : lines)
    if (line.list.SelectExact(line.strText) < 0 && line.list.SelectString(line.strText) < 0)
      Warn(std::string("settings file's ") + line.szWhat + " \"" + line.strText + "\" is not in the list; using \"" +
           line.list.GetText() + "\"");
}

int CCliJob::ReadTileList(std::vector<std::string>& tiles) {
  const std::string& strList = *m_options.m_strTileList;
  const bool bStdin = strList == "-";
  std::ifstream file;
  if (!bStdin) {
    const std::string strProblem = TileProblem(strList);
    if (!strProblem.empty()) return Fail(EXIT_USAGE, "cannot read the tile list " + strList + ": " + strProblem);
    file.open(strList, std::ios::binary);
    if (!file) return Fail(EXIT_USAGE, "cannot open the tile list " + strList + ": " + std::strerror(errno));
  }
  std::istream& in = bStdin ? std::cin : file;
  // Paths in a list file are relative to the list, so that a list made in
  // its folder works from anywhere; from standard input they are relative
  // to the working folder.
  const fs::path folder = bStdin ? fs::path() : fs::path(strList).parent_path();
  const std::string strName = bStdin ? std::string("the tile list on standard input") : strList;
  const size_t nColumns = static_cast<size_t>(m_options.m_nColumns);
  const size_t nMaxTiles = nColumns * static_cast<size_t>(job_limits::kMaxGridCount);
  // Lines are read with a bound: a file without line ends (a device, an
  // image given by mistake) must not be read whole into one line.
  std::vector<char> buffer(kMaxPathBytes + 2);
  for (size_t nLine = 1;; ++nLine) {
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const size_t nRead = static_cast<size_t>(in.gcount());
    if (in.fail() && !in.eof() && nRead + 1 >= buffer.size())
      return Fail(EXIT_USAGE, "line " + std::to_string(nLine) + " of " + strName + " is longer than any path (" +
                                  std::to_string(kMaxPathBytes) + " bytes); is it a list of paths?");
    if (nRead == 0 && in.eof()) break;
    std::string strLine(buffer.data(), in.eof() ? nRead : nRead - 1);
    if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
    if (strLine.find('\0') != std::string::npos)
      return Fail(EXIT_USAGE, "line " + std::to_string(nLine) + " of " + strName + " holds a NUL character; is it a list of paths?");
    if (tiles.size() == nMaxTiles)
      return Fail(EXIT_USAGE, strName + " lists more than " + std::to_string(nMaxTiles) + " tiles, which make more than " +
                                  std::to_string(job_limits::kMaxGridCount) + " rows of " + std::to_string(nColumns));
    if (!strLine.empty() && fs::path(strLine).is_relative() && !folder.empty()) strLine = (folder / strLine).string();
    tiles.push_back(std::move(strLine));
    if (in.eof()) break;
  }
  if (in.bad()) return Fail(EXIT_USAGE, "cannot read " + strName + ": " + std::strerror(errno));
  if (tiles.empty()) return Fail(EXIT_USAGE, strName + " lists no tiles");
  return EXIT_WRITTEN;
}

int CCliJob::TakeTileList() {
  std::vector<std::string> tiles;
  if (!m_options.m_strTileList)
    tiles = m_options.m_tiles;
  else if (const int nStatus = ReadTileList(tiles); nStatus != EXIT_WRITTEN)
    return nStatus;
  const size_t nColumns = static_cast<size_t>(m_options.m_nColumns);
  const size_t nRows = (tiles.size() + nColumns - 1) / nColumns;
  m_tileGrid.Resize(nRows, nColumns);
  for (size_t nIndex = 0; nIndex < tiles.size(); ++nIndex) {
    const std::string& strPath = tiles[nIndex];
    const size_t nRow = nIndex / nColumns;
    const size_t nColumn = nIndex % nColumns;
    if (!strPath.empty()) {
      const std::string strProblem = TileProblem(strPath);
      if (!strProblem.empty())
        return Fail(EXIT_USAGE, "tile " + strPath + " (" + CellName(nRow, nColumn) + ") cannot be read: " + strProblem);
    }
    m_tileGrid[nRow][nColumn] = std::move(tiles[nIndex]);
  }
  return EXIT_WRITTEN;
}

// A tile that cannot be read ends the run when its row is reached, which can
// be hours in. Its file and format are cheap to check before the first line.
int CCliJob::CheckTiles(size_t nFirstRow, size_t nEndRow) {
  std::map<std::string, std::string> problems;  // by path: a tile may fill many cells
  std::vector<std::string> found;
  size_t nReadable = 0;
  size_t nTiles = 0;
  for (size_t nRow = nFirstRow; nRow < m_tileGrid.RowCount() && nRow < nEndRow; ++nRow)
    for (size_t nColumn = 0; nColumn < m_tileGrid.ColumnCount(); ++nColumn) {
      if (CCancelSignals::Requested()) return EXIT_CANCELLED;
      const std::string& strPath = m_tileGrid[nRow][nColumn];
      if (strPath.empty()) continue;
      ++nTiles;
      auto known = problems.find(strPath);
      if (known == problems.end()) {
        std::string strProblem = TileProblem(strPath);
        if (strProblem.empty()) strProblem = ContentProblem(strPath);
        known = problems.emplace(strPath, strProblem).first;
      }
      if (known->second.empty())
        ++nReadable;
      else
        found.push_back("tile " + strPath + " (" + CellName(nRow, nColumn) + ") cannot be read: " + known->second);
    }
  if (found.empty()) return EXIT_WRITTEN;
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < found.size() && i < kShown; ++i) Fail(EXIT_RUN_FAILED, found[i]);
  if (found.size() > kShown) Fail(EXIT_RUN_FAILED, "... and " + Plural(found.size() - kShown, "more tile", "more tiles"));
  if (nReadable == 0 && nFirstRow == 0 && nEndRow >= m_tileGrid.RowCount())
    return Fail(EXIT_NO_READABLE_TILE, "no tile of the " + std::to_string(m_tileGrid.RowCount()) + " x " +
                                           std::to_string(m_tileGrid.ColumnCount()) +
                                           " grid could be read; nothing was written");
  return Fail(EXIT_RUN_FAILED, Plural(found.size(), "cell", "cells") + " of " + std::to_string(nTiles) +
                                   " cannot be read; nothing was written (empty a cell with \"\" to leave it white)");
}

int CCliJob::ApplyCommandLine() {
  const CCliOptions& o = m_options;
  std::string strChoice;
  if (!ChooseCatalogueEntries(m_lists, o.m_strProjection, o.m_strDatum, strChoice))
    return Fail(EXIT_USAGE, strChoice + " (the catalogue in " + CNCSJP2FileView::GetGDTPath() + ")");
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
  if (!m_options.m_bDryRun && m_strOutputFile.empty())
    return Fail(EXIT_USAGE, "no output file: the settings file names none; give -o PATH");
  // A part's fragment name says nothing of the codec.
  if (!m_options.m_bDryRun && m_options.m_eCodec && !m_options.m_nParts) {
    const std::string strConflict = CodecNameConflict(*m_options.m_eCodec, m_strOutputFile);
    if (!strConflict.empty()) return Fail(EXIT_USAGE, strConflict);
  }
  // A dry run checks what a run checks before its first line.
  if (!m_strOutputFile.empty()) {
    // A part run again replaces its earlier fragment, and nothing else: a
    // mosaic at its -o (the job's output named by mistake) stays.
    const bool bEarlierFragment = m_options.m_nParts && fragment::IsFragment(m_strOutputFile);
    if (m_options.m_nParts && !bEarlierFragment && fs::exists(m_strOutputFile))
      return Fail(EXIT_USAGE, "the fragment " + m_strOutputFile +
                                  " is an existing file that is not a fragment; it is left as it is; give another -o");
    if (const std::string strProblem = OutputPathProblem(m_strOutputFile, m_tileGrid);
        !strProblem.empty() && !bEarlierFragment)
      return Fail(EXIT_USAGE, strProblem + "; give another -o");
    // The finished output is renamed over the target, which would replace
    // the settings file with the mosaic.
    if (IsSameFile(m_options.m_strJobFile, m_strOutputFile))
      return Fail(EXIT_USAGE, "the output " + m_strOutputFile + " is the settings file itself; give another -o");
  }
  if (m_options.m_strSaveSettings)
    if (const std::string strProblem = SettingsPathProblem(*m_options.m_strSaveSettings, m_tileGrid, m_strOutputFile);
        !strProblem.empty())
      return Fail(EXIT_USAGE, strProblem + "; give another --save-settings");
  std::string strDefinition;
  const CNCSError crsError = CrsFromNames(m_lists.m_projection.GetText(), m_lists.m_datum.GetText(),
                                          static_cast<int>(m_lists.m_units.GetSelectedData()), strDefinition);
  if (!crsError.Success())
    return Fail(EXIT_RUN_FAILED, "the output's coordinate system cannot be made: " + crsError.GetErrorMessage());
  return EXIT_WRITTEN;
}

// A part's output is a fragment, whose name says nothing of the codec: the
// job's own output name does.
OutputCodec CCliJob::Codec() const {
  return m_options.m_eCodec.value_or(CodecForName(m_options.m_nParts ? m_strJobOutputFile : m_strOutputFile));
}

CJobSettings CCliJob::CurrentSettings() const {
  CJobSettings settings;
  settings.m_strOutputFile = FullPath(m_strOutputFile);
  settings.m_strDatum = m_lists.m_datum.GetText();
  settings.m_strProjection = m_lists.m_projection.GetText();
  settings.m_strUnits = m_lists.m_units.GetText();
  settings.m_strDirectionY = m_lists.m_directionY.GetText();
  settings.m_strOriginX = Number(m_dOriginX);
  settings.m_strOriginY = Number(m_dOriginY);
  settings.m_strExtentX = Number(m_dExtentX);
  settings.m_strExtentY = Number(m_dExtentY);
  settings.m_strRatio = std::to_string(m_nRatio);
  return settings;
}

int CCliJob::SaveSettings() {
  CJobSettings settings = CurrentSettings();
  // The grid is lent to the settings, not copied (a full grid is large); its
  // paths become full paths, which name the same files.
  settings.m_tileGrid = std::move(m_tileGrid);
  for (CTileRow& row : settings.m_tileGrid)
    for (std::string& strPath : row) strPath = FullPath(strPath);
  std::string strError;
  const bool bSaved = CSettingsFile::Save(*m_options.m_strSaveSettings, settings, strError);
  m_tileGrid = std::move(settings.m_tileGrid);
  if (!bSaved) return Fail(EXIT_RUN_FAILED, strError);
  Note("settings saved to " + *m_options.m_strSaveSettings);
  return EXIT_WRITTEN;
}

void CCliJob::PrintCatalogue() const {
  const std::vector<std::string> lines = CatalogueLines(m_lists, *m_options.m_strListKind, m_options.m_strListText);
  for (const std::string& strLine : lines) std::fprintf(m_pOut, "%s\n", strLine.c_str());
  if (lines.empty())
    Note("no " + std::string(*m_options.m_strListKind == "datums" ? "datum" : "projection") + " of the catalogue in " +
         CNCSJP2FileView::GetGDTPath() + " matches \"" + m_options.m_strListText + "\"");
}

void CCliJob::SetJob(CMosaicCompressor& compressor, const std::string& strDatum,
                     const std::string& strProjection) const {
  compressor.SetTileGrid(&m_tileGrid);
  compressor.SetParameters(strDatum.c_str(), strProjection.c_str(),
                           static_cast<int32_t>(m_lists.m_units.GetSelectedData()), m_dOriginX, m_dOriginY,
                           m_dExtentX, static_cast<double>(m_lists.m_directionY.GetSelectedData()) * m_dExtentY,
                           static_cast<uint32_t>(m_nRatio));
}

void CCliJob::PrintJob() {
  size_t nTiles = 0;
  for (const CTileRow& row : m_tileGrid)
    for (const std::string& strPath : row) nTiles += strPath.empty() ? 0 : 1;
  const auto item = [](const CGeorefList& list) {
    return list.GetText() + " (" + std::to_string(list.GetSelectedData()) + ")";
  };
  const size_t nCells = m_tileGrid.RowCount() * m_tileGrid.ColumnCount();
  // The geometry printed is the one a run would write, settled from the
  // tiles as the run settles it.
  const std::string strDatum = m_lists.m_datum.GetText();
  const std::string strProjection = m_lists.m_projection.GetText();
  CMosaicCompressor preview;
  SetJob(preview, strDatum, strProjection);
  CNCSError geometryError;
  double dOriginX = m_dOriginX, dOriginY = m_dOriginY, dExtentX = m_dExtentX, dExtentY = m_dExtentY;
  if (preview.PreviewGeometry(geometryError)) {
    const NCSFileViewFileInfoEx& info = preview.GetInfo();
    dOriginX = info.fOriginX;
    dOriginY = info.fOriginY;
    dExtentX = info.fCellIncrementX * info.nSizeX;
    dExtentY = std::fabs(info.fCellIncrementY * info.nSizeY);
  } else if (!geometryError.Success()) {
    Warn(geometryError.GetErrorMessage());
  }
  const std::string strGrid = Plural(m_tileGrid.RowCount(), "row", "rows") + " x " +
                              Plural(m_tileGrid.ColumnCount(), "column", "columns") + ", " +
                              Plural(nTiles, "tile", "tiles") + ", " +
                              Plural(nCells - nTiles, "empty cell", "empty cells");
  std::fprintf(m_pOut,
               "output: %s\ngrid: %s\nprojection: %s\ndatum: %s\n"
               "units: %s\ny-direction: %s\norigin: %s %s\nextent: %s %s\nratio: %ld\ncodec: %s\n",
               m_strOutputFile.c_str(), strGrid.c_str(), m_lists.m_projection.GetText().c_str(),
               m_lists.m_datum.GetText().c_str(), item(m_lists.m_units).c_str(), item(m_lists.m_directionY).c_str(),
               Number(dOriginX).c_str(), Number(dOriginY).c_str(), Number(dExtentX).c_str(),
               Number(dExtentY).c_str(), m_nRatio, CodecName(Codec()));
}

int CCliJob::Execute() {
  if (m_options.m_strListKind) {
    PrintCatalogue();
    return EXIT_WRITTEN;
  }
  if (m_options.m_strSaveSettings)
    if (const int nStatus = SaveSettings(); nStatus != EXIT_WRITTEN) return nStatus;
  if (m_options.m_bDryRun) {
    PrintJob();
    return EXIT_WRITTEN;
  }
  if (m_options.m_nParts)
    if (const int nStatus = CheckPart(); nStatus != EXIT_WRITTEN) return nStatus;
  if (m_options.m_bJoin)
    if (const int nStatus = CheckFragments(); nStatus != EXIT_WRITTEN) return nStatus;
  return Compress();
}

int CCliJob::Compress() {
  if (CCancelSignals::Requested()) return Fail(EXIT_CANCELLED, "cancelled; nothing was written");
  // The job references these texts until Compress returns.
  const std::string strDatum = m_lists.m_datum.GetText();
  const std::string strProjection = m_lists.m_projection.GetText();

  const auto start = std::chrono::steady_clock::now();
  CCliFrontEnd frontEnd(m_options.m_bQuiet ? ProgressStyle::None : m_options.m_progress, m_pErr,
                        m_options.m_bVerbose);
  CMosaicCompressor compressor;
  compressor.SetFrontEnd(&frontEnd);
  compressor.SetOwner(&frontEnd);
  // The codec layer writes under a temporary name and puts the file in place
  // only when it is complete, so a failed or cancelled run leaves an earlier
  // file at the target untouched.
  compressor.SetOutputFile(m_strOutputFile.c_str());
  compressor.SetOutputCodec(Codec());
  SetJob(compressor, strDatum, strProjection);
  if (m_options.m_nParts)
    compressor.SetOutputPart(static_cast<uint32_t>(*m_options.m_nParts), static_cast<uint32_t>(*m_options.m_nPart),
                             JobText());
  if (m_options.m_bJoin) compressor.SetJoinedFragments(m_options.m_fragments, JobText());
  if (m_options.m_nJobs) compressor.SetEncoderJobs(static_cast<uint32_t>(*m_options.m_nJobs));
  compressor.Compress();

  const CompressionOutcome outcome = compressor.GetOutcome();
  if (outcome != CompressionOutcome::Written) {
    frontEnd.Finish(false);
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
  frontEnd.Finish(true);
  if (m_options.m_nParts) {
    ReportPart(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return EXIT_WRITTEN;
  }
  ReportResult(frontEnd.Messages(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return EXIT_WRITTEN;
}

// What was written, as GDAL reads it back: one line for people, and with
// --json one object for scripts.
void CCliJob::ReportResult(const std::string& strMessages, double dSeconds) {
  size_t nTiles = 0;
  for (const CTileRow& row : m_tileGrid)
    for (const std::string& strPath : row) nTiles += strPath.empty() ? 0 : 1;
  for (size_t nAt = 0, nEnd; (nEnd = strMessages.find('\n', nAt)) != std::string::npos; nAt = nEnd + 1)
    m_warnings.push_back(strMessages.substr(nAt, nEnd - nAt));

  std::error_code ec;
  const uintmax_t nBytes = fs::file_size(m_strOutputFile, ec);
  int nWidth = 0;
  int nHeight = 0;
  double transform[6] = {0, 1, 0, 0, 0, 1};
  bool bPlaced = false;
  std::string strEpsg;
  std::string strCrsName;
  if (GDALDatasetH hDs = GDALOpen(m_strOutputFile.c_str(), GA_ReadOnly)) {
    nWidth = GDALGetRasterXSize(hDs);
    nHeight = GDALGetRasterYSize(hDs);
    bPlaced = GDALGetGeoTransform(hDs, transform) == CE_None;
    if (OGRSpatialReferenceH hSrs = GDALGetSpatialRef(hDs)) {
      const char* szAuthority = OSRGetAuthorityName(hSrs, nullptr);
      const char* szCode = OSRGetAuthorityCode(hSrs, nullptr);
      if (szAuthority && szCode && std::string(szAuthority) == "EPSG") strEpsg = szCode;
      // GDAL calls a system without a name "unnamed": that is no name.
      if (const char* szName = OSRGetName(hSrs); szName && std::string(szName) != "unnamed") strCrsName = szName;
    }
    GDALClose(hDs);
  }
  const double dRaw = 3.0 * nWidth * nHeight;
  const double dRatio = nBytes > 0 ? dRaw / static_cast<double>(nBytes) : 0.0;
  char szRatio[32];
  std::snprintf(szRatio, sizeof szRatio, "%.1f", dRatio);
  const double dX0 = transform[0];
  const double dX1 = transform[0] + transform[1] * nWidth + transform[2] * nHeight;
  const double dY0 = transform[3];
  const double dY1 = transform[3] + transform[4] * nWidth + transform[5] * nHeight;
  const std::string strCrs = !strEpsg.empty() ? "EPSG:" + strEpsg + (strCrsName.empty() ? "" : " (" + strCrsName + ")")
                             : !strCrsName.empty() ? strCrsName
                                                   : std::string("no coordinate system");
  std::string strLine = "wrote " + m_strOutputFile + ": " + std::to_string(nWidth) + " x " + std::to_string(nHeight) +
                        " pixels, " + ByteSize(nBytes) + ", ratio " + szRatio + ":1 (asked " +
                        std::to_string(m_nRatio) + ":1), " + strCrs;
  if (bPlaced)
    strLine += ", bounds " + Number(std::min(dX0, dX1)) + " " + Number(std::min(dY0, dY1)) + " " +
               Number(std::max(dX0, dX1)) + " " + Number(std::max(dY0, dY1));
  Note(strLine);
  if (!m_options.m_bJson) return;

  std::string strJson = "{\"output\": " + JsonString(m_strOutputFile) + ", \"width\": " + std::to_string(nWidth) +
                        ", \"height\": " + std::to_string(nHeight) + ", \"bytes\": " + std::to_string(nBytes) +
                        ", \"codec\": \"" + CodecName(Codec()) + "\", \"ratio_asked\": " + std::to_string(m_nRatio) +
                        ", \"ratio_achieved\": " +
                        Number(std::round(dRatio * 100) / 100) + ", \"epsg\": " +
                        (strEpsg.empty() ? std::string("null") : strEpsg) + ", \"crs\": " +
                        (strCrsName.empty() ? std::string("null") : JsonString(strCrsName)) + ", \"geotransform\": ";
  if (bPlaced) {
    strJson += "[";
    for (int i = 0; i < 6; ++i) strJson += (i ? ", " : "") + Number(transform[i]);
    strJson += "]";
  } else {
    strJson += "null";
  }
  char szSeconds[32];
  std::snprintf(szSeconds, sizeof szSeconds, "%.3f", dSeconds);
  strJson += std::string(", \"seconds\": ") + szSeconds + ", \"tiles\": " + std::to_string(nTiles) +
             ", \"warnings\": [";
  for (size_t i = 0; i < m_warnings.size(); ++i) strJson += (i ? ", " : "") + JsonString(m_warnings[i]);
  strJson += "]}\n";
  std::fputs(strJson.c_str(), m_pOut);
  std::fflush(m_pOut);
}
