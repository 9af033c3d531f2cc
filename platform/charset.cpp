#include "platform/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace tabulon {

namespace {

bool isUtf8Name(const std::string& codeset) {
  std::string n;
  for (char c : codeset) {
    if (c != '-' && c != '_') n.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  return n == "UTF8";
}

// One character through iconv: true when it converted without loss.
bool convert(iconv_t cd, std::string_view in, std::string& out) {
  out.clear();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char inBuf[8];
  char outBuf[16];
  std::memcpy(inBuf, in.data(), in.size());
  char* ip = inBuf;
  size_t inLeft = in.size();
  char* op = outBuf;
  size_t outLeft = sizeof outBuf;
  size_t r = iconv(cd, &ip, &inLeft, &op, &outLeft);
  if (r == static_cast<size_t>(-1) || inLeft != 0) return false;
  // A stateful set goes back to its initial shift state.
  if (iconv(cd, nullptr, nullptr, &op, &outLeft) == static_cast<size_t>(-1)) return false;
  out.assign(outBuf, static_cast<size_t>(op - outBuf));
  return r == 0 && !out.empty();
}

// The plain letter of each letter of code page 437 at 128..238, for a set
// that lacks it; 0 where there is none. One character each, since a glyph
// fills one cell: ß is s, Æ is A. The C library's transliteration depends
// on the locale (C gives "?"), so this table comes first.
char plainLetter(uint8_t byte) {
  static constexpr const char* kFrom128 =  // 128..167
      "CueaaaaceeeiiiAAEaAooouuyOU"  // Ç ü é â ä à å ç ê ë è ï î ì Ä Å É æ Æ ô ö ò û ù ÿ Ö Ü
      "\0\0\0\0"                           // ¢ £ ¥ ₧
      "faiounNao";                         // ƒ á í ó ú ñ Ñ ª º
  static constexpr const char* kFrom224 =  // 224..238
      "asGpSsutFTOd\0fe";                  // α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε
  if (byte >= 128 && byte <= 167) return kFrom128[byte - 128];
  if (byte >= 224 && byte <= 238) return kFrom224[byte - 224];
  return 0;
}

}  // namespace

char asciiStandIn(char32_t cp) {
  if (cp == 0x2500 || cp == 0x2550) return '-';
  if (cp == 0x2502 || cp == 0x2551) return '|';
  if (cp >= 0x2500 && cp <= 0x257F) return '+';
  if ((cp >= 0x2580 && cp <= 0x259F) || cp == 0x25A0) return '#';
  return 0;
}

TerminalCharset::TerminalCharset(const CodePage& page) : page_(&page) {
  for (int b = 0; b < 256; ++b) {
    std::string_view g = page.utf8(static_cast<uint8_t>(b));
    Glyph& glyph = glyphs_[static_cast<size_t>(b)];
    std::memcpy(glyph.bytes, g.data(), g.size());
    glyph.size = static_cast<uint8_t>(g.size());
  }
  typed_.fill(-1);
}

TerminalCharset::TerminalCharset(const std::string& codeset, const CodePage& page)
    : TerminalCharset(page) {
  if (isUtf8Name(codeset)) return;
  utf8_ = false;
  iconv_t exact = iconv_open(codeset.c_str(), "UTF-8");
  iconv_t translit = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
  iconv_t typed = iconv_open("UTF-32LE", codeset.c_str());
  std::string out;
  for (int b = 0; b < 256; ++b) {
    Glyph& glyph = glyphs_[static_cast<size_t>(b)];
    std::string_view utf8 = page.utf8(static_cast<uint8_t>(b));
    char32_t cp = page.toUnicode(static_cast<uint8_t>(b));
    const bool page437 = page.number() == 437;
    if (cp < 0x80) {
      out.assign(1, static_cast<char>(cp));  // every terminal set holds ASCII
    } else if (convert(exact, utf8, out)) {
    } else if (char standIn = asciiStandIn(cp)) {
      out.assign(1, standIn);
    } else if (char plain = page437 ? plainLetter(static_cast<uint8_t>(b)) : 0) {
      out.assign(1, plain);
    } else if (convert(translit, utf8, out) && out.size() == 1 && out != "?") {
    } else if (char key = page.isLetter(static_cast<uint8_t>(b))
                              ? page.sortKey(static_cast<uint8_t>(b))[0]
                              : 0;
               key >= 'a' && key <= 'z') {
      out.assign(1, key);  // the letter without its accent
    } else {
      // A transliteration of several characters ("1/2") would move every
      // cell after it.
      out = "?";
    }
    if (out.empty() || out.size() > sizeof glyph.bytes) out = "?";
    std::memcpy(glyph.bytes, out.data(), out.size());
    glyph.size = static_cast<uint8_t>(out.size());
  }
  for (int b = 128; b < 256; ++b) {
    char in = static_cast<char>(b);
    if (!convert(typed, std::string_view(&in, 1), out) || out.size() != 4) continue;
    char32_t cp = static_cast<char32_t>(static_cast<unsigned char>(out[0])) |
                  static_cast<char32_t>(static_cast<unsigned char>(out[1])) << 8 |
                  static_cast<char32_t>(static_cast<unsigned char>(out[2])) << 16 |
                  static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
    typed_[static_cast<size_t>(b - 128)] = static_cast<int16_t>(page.fromUnicode(cp));
  }
  for (iconv_t cd : {exact, translit, typed}) {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
}

std::string localeCodeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";  // a locale not installed: C
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset;
}

}  // namespace tabulon
