// The keys as the program receives them: "" when none is waiting, one
// character for an ordinary key, or two characters of which the first has
// code 0 for an extended key. Pasted text arrives marked: each of its keys
// behind kPasted, and the end of the paste as the extended key kPasteEnd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon {

// Ordinary keys with a meaning of their own.
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEscape = 27;
constexpr uint8_t kKeyBreak = 3;     // Ctrl-C
constexpr uint8_t kKeySuspend = 26;  // Ctrl-Z

// Extended codes.
constexpr uint8_t kKeyShiftTab = 15;
constexpr uint8_t kKeyF1 = 59;  // F1 to F10 are 59 to 68
constexpr uint8_t kKeyHome = 71;
constexpr uint8_t kKeyUp = 72;
constexpr uint8_t kKeyPgUp = 73;
constexpr uint8_t kKeyLeft = 75;
constexpr uint8_t kKeyRight = 77;
constexpr uint8_t kKeyEnd = 79;
constexpr uint8_t kKeyDown = 80;
constexpr uint8_t kKeyPgDn = 81;
constexpr uint8_t kKeyInsert = 82;
constexpr uint8_t kKeyDelete = 83;
constexpr uint8_t kKeyF11 = 133;
constexpr uint8_t kKeyF12 = 134;
// Not a key: the end of a paste (no keyboard sends this code).
constexpr uint8_t kKeyPasteEnd = 201;

// Put before a key that came in pasted text. A key of two or more
// characters otherwise starts with 0, so the mark cannot be mistaken for
// Ctrl-A, and code that does not know about pastes finds no key it takes.
constexpr char kPasted = '\x01';

inline std::string extendedKey(uint8_t code) {
  std::string key(2, '\0');
  key[1] = static_cast<char>(code);
  return key;
}

inline bool isExtendedKey(std::string_view key, uint8_t code) {
  return key.size() == 2 && key[0] == '\0' && static_cast<uint8_t>(key[1]) == code;
}

inline bool isPasted(std::string_view key) {
  return key.size() >= 2 && key[0] == kPasted;
}
inline bool isPasteEnd(std::string_view key) {
  return isExtendedKey(key, kKeyPasteEnd);
}
// The key itself, without the paste mark.
inline std::string_view unpasted(std::string_view key) {
  return isPasted(key) ? key.substr(1) : key;
}

}  // namespace tabulon
