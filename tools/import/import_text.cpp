/*
 * Builds the pieces of text that the import's messages are put together from, with small tests and
 * trims for single characters.
 */
#include "tools/import/import_text.h"

#include <cstdio>

#include "platform/cp437.h"

namespace tabulon::import {

std::string at(long long line, size_t field) {
  return "line " + std::to_string(line) + ", field " + std::to_string(field + 1);
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

std::string codePointName(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string byteName(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

std::string shortValue(std::string_view utf8) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, i);
    // Input that does not decode has size 0 and counts as one character of one byte, so the loop
    // still ends.
    i += c.size == 0 ? 1 : c.size;
    // A value of exactly 40 characters stays whole; with 41, the first 40 are quoted and dots
    // follow.
    if (++chars == 40 && i < utf8.size()) return quote(utf8.substr(0, i)) + "...";
  }
  return quote(utf8);
}

}  // namespace tabulon::import
