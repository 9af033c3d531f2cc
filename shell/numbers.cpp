/*
 * Turns typed text into a double and a double into a 16-bit integer. Parsing copies only the
 * characters that count into a clean string for strtod, and stops quietly at the first one that
 * does not fit.
 */
#include "shell/numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/failure.h"

namespace tabulon {

double numericValue(std::string_view text) {
  std::string clean;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto isDigit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  skipBlanks();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    clean += text[i++];
    skipBlanks();
  }
  bool digits = false;
  while (true) {
    // Blanks between digits are skipped, so "1 2" reads as 12.
    skipBlanks();
    if (!isDigit()) break;
    clean += text[i++];
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    clean += text[i++];
    while (true) {
      skipBlanks();
      if (!isDigit()) break;
      clean += text[i++];
      digits = true;
    }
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
    bool expDigits = false;
    while (true) {
      skipBlanks();
      if (!isDigit()) break;
      exponent += text[i++];
      expDigits = true;
    }
    // An exponent without digits is dropped: "5E" gives 5, while "1D2" gives 100.
    if (expDigits) clean += exponent;
  }
  return std::strtod(clean.c_str(), nullptr);
}

int roundToInt16(double value, int location) {
  // Written as a negated test so that NaN fails too.
  if (!(value > -32768.5 && value < 32767.5)) throw Failure{kErrOverflow, location};
  // Halves round away from zero: -2.5 becomes -3.
  double r = value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
  return static_cast<int>(r);
}

}  // namespace tabulon
