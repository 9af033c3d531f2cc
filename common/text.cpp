/*
 * Trims, cuts and compares text held in strings: trimmedView finds the wanted range without
 * copying, and trimBlanks applies that range to the string itself.
 */
#include "common/text.h"

#include <algorithm>
#include <cctype>

namespace tabulon {

void stripExtension(std::string& answer) {
  size_t dot = answer.find('.');
  if (dot != std::string::npos) answer.resize(dot);
}

std::string_view trimmedView(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && (text[b] == ' ' || text[b] == '\r' || text[b] == '\n'))
    ++b;
  size_t e = text.size();
  // Only blanks go at this end: a CR or LF there stops the cut.
  while (e > b && text[e - 1] == ' ')
    --e;
  return text.substr(b, e - b);
}

void trimBlanks(std::string& text) {
  std::string_view t = trimmedView(text);
  size_t begin = static_cast<size_t>(t.data() - text.data());
  // The tail is erased first, because erasing the front would shift the text and make this
  // position wrong.
  text.erase(begin + t.size());
  text.erase(0, begin);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace tabulon
