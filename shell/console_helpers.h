// Small console routines both flows share.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

struct ProgramState;

// "Press space bar to continue" on row 25 until the space bar or Enter.
void pausePrompt(ProgramState& state);
// Cuts a typed file name before its first ".".
void stripExtension(std::string& answer);
// Drops leading blanks, CRs and LFs, then trailing blanks.
void trimBlanks(std::string& text);
std::string_view trimmedView(std::string_view text);
// Lists "*.DTA" or "*.FRM" from the cursor's row on, extensions blanked.
// Nothing matching fails with code 53 at `location`.
void showFileList(std::string_view pattern, int location);

}  // namespace tabulon
