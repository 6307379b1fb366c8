#include "JobSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ClassicNumbers.h"
#include "JobLimits.h"
#include "ResourceLibrary.h"
#include "SafeFile.h"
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

// A value is one line of the file: a line break or NUL in it would end the
// value there and make the rest a value of the next line.
bool HasLineBreak(const std::string& strText) {
  return strText.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
}

// The text with its line breaks and NULs shown as escapes, for a message.
std::string Visible(const std::string& strText) {
  std::string strShown;
  for (const char c : strText)
    strShown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : c == '\0' ? std::string("\\0")
                                                                                 : std::string(1, c);
  return strShown;
}

bool HasSavableTexts(const CJobSettings& settings, std::string& strWhy) {
  const std::pair<const std::string*, const char*> texts[] = {
      {&settings.m_strOutputFile, "the output path"}, {&settings.m_strDatum, "the datum"},
      {&settings.m_strProjection, "the projection"},  {&settings.m_strUnits, "the units"},
      {&settings.m_strDirectionY, "the Y direction"}, {&settings.m_strOriginX, "origin X"},
      {&settings.m_strOriginY, "origin Y"},           {&settings.m_strExtentX, "extent X"},
      {&settings.m_strExtentY, "extent Y"},           {&settings.m_strRatio, "the compression ratio"}};
  for (const auto& [pText, szWhat] : texts)
    if (HasLineBreak(*pText)) {
      strWhy = std::string(szWhat) + " \"" + Visible(*pText) + "\" holds a line break or NUL character";
      return false;
    }
  for (size_t nRow = 0; nRow < settings.m_tileGrid.RowCount(); ++nRow)
    for (size_t nColumn = 0; nColumn < settings.m_tileGrid[nRow].size(); ++nColumn)
      if (HasLineBreak(settings.m_tileGrid[nRow][nColumn])) {
        strWhy = "the tile \"" + Visible(settings.m_tileGrid[nRow][nColumn]) + "\" at row " +
                 std::to_string(nRow + 1) + ", column " + std::to_string(nColumn + 1) +
                 " holds a line break or NUL character in its path, which would be saved as another path";
        return false;
      }
  return true;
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
  if (!HasSavableTexts(settings, strWhy)) {
    strError = strPrefix + strWhy;
    return false;
  }
  // A link is written through: the file it names gets the new content. A
  // device or pipe (/dev/stdout) is written to, never replaced.
  const std::string strTarget = safe_file::FinalTarget(strPath);
  struct stat target {};
  const bool bSpecial = stat(strTarget.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
  const std::string strTemporary = bSpecial ? std::string() : safe_file::CreateTemporaryBeside(strTarget, strWhy);
  // Where no file can be made beside the target (a folder the user may not
  // add to, holding a file the user may write), the file is written in place.
  CTextLineFile file;
  if (!file.Open(strTemporary.empty() ? strTarget : strTemporary, CTextLineFile::Mode::Write)) {
    strError = strPrefix + std::strerror(errno);
    safe_file::DiscardTemporary(strTemporary);
    return false;
  }
  const bool bWritten = WriteSettingLines(file, settings);
  if (!file.Close() || !bWritten) {
    strError = strPrefix + "writing failed: " + (file.LastError().empty() ? ErrnoText() : file.LastError());
    safe_file::DiscardTemporary(strTemporary);
    return false;
  }
  if (strTemporary.empty()) return true;
  if (!safe_file::CommitTemporary(strTemporary, strTarget, nullptr, strWhy)) {
    strError = strPrefix + strWhy;
    return false;
  }
  return true;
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
