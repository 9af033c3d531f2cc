#include "common/text.h"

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
  while (e > b && text[e - 1] == ' ')
    --e;
  return text.substr(b, e - b);
}

void trimBlanks(std::string& text) {
  std::string_view t = trimmedView(text);
  size_t begin = static_cast<size_t>(t.data() - text.data());
  text.erase(begin + t.size());
  text.erase(0, begin);
}

}  // namespace tabulon
