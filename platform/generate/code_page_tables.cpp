// Writes the tables of the code pages other than 437 as C++, from the C
// library's iconv, once at build time: the programs then need no converter
// modules at run time and start as fast in every code page.
//
// For each page and each byte 128..255: the character (0 where the page
// has none), and the byte's sort key (its plain lower-case letters, or the
// byte of its upper-case form, or the byte itself).

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Page {
  int number;
  const char* iconvName;
};
constexpr Page kPages[] = {{850, "IBM850"}, {852, "IBM852"}, {857, "IBM857"},
                           {858, "IBM858"}, {865, "IBM865"}, {866, "IBM866"}};

bool convert(iconv_t cd, const std::string& in, std::string& out) {
  out.clear();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char inBuf[16];
  char outBuf[64];
  std::memcpy(inBuf, in.data(), in.size());
  char* ip = inBuf;
  size_t inLeft = in.size();
  char* op = outBuf;
  size_t outLeft = sizeof outBuf;
  if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
    return false;
  }
  out.assign(outBuf, static_cast<size_t>(op - outBuf));
  return true;
}

char32_t fromUtf32(const std::string& s) {
  return static_cast<char32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<char32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<char32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<char32_t>(static_cast<unsigned char>(s[3])) << 24;
}

std::string utf32(char32_t cp) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>((cp >> (8 * i)) & 0xFF);
  return s;
}

std::string literal(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char buf[8];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X\"\"", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  // Transliteration and upper case need a UTF-8 locale's tables.
  if (setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "code_page_tables: the locale C.UTF-8 is not installed\n");
    return 1;
  }
  std::string text =
      "// Made by platform/generate/code_page_tables.cpp from iconv: do not edit.\n"
      "#include \"platform/code_page.h\"\n\n"
      "namespace tabulon::code_page_tables {\n\n"
      "const PageTable kPages[] = {\n";
  for (const Page& page : kPages) {
    iconv_t toUnicode = iconv_open("UTF-32LE", page.iconvName);
    iconv_t fromUnicode = iconv_open(page.iconvName, "UTF-32LE");
    iconv_t plain = iconv_open("ASCII//TRANSLIT", "UTF-32LE");
    if (toUnicode == reinterpret_cast<iconv_t>(-1) ||
        fromUnicode == reinterpret_cast<iconv_t>(-1) || plain == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "code_page_tables: iconv has no %s\n", page.iconvName);
      return 1;
    }
    char32_t unicode[128];
    std::string keys[128];
    for (int b = 128; b < 256; ++b) {
      std::string out;
      const std::string in(1, static_cast<char>(b));
      const char32_t cp = convert(toUnicode, in, out) && out.size() == 4 ? fromUtf32(out) : 0;
      unicode[b - 128] = cp;
      std::string& key = keys[b - 128];
      key = in;
      if (cp == 0) continue;
      std::string ascii;
      bool letters = convert(plain, utf32(cp), ascii) && !ascii.empty();
      for (char& c : ascii) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        letters = letters && c >= 'a' && c <= 'z';
      }
      if (letters && iswalpha(static_cast<wint_t>(cp))) {
        key = ascii;
      } else if (const wint_t upper = towupper(static_cast<wint_t>(cp)); upper != cp) {
        std::string back;
        if (convert(fromUnicode, utf32(static_cast<char32_t>(upper)), back) && back.size() == 1) {
          key = back;
        }
      }
    }
    char head[96];
    std::snprintf(head, sizeof head, "    {%d,\n     \"CP%d\",\n     {", page.number, page.number);
    text += head;
    for (int i = 0; i < 128; ++i) {
      char cell[16];
      std::snprintf(cell, sizeof cell, "%s0x%04X,", i % 8 == 0 ? "\n      " : " ",
                    static_cast<unsigned>(unicode[i]));
      text += cell;
    }
    text += "\n     },\n     {";
    for (int i = 0; i < 128; ++i)
      text += (i % 8 == 0 ? "\n      " : " ") + literal(keys[i]) + ",";
    text += "\n     }},\n";
    iconv_close(toUnicode);
    iconv_close(fromUnicode);
    iconv_close(plain);
  }
  text += "};\n\n}  // namespace tabulon::code_page_tables\n";
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
