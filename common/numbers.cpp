#include "common/numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/failure.h"

namespace tabulon {

namespace {

// The common case – blanks, a sign and up to 15 digits, as index record
// numbers and lengths are written – read without building a text for strtod.
// False when a point, an exponent or more digits follow.
bool integerValue(std::string_view text, double& value) {
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
  };
  skipBlanks();
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long digits = 0;
  int count = 0;
  for (;; ++i) {
    skipBlanks();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    if (++count > 15) return false;
    digits = digits * 10 + (text[i] - '0');
  }
  if (i < text.size()) {
    char c = text[i];
    if (c == '.' || c == 'E' || c == 'e' || c == 'D' || c == 'd') return false;
  }
  value = negative ? -static_cast<double>(digits) : static_cast<double>(digits);
  return true;
}

}  // namespace

double numericValue(std::string_view text) {
  double fast;
  if (integerValue(text, fast)) return fast;
  std::string clean;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      ++i;
  };
  auto isDigit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  // Digits onto `into`, blanks among and after them skipped; whether there
  // was one.
  auto takeDigits = [&](std::string& into) {
    bool any = false;
    for (skipBlanks(); isDigit(); skipBlanks()) {
      into += text[i++];
      any = true;
    }
    return any;
  };
  skipBlanks();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    clean += text[i++];
    skipBlanks();
  }
  bool digits = takeDigits(clean);
  if (i < text.size() && text[i] == '.') {
    clean += text[i++];
    digits = takeDigits(clean) || digits;
  }
  if (!digits) return 0.0;
  skipBlanks();
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    std::string exponent = "e";
    ++i;
    skipBlanks();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent += text[i++];
    }
    if (takeDigits(exponent)) clean += exponent;
  }
  return std::strtod(clean.c_str(), nullptr);
}

int roundToInt16(double value, int location) {
  if (!(value > -32768.5 && value < 32767.5)) throw Failure{kErrOverflow, location};
  // A whole number (every record number of an index) is itself.
  if (const int whole = static_cast<int>(value); whole == value) return whole;
  double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
  return static_cast<int>(r);
}

}  // namespace tabulon
