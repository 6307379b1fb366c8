/*
 * Checks the classic number helpers. ParseDouble and ParseLong accept only a text that is one
 * whole number. Atoi reads a leading number and holds it at the ends of the int range.
 * FormatDouble and FormatShortest print doubles that Atof reads back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ClassicNumbers.h"

namespace {

TEST(ClassicNumbersTest, StrictParsingAcceptsWholeNumbersOnly) {
  struct Case {
    std::string strText;
    bool bDouble;
    double dValue;
    bool bLong;
  };
  // Strictness in numbers: surrounding spaces pass (" -3.5e2 " gives -350), but trailing letters,
  // a decimal comma, nan, inf and the overflowing 1e999 fail. 99999999999999999999 is a valid
  // double (1e20) yet too large for a long.
  const std::vector<Case> cases = {
      {"12", true, 12, true},          {" -3.5e2 ", true, -350, false}, {"1.5", true, 1.5, false},
      {"25abc", false, 0, false},      {"1,5", false, 0, false},        {"", false, 0, false},
      {"abc", false, 0, false},        {"nan", false, 0, false},        {"inf", false, 0, false},
      {"1e999", false, 0, false},      {"+7", true, 7, true},           {"99999999999999999999", true, 1e20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strText);
    double dValue = -1;
    EXPECT_EQ(classic::ParseDouble(c.strText, dValue), c.bDouble);
    if (c.bDouble) {
      EXPECT_DOUBLE_EQ(dValue, c.dValue);
    }
    long nValue = -1;
    EXPECT_EQ(classic::ParseLong(c.strText, nValue), c.bLong);
  }
}

TEST(ClassicNumbersTest, AtoiHoldsValuesBeyondIntAtItsEnds) {
  // 4294967306 is 2^32 + 10: wrapped, it would pass a 1..100 range check as 10.
  EXPECT_EQ(classic::Atoi("4294967306"), INT_MAX);
  EXPECT_EQ(classic::Atoi("-4294967306"), INT_MIN);
  EXPECT_EQ(classic::Atoi("99999999999999999999"), INT_MAX);
  // Unlike ParseLong, Atoi skips leading space and stops at the first non-digit, so " 25abc" gives
  // 25.
  EXPECT_EQ(classic::Atoi(" 25abc"), 25);
}

TEST(ClassicNumbersTest, FormatDoubleRoundTripsTypicalCoordinates) {
  for (double dValue : {0.0, 2000.0, -7400.25, 0.000123456789012345, 1234567.891})
    EXPECT_DOUBLE_EQ(classic::Atof(classic::FormatDouble(dValue)), dValue);
  EXPECT_EQ(classic::FormatDouble(1500), "1500");
  EXPECT_EQ(classic::FormatDouble(-0.5), "-0.5");
}

TEST(ClassicNumbersTest, FormatShortestPrintsTheFewestDigitsThatReadBack) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},           {0.3, "0.3"},         {0.1 * 3, "0.30000000000000004"},
      {5000000.0, "5000000"}, {-7400.25, "-7400.25"}, {0.000123, "0.000123"},
      {1e-12, "1e-12"},     {1e25, "1e+25"},      {2.5e-3, "0.0025"}};
  for (const auto& [dValue, szText] : cases) EXPECT_EQ(classic::FormatShortest(dValue), szText) << szText;
  // This check uses EXPECT_EQ where FormatDouble above needed only EXPECT_DOUBLE_EQ, so it demands
  // a bit-exact round trip. 0.1 * 3 is not the double nearest 0.3, hence its 17 digits.
  for (double dValue : {0.1 * 3, 1234567.891, -0.000123456789012345, 123456789012345678.0})
    EXPECT_EQ(classic::Atof(classic::FormatShortest(dValue)), dValue);
}

}  // namespace
