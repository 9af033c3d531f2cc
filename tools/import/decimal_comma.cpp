/*
 * Reads a value written with a decimal comma in one pass over its code points and rewrites it with
 * a point: "1.234,56" becomes "1234.56". Sign, grouped digits and fraction are taken in that
 * order, and the first place that does not fit ends the reading.
 */
#include "tools/import/decimal_comma.h"

#include <vector>

#include "platform/cp437.h"

namespace tabulon::import {

namespace {

bool isDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

bool isGroupSeparator(char32_t c) {
  return c == '.' || c == ' ' || c == 0xA0 || c == 0x202F;
}

}  // namespace

DecimalCommaNumber readDecimalComma(std::string_view utf8) {
  DecimalCommaNumber out;
  std::vector<char32_t> cps;
  for (size_t i = 0; i < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, i);
    cps.push_back(c.size == 0 ? 0xFFFD : c.codePoint);
    i += c.size == 0 ? 1 : c.size;
  }
  size_t begin = 0, end = cps.size();
  while (begin < end && cps[begin] == ' ')
    ++begin;
  while (end > begin && cps[end - 1] == ' ')
    --end;
  auto fail = [&](size_t k) {
    out.character = k + 1;
    return out;
  };
  if (begin == end) return fail(begin);
  // The outer blanks are put back around the number, so only dropped grouping makes it shorter.
  std::string number(begin, ' ');
  size_t k = begin;
  if (cps[k] == '+' || cps[k] == '-') number += static_cast<char>(cps[k++]);
  auto digits = [&] {
    size_t from = k;
    while (k < end && isDigit(cps[k]))
      number += static_cast<char>(cps[k++]);
    return k - from;
  };
  const size_t first = digits();
  if (first == 0) return fail(k);
  char32_t separator = 0;
  while (k < end && isGroupSeparator(cps[k]) && (separator == 0 || cps[k] == separator)) {
    if (first > 3) return fail(k);  // a grouped number begins with 1 to 3 digits
    separator = cps[k];
    const size_t at = k++;
    const size_t group = digits();
    // In "1.2345" k is 6 and the group 4, so 6 - 4 + 3 points at the 5, reported as character 6.
    if (group > 3) return fail(k - group + 3);
    if (group < 3) return fail(k < end ? k : at);
  }
  if (k < end && cps[k] == ',') {
    const size_t comma = k++;
    number += '.';
    if (digits() == 0) return fail(k < end ? k : comma);
    // Set before the last check, so "1,5x" returns it true with `number` false.
    out.hasComma = true;
  }
  if (k < end) return fail(k);
  number.append(cps.size() - end, ' ');
  out.number = true;
  out.character = 0;
  out.withPoint = std::move(number);
  return out;
}

}  // namespace tabulon::import
