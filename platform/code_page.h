// The code pages a folder's data sets and forms may be written in: one byte
// a character, ASCII below 128, and each page its own characters above.
// Code page 437 is the one the program always had; a folder that records
// no other is in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon {

class CodePage {
 public:
  // The page's number (437, 850, ...) and its name for iconv ("CP850").
  int number() const { return number_; }
  const char* iconvName() const { return iconvName_; }

  // The character a byte shows on the screen, in a PDF or in UTF-8 text.
  // The bytes below 128 are the same in every page: control codes show as
  // their glyphs (1 is U+263A), 0 as a blank. 255 shows as a blank too; a
  // byte the page leaves undefined shows as U+FFFD.
  char32_t toUnicode(uint8_t byte) const { return unicode_[byte]; }
  // The UTF-8 form of a byte's glyph (one to three bytes).
  std::string_view utf8(uint8_t byte) const {
    const Glyph& g = glyphs_[byte];
    return {g.bytes, g.size};
  }
  // The UTF-8 form of a data byte as text rather than on screen: the glyph,
  // except that 255 is the no-break space it stands for.
  std::string_view textUtf8(uint8_t byte) const {
    return byte == 255 ? std::string_view("\xC2\xA0") : utf8(byte);
  }
  // Data bytes as UTF-8 text, each as textUtf8 gives it.
  void appendUtf8(std::string& out, std::string_view bytes) const;
  std::string toUtf8(std::string_view bytes) const;

  // The byte 128..255 that shows a code point, or -1 when the page has
  // none. ASCII and the control glyphs are not looked up here.
  int fromUnicode(char32_t codePoint) const;
  // Whether the page defines the byte (every byte below 128 is defined).
  bool defines(uint8_t byte) const { return unicode_[byte] != 0xFFFD; }
  // Whether a byte 128..255 shows a letter (accented Latin, Greek,
  // Cyrillic): the characters beyond ASCII that typed text may hold.
  bool isLetter(uint8_t byte) const { return (letters_[byte / 64] >> (byte % 64)) & 1; }
  // What a byte 128..255 sorts as: its letters without accent and case
  // ("ae" for æ), the byte of its upper-case form, or the byte itself.
  std::string_view sortKey(uint8_t byte) const { return sortKeys_[byte & 0x7F]; }

  // Built from the page's characters at 128..255 (0: none) and sort keys.
  CodePage(int number, const char* iconvName, const char32_t* upper, const char* const* sortKeys);

 private:
  struct Glyph {
    char bytes[4];
    uint8_t size;
  };
  int number_;
  const char* iconvName_;
  std::array<char32_t, 256> unicode_{};
  std::array<Glyph, 256> glyphs_{};
  std::array<uint64_t, 4> letters_{};
  const char* const* sortKeys_;
};

// The page of that number, or nullptr when it is none of them.
const CodePage* findCodePage(int number);
const CodePage& codePage437();
// The numbers, for messages and help: "437, 850, 852, 857, 858, 865, 866".
std::string codePageNumbers();

// The code page of the program's own screen and keyboard: the folder's,
// set at start-up; 437 until then and after resetPlatform().
const CodePage& activeCodePage();
void setActiveCodePage(const CodePage& page);

// The tables made from iconv at build time (code_page_tables.cpp).
namespace code_page_tables {
struct PageTable {
  int number;
  const char* iconvName;
  char32_t upper[128];
  const char* sortKeys[128];
};
extern const PageTable kPages[6];
}  // namespace code_page_tables

}  // namespace tabulon
