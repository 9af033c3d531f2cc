// The create/edit flow: data set, form, the command loop, Store and Quit.
#pragma once

#include "shell/screens.h"

namespace tabulon {

struct ProgramState;

// Entered at EditSession (from the main menu) or at one of its resume
// points; returns the screen that follows the session.
Screen runEditingSession(ProgramState& state, Screen entry);

}  // namespace tabulon
