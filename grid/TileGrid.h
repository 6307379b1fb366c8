// The tile grid: rows of tile paths, row r column c is the tile in tile row r,
// tile column c of the mosaic. The empty string marks an empty cell. Paths are
// stored exactly as they arrive.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CTileRow : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
};

class CTileGrid : public std::vector<CTileRow> {
 public:
  using std::vector<CTileRow>::vector;

  // Resizes to nRows x nCols cells: the block common to the old and new sizes
  // keeps its paths, cells outside it are discarded, new cells are empty.
  void Resize(size_t nRows, size_t nCols) {
    resize(nRows);
    for (CTileRow& row : *this) row.resize(nCols);
  }
  size_t RowCount() const { return size(); }
  size_t ColumnCount() const { return empty() ? 0 : front().size(); }
};
