#include "JobSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ClassicNumbers.h"
#include "JobLimits.h"
#include "ResourceLibrary.h"
#include "TextLineFile.h"

namespace {

constexpr unsigned kSignatureStringId = 118;

// Far more than any signature line takes: whatever is longer is no settings
// file, and a device or a huge file without line ends is not read whole.
constexpr size_t kMaxSignatureLineBytes = 4096;

// The start of a foreign first line for a message, unless it is binary data
// that would garble the terminal (or be cut at its first NUL).
std::string DescribeFirstLine(const std::string& strLine) {
  const bool bText = std::none_of(strLine.begin(), strLine.end(), [](char c) {
    const auto nByte = static_cast<unsigned char>(c);
    return (nByte < 0x20 && nByte != '\t') || nByte == 0x7f;
  });
  if (!bText) return "its first line is binary data";
  return "its first line is \"" + strLine.substr(0, 80) + "\"";
}

std::string ErrnoText() { return std::strerror(errno); }

// Reserves a fresh name beside the target; the file is created here so that
// no other writer can take the same name. Empty when no name could be made.
std::string CreateTemporaryBeside(const std::string& strPath, std::string& strError) {
  static std::atomic<unsigned> s_nCounter{0};
  for (int nAttempt = 0; nAttempt < 100; ++nAttempt) {
    const std::string strCandidate =
        strPath + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(s_nCounter++);
    const int fd = open(strCandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A replaced file keeps its permissions.
      struct stat target {};
      if (stat(strPath.c_str(), &target) == 0 && S_ISREG(target.st_mode)) fchmod(fd, target.st_mode & 07777);
      close(fd);
      return strCandidate;
    }
    if (errno != EEXIST) {
      strError = "cannot create a temporary file beside it: " + ErrnoText();
      return std::string();
    }
  }
  strError = "cannot find a free temporary name beside it";
  return std::string();
}

bool FlushToDisk(const std::string& strPath) {
  const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool bOk = fsync(fd) == 0;
  close(fd);
  return bOk;
}

bool WriteSettingLines(CTextLineFile& file, const CJobSettings& settings) {
  const CTileGrid& grid = settings.m_tileGrid;
  bool bOk = file.WriteLine(CSettingsFile::Signature());
  for (const std::string* pText : {&settings.m_strOutputFile, &settings.m_strDatum, &settings.m_strProjection,
                                   &settings.m_strUnits, &settings.m_strDirectionY, &settings.m_strOriginX,
                                   &settings.m_strOriginY, &settings.m_strExtentX, &settings.m_strExtentY,
                                   &settings.m_strRatio})
    bOk = bOk && file.WriteLine(*pText);
  bOk = bOk && file.WriteLine(std::to_string(grid.ColumnCount()));
  bOk = bOk && file.WriteLine(std::to_string(grid.RowCount()));
  for (const CTileRow& row : grid)
    for (const std::string& strPath : row) bOk = bOk && file.WriteLine(strPath);
  return bOk;
}

bool IsSavableGrid(const CTileGrid& grid, std::string& strWhy) {
  const auto fits = [](size_t n) {
    return n >= static_cast<size_t>(job_limits::kMinGridCount) && n <= static_cast<size_t>(job_limits::kMaxGridCount);
  };
  if (!fits(grid.RowCount()) || !fits(grid.ColumnCount())) {
    strWhy = "the tile grid has " + std::to_string(grid.RowCount()) + " rows and " +
             std::to_string(grid.ColumnCount()) + " columns; a settings file holds " +
             std::to_string(job_limits::kMinGridCount) + " to " + std::to_string(job_limits::kMaxGridCount) +
             " of each";
    return false;
  }
  for (const CTileRow& row : grid) {
    if (row.size() != grid.ColumnCount()) {
      strWhy = "the rows of the tile grid are not equally long";
      return false;
    }
  }
  return true;
}

// A count line read with atol, checked against the job limits.
bool TakeCount(const std::string& strLine, int nLine, const char* szWhat, long& nCount, std::string& strWhy) {
  nCount = classic::Atol(strLine);
  if (nCount >= job_limits::kMinGridCount && nCount <= job_limits::kMaxGridCount) return true;
  strWhy = "line " + std::to_string(nLine) + " gives " + std::to_string(nCount) + " tile " + szWhat + " (\"" +
           strLine + "\"); a settings file holds " + std::to_string(job_limits::kMinGridCount) + " to " +
           std::to_string(job_limits::kMaxGridCount);
  return false;
}

}  // namespace

double CJobSettings::OriginX() const { return classic::Atof(m_strOriginX); }
double CJobSettings::OriginY() const { return classic::Atof(m_strOriginY); }
double CJobSettings::ExtentX() const { return classic::Atof(m_strExtentX); }
double CJobSettings::ExtentY() const { return classic::Atof(m_strExtentY); }
int CJobSettings::Ratio() const { return classic::Atoi(m_strRatio); }

void CLoadedSettings::ApplyTilesTo(CTileGrid& grid) const {
  grid.Resize(RowCount(), ColumnCount());
  for (size_t nRow = 0; nRow < RowCount(); ++nRow)
    for (size_t nColumn = 0; nColumn < ColumnCount(); ++nColumn)
      if (IsCellRead(nRow, nColumn)) grid[nRow][nColumn] = m_tileGrid[nRow][nColumn];
}

std::string CSettingsFile::Signature() { return resources::LoadResString(kSignatureStringId); }

bool CSettingsFile::Save(const std::string& strPath, const CJobSettings& settings, std::string& strError) {
  const std::string strPrefix = "Cannot save settings file " + strPath + ": ";
  std::string strWhy;
  if (Signature().empty()) {
    strError = strPrefix + "the signature text is missing (" + resources::kResourceLibraryName +
               " not loaded: " + resources::ResourceLibraryError() + ")";
    return false;
  }
  if (!IsSavableGrid(settings.m_tileGrid, strWhy)) {
    strError = strPrefix + strWhy;
    return false;
  }
  const std::string strTemporary = CreateTemporaryBeside(strPath, strWhy);
  if (strTemporary.empty()) {
    strError = strPrefix + strWhy;
    return false;
  }
  CTextLineFile file;
  bool bOk = file.Open(strTemporary, CTextLineFile::Mode::Write);
  if (bOk) bOk = WriteSettingLines(file, settings);
  if (!file.Close() || !bOk) {
    strError = strPrefix + "writing failed: " + (file.LastError().empty() ? ErrnoText() : file.LastError());
  } else if (!FlushToDisk(strTemporary)) {
    strError = strPrefix + "cannot flush it to disk: " + ErrnoText();
  } else if (std::rename(strTemporary.c_str(), strPath.c_str()) != 0) {
    strError = strPrefix + "cannot replace it: " + ErrnoText();
  } else {
    return true;
  }
  std::remove(strTemporary.c_str());
  return false;
}

bool CSettingsFile::Load(const std::string& strPath, CLoadedSettings& loaded, std::string& strError) {
  const std::string strPrefix = "Cannot load settings file " + strPath + ": ";
  const std::string strSignature = Signature();
  if (strSignature.empty()) {
    strError = strPrefix + "the signature text is missing (" + resources::kResourceLibraryName +
               " not loaded: " + resources::ResourceLibraryError() + ")";
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(strPath, ec)) {
    strError = strPrefix + "it is a folder";
    return false;
  }
  CTextLineFile file;
  if (!file.Open(strPath, CTextLineFile::Mode::Read)) {
    strError = strPrefix + file.LastError();
    return false;
  }
  const std::string strFirst = file.ReadLine(kMaxSignatureLineBytes);
  if (strFirst != strSignature) {
    strError = strPrefix + "it is not a settings file (" + DescribeFirstLine(strFirst) + ", not \"" +
               strSignature + "\")";
    return false;
  }

  CLoadedSettings result;
  // The end flag is not consulted here: missing lines read as empty values.
  for (std::string* pText : {&result.m_strOutputFile, &result.m_strDatum, &result.m_strProjection,
                             &result.m_strUnits, &result.m_strDirectionY, &result.m_strOriginX,
                             &result.m_strOriginY, &result.m_strExtentX, &result.m_strExtentY, &result.m_strRatio})
    *pText = file.ReadLine();
  const std::string strColumns = file.ReadLine();
  const std::string strRows = file.ReadLine();
  if (file.ReadFailed()) {
    strError = strPrefix + "reading failed (input/output error)";
    return false;
  }

  std::string strWhy;
  long nColumns = 0;
  long nRows = 0;
  if (!TakeCount(strColumns, 12, "columns", nColumns, strWhy) || !TakeCount(strRows, 13, "rows", nRows, strWhy)) {
    strError = strPrefix + strWhy;
    return false;
  }

  result.m_tileGrid.Resize(static_cast<size_t>(nRows), static_cast<size_t>(nColumns));
  std::string strLastRead;
  for (CTileRow& row : result.m_tileGrid) {
    if (file.IsAtEnd()) break;
    for (std::string& strCell : row) {
      if (file.IsAtEnd()) break;
      strCell = strLastRead = file.ReadLine();
      ++result.m_nCellsRead;
    }
  }
  if (file.ReadFailed()) {
    strError = strPrefix + "reading failed (input/output error)";
    return false;
  }
  // A read that met the end with nothing to give found its line missing.
  result.m_bFileShort = result.m_nCellsRead < static_cast<size_t>(nRows * nColumns) ||
                        (file.IsAtEnd() && strLastRead.empty());
  loaded = std::move(result);
  return true;
}
