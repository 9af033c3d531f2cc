// Keys for driving the whole program at random: single keys and whole
// answers that the program's questions take, weighted towards the ones that
// lead somewhere (names of the fixture's data set and forms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tabulon::test {

inline const char* const kKeyTokens[] = {
    // the menu and one-letter answers
    "1",
    "2",
    "0",
    "3",
    "9",
    "1",
    "2",
    "1",
    "2",
    "A",
    "a",
    "S",
    "s",
    "P",
    "p",
    "D",
    "d",
    "Y",
    "y",
    "N",
    "n",
    "E",
    "e",
    "I",
    "i",
    "M",
    "m",
    "L",
    "l",
    "Q",
    "q",
    "H",
    "h",
    "?",
    // names and numbers, ended by Enter
    "SET<Enter>",
    "SET<Enter>",
    "set.dta<Enter>",
    "NONE<Enter>",
    "<Enter>",
    "<Enter>",
    "FORM<Enter>",
    "FORM<Enter>",
    "LONG<Enter>",
    "NEWFORM<Enter>",
    "ABCDEFGHI<Enter>",
    "B:X<Enter>",
    "A*B<Enter>",
    "OUT<Enter>",
    "OUT<Enter>",
    "1<Enter>",
    "3<Enter>",
    "65<Enter>",
    "66<Enter>",
    "2<Enter>",
    "0<Enter>",
    "Smith<Enter>",
    "100<Enter>",
    // editing keys and text
    "<Left>",
    "<Right>",
    "<End>",
    "<Del>",
    "<Ins>",
    "<BS>",
    "<Home>",
    "<Up>",
    "<F1>",
    "|1\\",
    "|-2\\",
    "|3\\",
    "|9\\",
    "|\\",
    "x",
    "Dear ",
    "\\",
    "~",
    "|",
    // run keys and oddities
    " ",
    " ",
    "<Esc>",
    "<Idle>",
    "<Idle>",
    "<Idle>",
    "<Tab>",
    "<x80>",
    "<xff>",
    "<x1a>",
    "<Ctrl-C>",
};

inline constexpr size_t kKeyTokenCount = sizeof(kKeyTokens) / sizeof(kKeyTokens[0]);

// A key script of `count` tokens picked by a small fixed-seed generator.
inline std::string randomKeyScript(uint64_t seed, size_t count) {
  std::string script;
  uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size_t pick = static_cast<size_t>(x % kKeyTokenCount);
    // The break key ends the program: keep it rare.
    if (pick == kKeyTokenCount - 1 && (x >> 32) % 8 != 0) pick = 0;
    script += kKeyTokens[pick];
  }
  return script;
}

}  // namespace tabulon::test
