/*
 * Checks three engine helpers. SeCodeName turns a full 32-bit code into a fixed display name, or
 * into an empty string when the code is not in its table. IsEcwOrJp2Name decides from the text
 * after the last dot whether a path goes to the ECW/JP2 codec. SetMagickTmpDirFor points the
 * MAGICK_TMPDIR environment variable at the output file's folder. The environment test sets a
 * marker value before each case, so each case shows whether the call changed the variable, and it
 * removes the variable at the end so later tests do not inherit it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "MagickEnvironment.h"
#include "MosaicCompressor.h"
#include "SeException.h"

TEST(SeCodeName, NamesEveryCodeOfTheTableLetterForLetter) {
  const struct {
    uint32_t nCode;
    const char* szName;
  } kCases[] = {
      {0x80000001u, "Guard Page"},
      {0x80000002u, "Data Type Misalignment"},
      {0x80000003u, "Break Point"},
      {0x80000004u, "Single Step"},
      {0xC0000005u, "Access Violation"},
      {0xC0000006u, "In Page"},
      {0xC0000008u, "Invalid Handle"},
      {0xC000001Du, "Illegal Instruction"},
      {0xC0000025u, "Non-Continuable Exception"},
      {0xC0000026u, "Invalid Disposition"},
      {0xC000008Cu, "Array Bounds Exceeded"},
      {0xC000008Du, "Float Denormal Operand"},
      {0xC000008Eu, "Float Divide by Zero"},
      {0xC000008Fu, "Float Inexact Result"},
      {0xC0000090u, "Float Invalid Operation"},
      {0xC0000091u, "Float Overflow"},
      {0xC0000092u, "Float Stack Check"},
      {0xC0000093u, "Float Underflow"},
      {0xC0000094u, "Interger Divide by Zero"},
      {0xC0000095u, "Integer Overflow"},
      {0xC0000096u, "Priveledged Instruction"},
      {0xC00000FDu, "Stack Overflow"},
  };
  // Names must match exactly; a failing case prints its code in hex.
  for (const auto& c : kCases) EXPECT_STREQ(SeCodeName(c.nCode), c.szName) << std::hex << c.nCode;
}

TEST(SeCodeName, KeysOnAllThirtyTwoBitsAndNamesNothingElse) {
  // 0x40000094 and 0x00000094 share the low bits of a listed code but differ in the top bits, and
  // 0xC00000FC sits next to a listed code; all of them must give the empty string.
  for (uint32_t nCode : {0u, 0x40000094u, 0xC0000194u, 0x00000094u, 0xC0000007u, 0xFFFFFFFFu, 0xC00000FCu})
    EXPECT_STREQ(SeCodeName(nCode), "") << std::hex << nCode;
}

// The extension is compared without regard to case, and only after the final dot, so a dot in a
// folder name or a later extension hides it.
TEST(IsEcwOrJp2Name, LooksOnlyAfterTheLastDot) {
  const struct {
    const char* szPath;
    bool bCodec;
  } kCases[] = {
      {"a.JP2", true},         {"b.Ecw", true},          {"/x/y/tile.jp2", true}, {"C:\\maps\\t.ECW", true},
      {"c.ecw2", false},       {"d", false},             {"e.jp2.tif", false},    {"/data.jp2/tile", false},
      {"tile.", false},        {"", false},              {".jp2", true},          {"f.jpx", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsEcwOrJp2Name(c.szPath), c.bCodec) << c.szPath;
  EXPECT_FALSE(IsEcwOrJp2Name(nullptr));
}

TEST(MagickTmpDir, FollowsTheOutputFolderForEitherSeparator) {
  const struct {
    const char* szOutput;
    const char* szExpected;  // null: left untouched
  } kCases[] = {
      {"test.ecw", nullptr},
      {"C:\\out\\a.ecw", "C:\\out"},
      {"/a.jp2", nullptr},
      {"\\a.jp2", nullptr},
      {"/srv/maps/out.jp2", "/srv/maps"},
      {"C:\\out/sub\\a.ecw", "C:\\out/sub"},  // the later separator wins
      {"maps/nested\\", "maps/nested"},
  };
  for (const auto& c : kCases) {
    ::setenv("MAGICK_TMPDIR", "untouched", 1);
    SetMagickTmpDirFor(c.szOutput);
    // The separator nearest the end splits folder from file; a bare name or a file at the root
    // leaves the marker in place, and a trailing separator is dropped.
    EXPECT_STREQ(::getenv("MAGICK_TMPDIR"), c.szExpected ? c.szExpected : "untouched") << c.szOutput;
  }
  ::unsetenv("MAGICK_TMPDIR");
}
