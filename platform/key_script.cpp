/*
 * Translates script text into key strings in a single pass, one string per key. Bracketed names
 * other than the paste pair and Idle go through a lookup that yields the one- or two-character
 * form, and the parser then adds the paste mark. Two flags carry over between characters: whether
 * a line has just begun, and whether a paste is open. An error throws, so the caller gets no
 * partial list.
 */
#include "platform/key_script.h"

#include <cctype>
#include <stdexcept>

#include "platform/keys.h"

namespace tabulon {

namespace {
std::string namedKey(std::string_view name) {
  struct Named {
    std::string_view name;
    int code;
    bool ext;
  };
  static const Named table[] = {
      {"Enter", kKeyEnter, false}, {"Esc", kKeyEscape, false},       {"Space", ' ', false},
      {"Tab", 9, false},           {"BS", kKeyBackspace, false},     {"lt", '<', false},
      {"Left", kKeyLeft, true},    {"Right", kKeyRight, true},       {"Up", kKeyUp, true},
      {"Down", kKeyDown, true},    {"Home", kKeyHome, true},         {"End", kKeyEnd, true},
      {"Ins", kKeyInsert, true},   {"Del", kKeyDelete, true},        {"PgUp", kKeyPgUp, true},
      {"PgDn", kKeyPgDn, true},    {"ShiftTab", kKeyShiftTab, true},
  };
  for (const Named& n : table) {
    if (n.name == name) {
      return n.ext ? extendedKey(static_cast<uint8_t>(n.code))
                   : std::string(1, static_cast<char>(n.code));
    }
  }
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    int f = std::stoi(std::string(name.substr(1)));
    // F10 gives 59 - 1 + 10 = 68. F11 and F12 do not follow on from it, so they count from their
    // own base: F12 gives 133 - 11 + 12 = 134.
    if (f >= 1 && f <= 10) return extendedKey(static_cast<uint8_t>(kKeyF1 - 1 + f));
    if (f == 11 || f == 12) return extendedKey(static_cast<uint8_t>(kKeyF11 - 11 + f));
  }
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl-" &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    // Either case gives the same control code: Ctrl-c and Ctrl-C are both 67 - 64 = 3, which is
    // kKeyBreak.
    return std::string(1,
                       static_cast<char>(std::toupper(static_cast<unsigned char>(name[5])) - 64));
  }
  if (name.size() == 3 && name[0] == 'x') {
    return std::string(1, static_cast<char>(std::stoi(std::string(name.substr(1)), nullptr, 16)));
  }
  // Names are case-sensitive, so "enter" ends here, as does a number out of range such as F13.
  throw std::invalid_argument("unknown key name <" + std::string(name) + ">");
}
}  // namespace

std::vector<std::string> parseKeyScript(std::string_view script) {
  std::vector<std::string> keys;
  bool lineStart = true;
  bool pasting = false;
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\n') {
      lineStart = true;
      continue;
    }
    if (lineStart && c == '#') {
      size_t end = script.find('\n', i);
      // Stops one short of the newline, so that the loop's increment lands on it and lineStart is
      // set again for the next line.
      i = end == std::string_view::npos ? script.size() : end - 1;
      continue;
    }
    lineStart = false;
    if (c == '<') {
      size_t end = script.find('>', i);
      if (end == std::string_view::npos) throw std::invalid_argument("unclosed < in key script");
      std::string_view name = script.substr(i + 1, end - i - 1);
      i = end;
      if (name == "Paste" || name == "/Paste") {
        // True for an opening bracket inside a paste and for a closing one outside, so pastes
        // cannot nest.
        if (pasting == (name == "Paste"))
          throw std::invalid_argument("unpaired <Paste> in key script");
        pasting = !pasting;
        if (!pasting) keys.push_back(extendedKey(kKeyPasteEnd));
        continue;
      }
      std::string key = name == "Idle" ? std::string() : namedKey(name);
      // An Idle stays empty even inside a paste, since a mark would make it a key.
      if (pasting && !key.empty()) key.insert(key.begin(), kPasted);
      keys.push_back(std::move(key));
      continue;
    }
    keys.emplace_back(1, c);
    if (pasting) keys.back().insert(keys.back().begin(), kPasted);
  }
  if (pasting) throw std::invalid_argument("unclosed <Paste> in key script");
  return keys;
}

}  // namespace tabulon
