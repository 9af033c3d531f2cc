#include "datafiles/reference_syntax.h"

#include <cstdlib>

namespace tabulon {

int referenceNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int value = 0;
  // A reference text holds at most 3 characters; the cap only keeps longer
  // texts from overflowing.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < 100000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

ParsedReference parseReference(std::string_view line, int column, int fieldCount) {
  ParsedReference ref;
  const size_t first = static_cast<size_t>(column);  // index of column + 1
  size_t textEnd = first;
  bool fault = false;
  bool closed = false;
  for (size_t i = first; i < first + 4; ++i) {
    if (i >= line.size()) {
      // Beyond the end of the line: the reference can no longer close.
      fault = true;
      break;
    }
    char c = line[i];
    if (c == '\\') {
      closed = true;
      break;
    }
    if (!isReferenceChar(c)) {
      fault = true;
    } else if (!fault) {
      textEnd = i + 1;
    }
  }
  if (!closed) return ref;
  ref.text = line.substr(first, textEnd - first);
  ref.number = referenceNumber(ref.text);
  int field = std::abs(ref.number);
  ref.valid = !fault && field >= 1 && field <= fieldCount;
  return ref;
}

}  // namespace tabulon
