#include "platform/key_script.h"

#include <cctype>
#include <stdexcept>

namespace tabulon {

namespace {
std::string extended(int code) {
  return std::string(1, '\0') + static_cast<char>(code);
}

std::string namedKey(std::string_view name) {
  struct Named {
    std::string_view name;
    int code;
    bool ext;
  };
  static const Named table[] = {
      {"Enter", 13, false}, {"Esc", 27, false}, {"Space", 32, false}, {"Tab", 9, false},
      {"BS", 8, false},     {"lt", '<', false}, {"Left", 75, true},   {"Right", 77, true},
      {"Up", 72, true},     {"Down", 80, true}, {"Home", 71, true},   {"End", 79, true},
      {"Ins", 82, true},    {"Del", 83, true},  {"PgUp", 73, true},   {"PgDn", 81, true},
  };
  for (const Named& n : table) {
    if (n.name == name) return n.ext ? extended(n.code) : std::string(1, static_cast<char>(n.code));
  }
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    int f = std::stoi(std::string(name.substr(1)));
    if (f >= 1 && f <= 10) return extended(58 + f);
  }
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl-" &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    return std::string(1,
                       static_cast<char>(std::toupper(static_cast<unsigned char>(name[5])) - 64));
  }
  if (name.size() == 3 && name[0] == 'x') {
    return std::string(1, static_cast<char>(std::stoi(std::string(name.substr(1)), nullptr, 16)));
  }
  throw std::invalid_argument("unknown key name <" + std::string(name) + ">");
}
}  // namespace

std::vector<std::string> parseKeyScript(std::string_view script) {
  std::vector<std::string> keys;
  bool lineStart = true;
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\n') {
      lineStart = true;
      continue;
    }
    if (lineStart && c == '#') {
      size_t end = script.find('\n', i);
      i = end == std::string_view::npos ? script.size() : end - 1;
      continue;
    }
    lineStart = false;
    if (c == '<') {
      size_t end = script.find('>', i);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed < in key script");
      std::string_view name = script.substr(i + 1, end - i - 1);
      keys.push_back(name == "Idle" ? std::string() : namedKey(name));
      i = end;
      continue;
    }
    keys.emplace_back(1, c);
  }
  return keys;
}

}  // namespace tabulon
