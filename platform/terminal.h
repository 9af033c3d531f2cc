// The terminal presenter: shows the console model on a terminal with plain
// ECMA-48 / xterm output, sending only what changed since the last frame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"

namespace tabulon {

// What the terminal shows, as far as the presenter knows: the cells as they
// were sent (character byte and reverse video), the cursor, and the console
// counters the last frame caught up with.
struct FrameState {
  uint8_t chars[kScreenRows][kScreenCols];
  bool reverse[kScreenRows][kScreenCols];
  bool valid = false;  // false: the next frame repaints everything
  int cursorRow = 0;   // 1-based; 0 when not known
  int cursorCol = 0;
  bool cursorVisible = true;
  uint64_t beeps = 0;
  uint64_t scrolls = 0;
};

// The bytes that bring the terminal from `shown` to `console`, as one
// synchronized update; `shown` is updated to match. Empty when nothing
// changed. Uses only cursor positioning, SGR 0 and 7, erase, the scroll
// region with index, cursor show/hide and BEL: no other control byte.
std::string buildFrame(const Console& console, FrameState& shown);

// Whether a cell is shown in reverse video: the model's 0-on-7, and any
// colour pair with a black foreground.
inline bool isReverse(uint8_t attr) {
  return (attr >> 4) == 0;
}

// Implemented by the terminal host.
bool stdinIsTerminal();
// Puts the terminal back as it was found (modes, colours, cursor). Safe to
// call more than once, from std::atexit and from a catch-all.
void restoreTerminalOnExit();

}  // namespace tabulon
