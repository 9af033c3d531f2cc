// The field reference syntax of form lines: "|", an optional "-", the
// field number, "\". The editor and the merge read references alike.
#pragma once

#include <string_view>

namespace tabulon {

// A character that may stand between "|" and "\": a digit or "-".
inline bool isReferenceChar(char c) {
  return (c >= '0' && c <= '9') || c == '-';
}

// What parseReference found at a "|".
struct ParsedReference {
  bool valid = false;
  // The characters between "|" and "\" (as far as they were digits or "-").
  std::string_view text;
  int number = 0;  // magnitude: the field number; negative: trim requested
  // Columns the reference takes in its line, "|" and "\" included.
  int length() const { return static_cast<int>(text.size()) + 2; }
};

// The signed number of a reference text: an optional leading "-", then the
// digits up to the first character that is not a digit; no digit gives 0.
// "12" 12, "-7" -7, "007" 7, "1-2" 1, "-1-" -1, "--3" 0, "-" 0, "" 0.
int referenceNumber(std::string_view text);

// Examines the reference whose "|" stands at `column` (from 1) of `line`: at
// most the 4 columns after it, closed by the first "\". Valid when closed,
// only digits and "-" before the "\", and the field number is 1 to
// `fieldCount`.
ParsedReference parseReference(std::string_view line, int column, int fieldCount);

}  // namespace tabulon
