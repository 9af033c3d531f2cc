// The terminal presenter: shows the console model on a terminal with plain
// ECMA-48 / xterm output, sending only what changed since the last frame.
#pragma once

#include <cstdint>
#include <string>

#include "platform/charset.h"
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
// region with index, cursor show/hide and BEL: no other control byte. The
// cells are written in `charset`.
std::string buildFrame(const Console& console, FrameState& shown,
                       const TerminalCharset& charset = TerminalCharset());

// Where the shell's prompt goes when the program gives the terminal back:
// the row below the last one that shows text (or reverse video) among rows
// 1 to 24, and below the cursor's row when the cursor stands past column 1
// there; at most 25. Row 25 is erased on the way out, so it is always free.
int rowBelowText(const FrameState& shown);

// The notice shown instead of the screen in a window smaller than 80x25,
// its lines broken between words to fit `cols` columns (and ended by CR LF).
std::string sizeNotice(int cols, int rows);

// The decimal digits of n >= 0 into `out` (room for 10); returns how many.
// Async-signal-safe: the terminal host's signal handlers use it.
size_t formatDecimal(int n, char* out);

// Whether a cell is shown in reverse video: the model's 0-on-7, and any
// colour pair with a black foreground.
inline bool isReverse(uint8_t attr) {
  return (attr >> 4) == 0;
}

// Empty when the terminal type (TERM, looked up in the terminfo database)
// can place the cursor; otherwise why it cannot, as part of a sentence.
std::string terminalTypeProblem();

// Implemented by the terminal host.
bool stdinIsTerminal();
// Puts the terminal back as it was found (modes, colours, cursor). Safe to
// call more than once, from std::atexit and from a catch-all.
void restoreTerminalOnExit();

}  // namespace tabulon
