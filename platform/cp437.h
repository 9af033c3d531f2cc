// Code page 437: the character set the console's bytes are shown in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon {

// The Unicode code point a byte is shown as. Control codes show as their
// glyphs (1 is U+263A); 0 and 255 show as a blank.
char32_t cp437ToUnicode(uint8_t byte);

// The UTF-8 form of a byte's glyph (one to three bytes, never a control code).
std::string_view cp437Utf8(uint8_t byte);

// The byte 128..255 that shows a code point, or -1 when code page 437 has
// none. Used for typed characters, so ASCII and the control glyphs are not
// looked up here.
int cp437FromUnicode(char32_t codePoint);

// Whether a byte 128..255 shows a letter (accented Latin, Greek, ß): the
// characters beyond ASCII that typed text may hold.
bool cp437IsLetter(uint8_t byte);

// The UTF-8 form of a data byte as text rather than on screen: the glyph,
// except that 255 is the no-break space it stands for.
std::string_view cp437TextUtf8(uint8_t byte);
// Data bytes as UTF-8 text, each as cp437TextUtf8 gives it: appended to
// `out`, or as a string of their own.
void appendUtf8FromCp437(std::string& out, std::string_view bytes);
std::string utf8FromCp437(std::string_view bytes);

// One UTF-8 character at `at`: its code point and its length in bytes.
// Size 0 marks bytes that are no UTF-8 (cut short, over-long, a surrogate,
// past U+10FFFF or a stray continuation byte).
struct Utf8Char {
  char32_t codePoint = 0;
  size_t size = 0;
};
Utf8Char decodeUtf8(std::string_view text, size_t at);

}  // namespace tabulon
