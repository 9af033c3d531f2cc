// Waits for a key outside a typed answer (the pause, the space bar), a paste
// where one key is asked for, and the break key that ends the program.
#pragma once

#include <string_view>

namespace tabulon {

// "Press space bar to continue" on row 25 until the space bar or Enter.
void pausePrompt();
// Waits until the space bar or Enter is pressed; other keys are ignored,
// and pasted text is dropped (dropPaste).
void waitForSpaceOrEnter();
// Pasted text where one key is asked for: one beep, and the paste is dropped
// up to its end. `key` is the paste's first key (platform/keys.h).
void dropPaste(std::string_view key);
// The break key: "*Break*" at the cursor, every file closed (an output file
// being written is thrown away and the old one stays), and the program ends
// by BreakExit.
[[noreturn]] void endOnBreak();

}  // namespace tabulon
