// Small text layouts the editor's displays share.
#pragma once

#include <string>

namespace tabulon {

// A number right-aligned in two columns (" 7", "12", "-5"). A number that
// needs more room is printed whole behind a "%" ("%100", "%-10"), the way
// a two-column number picture marks an overflow.
inline std::string twoColumn(long long n) {
  std::string digits = std::to_string(n);
  if (digits.size() > 2) return "%" + digits;
  if (digits.size() < 2) digits.insert(0, 1, ' ');
  return digits;
}

// The start of a listed or edited form line: its number in two columns and
// ">"; the text follows in screen column 4.
inline std::string linePrefix(int lineNumber) {
  return twoColumn(lineNumber) + ">";
}

}  // namespace tabulon
