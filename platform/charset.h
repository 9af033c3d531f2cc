// The terminal's character set: how each console byte (a byte of the
// folder's code page) is written to the terminal and which console byte a
// typed byte stands for, in the locale's character set (UTF-8 or any other
// iconv knows).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace tabulon {

class TerminalCharset {
 public:
  // UTF-8.
  explicit TerminalCharset(const CodePage& page = codePage437());
  // Through iconv. A console character the set lacks is written as an ASCII
  // stand-in: "+", "-" and "|" for the box lines, "#" for the shades and
  // blocks, a letter's transliteration, or "?". A set iconv does not know
  // is taken as ASCII.
  explicit TerminalCharset(const std::string& codeset, const CodePage& page = codePage437());

  bool isUtf8() const { return utf8_; }
  // The code page of the console's bytes.
  const CodePage& page() const { return *page_; }
  // The bytes that show a console byte on the terminal.
  std::string_view glyph(uint8_t consoleByte) const {
    const Glyph& g = glyphs_[consoleByte];
    return {g.bytes, g.size};
  }
  // For a set of single bytes: the console byte that a typed byte 128..255
  // stands for, or -1 when the code page has no such character.
  int typedByte(uint8_t byte) const { return byte < 128 ? byte : typed_[byte - 128]; }

 private:
  struct Glyph {
    char bytes[8];
    uint8_t size;
  };
  const CodePage* page_;
  bool utf8_ = true;
  std::array<Glyph, 256> glyphs_{};
  std::array<int16_t, 128> typed_{};
};

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read
// without changing the program's own locale; "ANSI_X3.4-1968" for C.
std::string localeCodeset();

// The ASCII stand-in for a box line, shade or block; 0 for other characters.
char asciiStandIn(char32_t codePoint);

}  // namespace tabulon
