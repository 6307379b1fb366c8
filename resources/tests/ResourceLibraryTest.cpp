/*
 * Tests the resource library through its public calls: table strings come back by number and an
 * unknown number gives empty text, table strings serve as printf formats, and freeing the library
 * lets the next lookup load it again.
 */
#include <gtest/gtest.h>

#include "ResourceLibrary.h"

using namespace resources;

TEST(ResourceLibrary, StringTableTextsByNumber) {
  ASSERT_TRUE(LoadResourceLibrary()) << ResourceLibraryError();
  const std::pair<unsigned, const char*> cases[] = {
      {101, "About Compressor..."}, {104, "Compressing line %u of %u"}, {112, "Y falls downward (north up)"},
      {114, "Y falls"},             {117, "Examining tile %s"},        {118, "Compressor settings 1"},
  };
  for (auto [id, text] : cases) EXPECT_EQ(LoadResString(id), text) << id;
  // 999 has no entry in the table.
  EXPECT_EQ(LoadResString(999), "");
}

TEST(ResourceLibrary, FormatsWithTableTextAsFormat) {
  // Both use %u or %s formats from the table, so the arguments must match those types.
  EXPECT_EQ(FormatResString(104, 10u, 25u), "Compressing line 10 of 25");
  EXPECT_EQ(FormatResString(115, "/data/a b.tif"), "Loading tile /data/a b.tif");
}

TEST(ResourceLibrary, ReloadsAfterFree) {
  ASSERT_TRUE(LoadResourceLibrary());
  FreeResourceLibrary();
  EXPECT_FALSE(IsResourceLibraryLoaded());
  EXPECT_EQ(LoadResString(103), "Resize tile grid");  // loads on demand
  EXPECT_TRUE(IsResourceLibraryLoaded());
}
