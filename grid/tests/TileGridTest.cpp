/*
 * Checks that CTileGrid::Resize keeps only the tiles inside both the old and the new size, fills
 * new cells with empty strings, and leaves the grid alone when the size stays the same.
 */
#include <gtest/gtest.h>

#include "TileGrid.h"

namespace {

TEST(TileGridTest, ResizeKeepsTheCommonBlockOnly) {
  CTileGrid grid = {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}};
  // Three rows down to two drops the last row, and three columns up to four adds an empty column.
  grid.Resize(2, 4);
  EXPECT_EQ(grid, CTileGrid({{"a", "b", "c", ""}, {"d", "e", "f", ""}}));
  grid.Resize(3, 3);
  EXPECT_EQ(grid, CTileGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"", "", ""}}));
  EXPECT_EQ(grid.RowCount(), 3u);
  EXPECT_EQ(grid.ColumnCount(), 3u);
  grid.Resize(3, 3);
  EXPECT_EQ(grid, CTileGrid({{"a", "b", "c"}, {"d", "e", "f"}, {"", "", ""}}));
}

}  // namespace
