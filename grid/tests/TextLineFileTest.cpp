/*
 * Tests CTextLineFile and CDatFileReader against files written to a temporary folder per test. The
 * cases cover how ReadLine splits raw bytes into lines and sets the end flag, and how WriteLine
 * cuts a value and ends it with CR LF. They also cover how open and write errors are reported, and
 * how ReadField trims the text before the first comma and passes over an overlong line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TextLineFile.h"

namespace fs = std::filesystem;

namespace {

class TextLineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("textline_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string WriteBytes(const std::string& strBytes) {
    const std::string strPath = (m_dir / "in.txt").string();
    std::ofstream(strPath, std::ios::binary) << strBytes;
    return strPath;
  }
  std::string ReadBytes(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path m_dir;
};

struct ReadStep {
  std::string strLine;
  bool bAtEnd;
};

struct ReadLineCase {
  const char* szName;
  std::string strBytes;
  std::vector<ReadStep> steps;
};

TEST_F(TextLineFileTest, ReadLineSplitsBytesAsStoredFilesExpect) {
  using namespace std::string_literals;
  // A CR LF line end leaves the end flag clear, so after "cd\r\n" one more read is needed to meet
  // the end. A leading NUL is dropped because only the first byte is checked for NUL; later ones
  // are kept.
  const std::vector<ReadLineCase> cases = {
      {"empty file", "", {{"", true}, {"", true}}},
      {"CR LF lines", "ab\r\ncd\r\n", {{"ab", false}, {"cd", false}, {"", true}}},
      {"last line without line end sets the end flag", "ab\r\ncd", {{"ab", false}, {"cd", true}}},
      {"CR LF empty line is an empty value", "a\r\n\r\nb\r\n", {{"a", false}, {"", false}, {"b", false}}},
      {"bare LF empty line is skipped", "a\n\nb\n", {{"a", false}, {"b", false}, {"", true}}},
      {"leading LF bytes skipped", "\n\n\nx\r\n", {{"x", false}, {"", true}}},
      {"CR anywhere dropped", "a\rb\r\r\nc\r", {{"ab", false}, {"c", true}}},
      {"leading NUL dropped, later NUL kept", "\0a\0b\r\n"s, {{"a\0b"s, false}}},
      {"lone CR reads empty at end", "\r", {{"", true}}},
      {"8-bit bytes pass through", "caf\xe9\r\n", {{"caf\xe9", false}}},
  };
  for (const ReadLineCase& c : cases) {
    SCOPED_TRACE(c.szName);
    CTextLineFile file;
    ASSERT_TRUE(file.Open(WriteBytes(c.strBytes), CTextLineFile::Mode::Read));
    for (const ReadStep& step : c.steps) {
      EXPECT_EQ(file.ReadLine(), step.strLine);
      EXPECT_EQ(file.IsAtEnd(), step.bAtEnd);
    }
    // Meeting the end of the file is not a read failure.
    EXPECT_FALSE(file.ReadFailed());
  }
}

TEST_F(TextLineFileTest, WriteLineCutsAtFirstNulCrOrLfAndEndsWithCrLf) {
  using namespace std::string_literals;
  const std::string strPath = (m_dir / "out.txt").string();
  CTextLineFile file;
  ASSERT_TRUE(file.Open(strPath, CTextLineFile::Mode::Write));
  // "C:\tiles\a.tif\rrest" and "f\r\ng" are both cut at their CR, so each gives one line and drops
  // the rest; the empty text still writes a bare CR LF.
  for (const std::string& strText : {"plain"s, ""s, "C:\\tiles\\a.tif\rrest"s, "b\nc"s, "d\0e"s, "f\r\ng"s})
    EXPECT_TRUE(file.WriteLine(strText));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadBytes(strPath), "plain\r\n\r\nC:\\tiles\\a.tif\r\nb\r\nd\r\nf\r\n");
}

TEST_F(TextLineFileTest, WriteEmptiesAnExistingFile) {
  const std::string strPath = WriteBytes("old content that is longer\r\n");
  CTextLineFile file;
  // Write mode empties the file, so no tail of the longer old content survives.
  ASSERT_TRUE(file.Open(strPath, CTextLineFile::Mode::Write));
  file.WriteLine("new");
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadBytes(strPath), "new\r\n");
}

TEST_F(TextLineFileTest, OpenFailureNamesTheFileAndReason) {
  CTextLineFile file;
  const std::string strPath = (m_dir / "missing" / "x.txt").string();
  EXPECT_FALSE(file.Open(strPath, CTextLineFile::Mode::Read));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(file.LastError().find(strPath), std::string::npos);
  // Writing fails for the same missing folder.
  EXPECT_FALSE(file.Open(strPath, CTextLineFile::Mode::Write));
}

TEST_F(TextLineFileTest, WriteErrorIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CTextLineFile file;
  ASSERT_TRUE(file.Open("/dev/full", CTextLineFile::Mode::Write));
  // The stream buffers, so the failure may surface on a later write or at Close.
  bool bAllWritten = true;
  // 10000 lines of 102 bytes, about 1 MB, overflow the stdio buffer, so the device's failure must
  // surface on some write or at Close; the test accepts either.
  for (int i = 0; i < 10000; ++i) bAllWritten = file.WriteLine(std::string(100, 'x')) && bAllWritten;
  const bool bClosed = file.Close();
  EXPECT_FALSE(bAllWritten && bClosed);
}

TEST_F(TextLineFileTest, ReadFieldTakesTrimmedTextBeforeFirstComma) {
  const std::string strPath = WriteBytes(
      " name ,more,fields\r\n"
      "  whole line  \r\n"
      "\r\n"
      ",after comma\r\n"
      "\tTab Name\t,x\n"
      "trailing\r\n");
  CDatFileReader reader;
  ASSERT_TRUE(reader.Open(strPath, CTextLineFile::Mode::Read));
  // The CR LF empty line and the line starting with a comma both give an empty field without
  // setting the end flag; the tab-bounded name with a bare LF end still trims to Tab Name.
  const std::vector<std::string> expected = {"name", "whole line", "", "", "Tab Name", "trailing"};
  for (const std::string& strField : expected) {
    EXPECT_EQ(reader.ReadField(), strField);
    EXPECT_FALSE(reader.IsAtEnd());
  }
  // A seventh read finds no bytes, giving an empty field with the end flag set.
  EXPECT_EQ(reader.ReadField(), "");
  EXPECT_TRUE(reader.IsAtEnd());
}

TEST_F(TextLineFileTest, SkipLineDropsOneLine) {
  CDatFileReader reader;
  ASSERT_TRUE(reader.Open(WriteBytes("header,1\r\nfirst,2\r\n"), CTextLineFile::Mode::Read));
  reader.SkipLine();
  EXPECT_EQ(reader.ReadField(), "first");
}

// A catalogue line is short; a file without line ends is not read whole.
TEST_F(TextLineFileTest, ReadFieldCutsOverlongLinesAndPassesOverTheirRest) {
  const std::string strPath = WriteBytes("first,1\r\n" + std::string(3 * 1024 * 1024, 'x') + ",2\r\nsecond,3\r\n");
  CDatFileReader reader;
  ASSERT_TRUE(reader.Open(strPath, CTextLineFile::Mode::Read));
  EXPECT_EQ(reader.ReadField(), "first");
  // ReadLine stops after 4096 bytes, all x, before the comma. SkipRestOfLine then drops the
  // remaining x bytes and ",2" with its CR LF, so the next field is second.
  EXPECT_EQ(reader.ReadField(), std::string(CDatFileReader::kMaxLineBytes, 'x'));
  EXPECT_EQ(reader.ReadField(), "second");
  // SkipLine at the end reads nothing and sets the end flag.
  reader.SkipLine();
  EXPECT_TRUE(reader.IsAtEnd());
}

}  // namespace
