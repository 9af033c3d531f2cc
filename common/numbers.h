// The numeric value of a text and the 16-bit rounding, shared by every
// reading of a number: typed answers, header lengths, index record numbers
// and comparisons of numeric fields.
#pragma once

#include <string_view>

namespace tabulon {

// Reads a decimal number from the start of `text`: blanks and tabs are
// skipped wherever they stand; optional sign, digits, optional point and
// fraction, optional exponent. Stops at the first character that cannot
// continue it; no leading number gives 0.
double numericValue(std::string_view text);

// Rounds half away from zero to a 16-bit signed integer; outside that range
// it fails with code 6 (overflow) at `location`.
int roundToInt16(double value, int location);

}  // namespace tabulon
