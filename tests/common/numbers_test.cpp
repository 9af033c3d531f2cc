/*
 * Pins down how text is read as a number and how a number is rounded to a 16-bit integer. A table
 * of texts runs through numericValue, and roundToInt16 is tried at halves and at both ends of its
 * range.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/failure.h"
#include "tests/expect_failure.h"

namespace tabulon {
namespace {

TEST(NumericValue, ReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    double value;
  };
  // Blanks are skipped even between digits, so " 1 2" reads as 12. Reading stops where the number
  // cannot go on, and D serves as an exponent letter like E.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"12", 12},
      {" 1 2", 12},
      {"\t7", 7},
      {"05", 5},
      {"12.5", 12.5},
      {"-3", -3},
      {"+4", 4},
      {"1.5x", 1.5},
      {"7.4 ", 7.4},
      {"1E3", 1000},
      {"2e-1", 0.2},
      {"1E", 1},
      {"3D2", 300},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"- 5", -5},
      {"12abc", 12},
      {"100.0", 100},
      {"   ", 0},
      {"1,000", 1},
      {"0012", 12},
      {"1 2 ", 12},
      {"+", 0},
      {"  -12  ", -12},
      {"1 2.5", 12.5},
      {"7e1", 70},
      {"12d", 12},
      {"123456789012345678", 123456789012345678.0},
      {"9999", 9999},
      {"-0", 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(numericValue(c.text), c.value) << c.text;
}

TEST(RoundToInt16, HalvesAwayFromZeroAndOverflowIsCode6) {
  EXPECT_EQ(roundToInt16(12.5, 1), 13);
  EXPECT_EQ(roundToInt16(-12.5, 1), -13);
  EXPECT_EQ(roundToInt16(7.4, 1), 7);
  // The rounded value decides: 32767.4 still fits as 32767, while 32767.5 would become 32768 and
  // fails.
  EXPECT_EQ(roundToInt16(32767.4, 1), 32767);
  EXPECT_EQ(roundToInt16(-32768.4, 1), -32768);
  for (double v : {32767.5, -32768.5, 1e10, HUGE_VAL}) {
    SCOPED_TRACE(v);
    EXPECT_FAILURE(roundToInt16(v, 2480), 6, 2480);
  }
}

}  // namespace
}  // namespace tabulon
