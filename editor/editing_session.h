// The create/edit flow: data set, form, the command loop, Store and Quit.
#pragma once

#include "shell/screens.h"

namespace tabulon {

struct ProgramState;

// One command of the command loop, rebuilt for every command.
struct EditRequest {
  char command = 0;    // I i M m D d L l S s Q q H h ?
  int lineNumber = 0;  // 1 to 66 (I, M, D, L)
  int lineCount = 0;   // 1 to 67 - lineNumber (I, M, D)
};

// Entered at EditSession (from the main menu) or at one of its resume
// points; returns the screen that follows the session.
Screen runEditingSession(ProgramState& state, Screen entry);

}  // namespace tabulon
