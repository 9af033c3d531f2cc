// Numbers written with a decimal comma, as German and French spreadsheets
// write them ("1.234,56", "-5,00"), read so that a numeric field can hold
// them with a point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulon::import {

struct DecimalCommaNumber {
  bool number = false;    // the whole value (outer blanks aside) is one
  bool hasComma = false;  // it has a decimal comma
  size_t character = 0;   // when no number: the first character (from 1) that does not fit
  std::string withPoint;  // when a number: grouping dropped, the comma a point
};

// Optional sign, digits, optional comma and fraction digits. The digits
// before the comma may be grouped by threes with dots, blanks or no-break
// spaces (one kind in a value): "1.234.567,8", "1 234,5".
DecimalCommaNumber readDecimalComma(std::string_view utf8);

}  // namespace tabulon::import
