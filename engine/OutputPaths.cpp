/*
 * Decides whether an output or settings path may be written by comparing stat's device and inode
 * numbers with those of the output and of every tile in the grid. OutputPathProblem and
 * SettingsPathProblem return a sentence for the user, or "" when the path may be used. Both share
 * TileCellOf. SettingsPathProblem also calls IsSameFile, which compares resolved paths when
 * neither file exists.
 */
#include "OutputPaths.h"

#include <sys/stat.h>

#include <filesystem>

#include "SafeFile.h"

namespace {

std::string CellName(size_t nRow, size_t nColumn) {
  // Rows and columns are counted from 1 for the user, so nRow 0 and nColumn 2 give "row 1, column
  // 3".
  return "row " + std::to_string(nRow + 1) + ", column " + std::to_string(nColumn + 1);
}

// The cell whose tile is the file described by target, or "".
std::string TileCellOf(const struct stat& target, const CTileGrid& grid) {
  for (size_t nRow = 0; nRow < grid.RowCount(); ++nRow)
    for (size_t nColumn = 0; nColumn < grid[nRow].size(); ++nColumn) {
      const std::string& strTile = grid[nRow][nColumn];
      struct stat tile {};
      // Device and inode together identify a file, so a hard link or another spelling of a tile's
      // path still matches; empty cells and tiles that stat cannot reach are skipped.
      if (!strTile.empty() && stat(strTile.c_str(), &tile) == 0 && tile.st_dev == target.st_dev &&
          tile.st_ino == target.st_ino)
        return CellName(nRow, nColumn);
    }
  return std::string();
}

std::string Resolved(const std::string& strPath) {
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(safe_file::FinalTarget(strPath), ec);
  // If resolution fails, the path is compared exactly as given.
  return ec ? strPath : resolved.string();
}

}  // namespace

bool IsSameFile(const std::string& strFirst, const std::string& strSecond) {
  if (strFirst.empty() || strSecond.empty()) return false;
  struct stat first {};
  struct stat second {};
  const bool bFirst = stat(strFirst.c_str(), &first) == 0;
  const bool bSecond = stat(strSecond.c_str(), &second) == 0;
  if (bFirst && bSecond) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  // When only one of the two exists, they cannot be one file.
  if (bFirst != bSecond) return false;
  // Neither exists yet, so only the resolved path names can be compared.
  return Resolved(strFirst) == Resolved(strSecond);
}

std::string OutputPathProblem(const std::string& strOutput, const CTileGrid& grid) {
  struct stat target {};
  // A path that does not exist yet may be created, so there is nothing to protect.
  if (stat(strOutput.c_str(), &target) != 0) return std::string();
  if (S_ISDIR(target.st_mode)) return "the output " + strOutput + " is a folder";
  if (const std::string strCell = TileCellOf(target, grid); !strCell.empty())
    return "the output " + strOutput + " is the tile at " + strCell;
  if (!safe_file::IsJpeg2000OrEcwContent(strOutput))
    return "the output " + strOutput + " is an existing file that is not JPEG 2000 or ECW; it is left as it is";
  return std::string();
}

std::string SettingsPathProblem(const std::string& strSettings, const CTileGrid& grid, const std::string& strOutput) {
  // This check comes before stat, so an output that does not exist yet still conflicts with the
  // settings path.
  if (IsSameFile(strSettings, strOutput)) return "the settings file " + strSettings + " is the output file";
  struct stat target {};
  if (stat(strSettings.c_str(), &target) != 0) return std::string();
  if (const std::string strCell = TileCellOf(target, grid); !strCell.empty())
    return "the settings file " + strSettings + " is the tile at " + strCell;
  return std::string();
}
