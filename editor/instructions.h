// The instructions screen: three pages of help on forms and the editing
// commands, each held until the space bar or Enter.
#pragma once

namespace tabulon {

// Starts on a cleared screen and ends on one, cursor at row 1, column 1.
void showInstructions();

}  // namespace tabulon
