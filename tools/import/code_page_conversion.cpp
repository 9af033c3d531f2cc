/*
 * Converts UTF-8 text to the bytes of a folder's code page, one character at a time, and stops at
 * the first one it has to refuse. toCodePage copies ASCII as it is, then asks the page itself, and
 * only with the replace option turns to the Transliterator kept for that page. A refusal comes
 * back in `problem` as the end of a sentence that callers put after their own words, and
 * lacksCharacter recognises one kind of refusal by its wording.
 */
#include "tools/import/code_page_conversion.h"

#include <iconv.h>
#include <locale.h>

#include <map>
#include <memory>

#include "common/text.h"
#include "platform/cp437.h"
#include "tools/common/tool_messages.h"
#include "tools/import/import_text.h"

namespace tabulon::import {

namespace {

// iconv's transliteration into a code page, under a UTF-8 locale whose
// tables it needs (the C locale knows no transliterations).
class Transliterator {
 public:
  explicit Transliterator(const CodePage& page) {
    locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    cd_ = ::iconv_open((std::string(page.iconvName()) + "//TRANSLIT").c_str(), "UTF-8");
  }
  Transliterator(const Transliterator&) = delete;
  Transliterator& operator=(const Transliterator&) = delete;
  ~Transliterator() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
    if (locale_ != static_cast<locale_t>(0)) ::freelocale(locale_);
  }
  // The code page's bytes standing in for `utf8` (one character); "?"
  // where there is none.
  std::string of(std::string_view utf8) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return "?";
    // uselocale changes only the calling thread, and the earlier locale is put back before the
    // result is looked at. If no locale could be made, the conversion runs under the current one.
    locale_t old = locale_ != static_cast<locale_t>(0) ? ::uselocale(locale_) : 0;
    char out[64];
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out;
    size_t oLeft = sizeof out;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // The descriptor is reused, so the call before this one clears state left by an earlier
    // character; the call after it writes any closing shift sequence.
    size_t r = ::iconv(cd_, &in, &inLeft, &o, &oLeft);
    ::iconv(cd_, nullptr, nullptr, &o, &oLeft);
    if (old != static_cast<locale_t>(0)) ::uselocale(old);
    std::string bytes(out, static_cast<size_t>(o - out));
    // Partial output of a failed conversion is discarded. A success may be several bytes, such as
    // EUR for the euro sign, so a replaced value can grow.
    if (r == static_cast<size_t>(-1) || bytes.empty()) return "?";
    for (char& c : bytes) {
      unsigned char b = static_cast<unsigned char>(c);
      if (b < 32 || b == 127) c = '?';
    }
    return bytes;
  }

 private:
  locale_t locale_;
  iconv_t cd_;
};

// Made on first use and kept for the process, one per code page number; the map has no lock.
Transliterator& transliterator(const CodePage& page) {
  static std::map<int, std::unique_ptr<Transliterator>> made;
  std::unique_ptr<Transliterator>& t = made[page.number()];
  if (!t) t = std::make_unique<Transliterator>(page);
  return *t;
}

// Both a part of the message and the mark lacksCharacter looks for, so the two must share this
// constant.
constexpr std::string_view kLacks = ", which code page ";

bool isLineBreak(char32_t cp) {
  return cp == '\r' || cp == '\n' || cp == 0x2028 || cp == 0x2029 || cp == 0x85;
}

}  // namespace

bool lacksCharacter(const CodePageText& text) {
  return text.problem.find(kLacks) != std::string::npos;
}

CodePageText toCodePage(const CodePage& page, std::string_view utf8,
                        const ConvertOptions& options) {
  CodePageText out;
  out.bytes.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t character = 0;
  for (size_t i = 0; i < n;) {
    ++character;
    Utf8Char u = decodeUtf8(utf8, i);
    if (u.size == 0) {
      out.problem =
          "is not valid UTF-8 (byte " + byteName(static_cast<unsigned char>(utf8[i])) + ")";
      out.character = character;
      return out;
    }
    const char32_t cp = u.codePoint;
    std::string_view written = utf8.substr(i, u.size);
    i += u.size;
    // Has to come before the control character test, which would refuse CR, LF and U+0085 even
    // when lines are to be joined.
    if (isLineBreak(cp)) {
      if (!options.joinLines) {
        out.problem = "holds a line break";
        out.character = character;
        return out;
      }
      // CR LF is one break: "a\r\nb" gives "a b" with a single blank.
      if (cp == '\r' && i < n && utf8[i] == '\n') ++i;
      out.bytes.push_back(' ');
      continue;
    }
    if (cp < 32 || (cp >= 127 && cp < 0xA0)) {
      out.problem = "holds a control character (" + codePointName(cp) + ")";
      out.character = character;
      return out;
    }
    if (cp < 127) {
      out.bytes.push_back(static_cast<char>(cp));
      continue;
    }
    int byte = page.fromUnicode(cp);
    if (byte >= 0) {
      out.bytes.push_back(static_cast<char>(byte));
      continue;
    }
    if (options.replace) {
      out.bytes += transliterator(page).of(written);
      out.replaced = true;
      continue;
    }
    std::string shown = tools::isUnsafeOnTerminal(cp)
                            ? codePointName(cp)
                            : std::string(written) + " (" + codePointName(cp) + ")";
    out.problem = "holds " + shown + std::string(kLacks) + std::to_string(page.number()) +
                  " has no character for";
    out.character = character;
    return out;
  }
  return out;
}

}  // namespace tabulon::import
