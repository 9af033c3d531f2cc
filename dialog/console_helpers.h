// Small console routines both flows share.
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
// Lists "*.DTA" or "*.FRM" from the cursor's row on, extensions blanked.
// Nothing matching fails with code 53 at `location`.
void showFileList(std::string_view pattern, int location);
// The break key: "*Break*" at the cursor, every file closed (an output file
// being written is thrown away and the old one stays), and the program ends
// by BreakExit.
[[noreturn]] void endOnBreak();

}  // namespace tabulon
