/*
 * Builds a code page's lookup tables (code point, UTF-8 glyph, letter bit) when the page is first
 * asked for. Page 437 has index 0 and the generated tables follow, so findCodePage can match a
 * number without building a page. The pages are function-local statics, so pointers to them stay
 * valid while the program runs.
 */
#include "platform/code_page.h"

#include <array>
#include <utility>

#include "platform/cp437.h"

namespace tabulon {

namespace {

// Whether a code point is a letter typed text may hold: Latin with its
// accents, Greek and Cyrillic, and the ordinal and micro signs (which code
// page 437 always took as letters).
bool isLetterCodePoint(char32_t cp) {
  if (cp == 0xAA || cp == 0xB5 || cp == 0xBA) return true;
  // The exceptions here and below are no letters: the multiplication and division signs, a Greek
  // raised dot, and the Cyrillic thousands sign with its combining marks.
  if (cp >= 0xC0 && cp <= 0x24F) return cp != 0xD7 && cp != 0xF7;
  if (cp >= 0x386 && cp <= 0x3FF) return cp != 0x387;
  if (cp >= 0x400 && cp <= 0x52F) return cp < 0x482 || cp > 0x489;
  return false;
}

// Three bytes at most, so cp must not exceed U+FFFF; no terminator is written. U+00E9 gives 0xC0 |
// 3 and 0x80 | 0x29, the bytes C3 A9.
void encodeUtf8(char32_t cp, char* bytes, uint8_t& size) {
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    size = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    size = 2;
  } else {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    size = 3;
  }
}

// Each byte as a string of its own, for the sort keys that are the byte.
struct SelfBytes {
  // The second byte stays 0, which ends each entry as the C string that sortKey needs.
  char bytes[128][2]{};
  constexpr SelfBytes() {
    for (int b = 0; b < 128; ++b)
      bytes[b][0] = static_cast<char>(b + 128);
  }
};
constexpr SelfBytes kSelf;

struct Cp437Keys {
  const char* keys[128]{};
  constexpr Cp437Keys() {
    constexpr const char* kFolded[] = {
        "c", "u",  "e",  "a", "a", "a", "a", "c", "e", "e", "e", "i", "i", "i", "a", "a",  // 128
        "e", "ae", "ae", "o", "o", "o", "u", "u", "y", "o", "u",                           // 144
    };
    constexpr const char* kAcute[] = {"a", "i", "o", "u", "n", "n"};  // 160..165
    // Every key starts as the byte itself and the letters then overwrite theirs, so the order
    // matters. Indexes are the byte less 128: byte 130 takes kFolded[2], "e", and 0x20 is byte
    // 160.
    for (int b = 0; b < 128; ++b)
      keys[b] = kSelf.bytes[b];
    for (size_t i = 0; i < std::size(kFolded); ++i)
      keys[i] = kFolded[i];
    for (size_t i = 0; i < std::size(kAcute); ++i)
      keys[0x20 + i] = kAcute[i];
    keys[0xE1 - 128] = "ss";
  }
};
constexpr Cp437Keys kKeys437;

constexpr size_t kPageCount = 1 + std::size(code_page_tables::kPages);

int pageNumber(size_t i) {
  return i == 0 ? 437 : code_page_tables::kPages[i - 1].number;
}

// Each page is built the first time it is asked for: a run uses one or
// two, and building all of them took a good part of a small job's start.
template <size_t I>
const CodePage& builtPage() {
  if constexpr (I == 0) {
    static const CodePage page(437, "CP437", nullptr, kKeys437.keys);
    return page;
  } else {
    const code_page_tables::PageTable& t = code_page_tables::kPages[I - 1];
    static const CodePage page(t.number, t.iconvName, t.upper, t.sortKeys);
    return page;
  }
}

template <size_t... I>
constexpr std::array<const CodePage& (*)(), kPageCount> builders(std::index_sequence<I...>) {
  return {&builtPage<I>...};
}
// Holds functions, not pages, so this table builds nothing; it turns a run-time index into the
// constant one builtPage needs.
constexpr auto kBuild = builders(std::make_index_sequence<kPageCount>());

const CodePage* gActive = nullptr;

}  // namespace

CodePage::CodePage(int number, const char* iconvName, const char32_t* upper,
                   const char* const* sortKeys)
    : number_(number), iconvName_(iconvName), sortKeys_(sortKeys) {
  for (int b = 0; b < 256; ++b) {
    char32_t cp = cp437ToUnicode(static_cast<uint8_t>(b));
    // Byte 255 keeps its common value whatever the table says. A 0 becomes U+FFFD, which defines()
    // tests for.
    if (upper != nullptr && b >= 128 && b < 255) cp = upper[b - 128] == 0 ? 0xFFFD : upper[b - 128];
    unicode_[static_cast<size_t>(b)] = cp;
    Glyph& g = glyphs_[static_cast<size_t>(b)];
    encodeUtf8(cp, g.bytes, g.size);
    // Byte 130 sets bit 2 of word 2, where isLetter looks.
    if (b >= 128 && isLetterCodePoint(cp))
      letters_[static_cast<size_t>(b / 64)] |= 1ULL << (b % 64);
  }
}

void CodePage::appendUtf8(std::string& out, std::string_view bytes) const {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b >= 32 && b <= 126) {
      out += c;  // printable ASCII is itself
    } else {
      out += textUtf8(b);
    }
  }
}

std::string CodePage::toUtf8(std::string_view bytes) const {
  std::string out;
  appendUtf8(out, bytes);
  return out;
}

int CodePage::fromUnicode(char32_t codePoint) const {
  // The reverse of textUtf8; the loop below leaves out 255, whose stored character is a blank.
  if (codePoint == 0x00A0) return 255;
  // U+FFFD would otherwise match the first undefined byte.
  if (codePoint < 0x80 || codePoint == 0xFFFD) return -1;
  for (int b = 128; b < 255; ++b) {
    if (unicode_[static_cast<size_t>(b)] == codePoint) return b;
  }
  return -1;
}

const CodePage* findCodePage(int number) {
  for (size_t i = 0; i < kPageCount; ++i) {
    if (pageNumber(i) == number) return &kBuild[i]();
  }
  return nullptr;
}

const CodePage& codePage437() {
  return builtPage<0>();
}

std::string codePageNumbers() {
  std::string out;
  for (size_t i = 0; i < kPageCount; ++i)
    out += (out.empty() ? "" : ", ") + std::to_string(pageNumber(i));
  return out;
}

const CodePage& activeCodePage() {
  return gActive != nullptr ? *gActive : codePage437();
}

// Keeps the address only, so the page must outlive its use as the active one.
void setActiveCodePage(const CodePage& page) {
  gActive = &page;
}

}  // namespace tabulon
