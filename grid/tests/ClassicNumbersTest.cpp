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
  EXPECT_EQ(classic::Atoi(" 25abc"), 25);
}

TEST(ClassicNumbersTest, FormatDoubleRoundTripsTypicalCoordinates) {
  for (double dValue : {0.0, 2000.0, -7400.25, 0.000123456789012345, 1234567.891})
    EXPECT_DOUBLE_EQ(classic::Atof(classic::FormatDouble(dValue)), dValue);
  EXPECT_EQ(classic::FormatDouble(1500), "1500");
  EXPECT_EQ(classic::FormatDouble(-0.5), "-0.5");
}

}  // namespace
