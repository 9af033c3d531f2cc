// The program's state, composed of what each layer owns, and the top of the
// program: start-up, the trampoline and the main menu.
#pragma once

#include <string>

#include "common/screens.h"
#include "datafiles/workspace.h"
#include "dialog/prompted_input.h"
#include "editor/editing_session.h"
#include "output/output_flow.h"

namespace tabulon {

struct ProgramState {
  Dialog dialog;
  Workspace work;
  EditorFlow editor{dialog, work};
  OutputFlow output{dialog, work};
  std::string errorMessage;  // the message of the failure last recovered from
};

// Has each part put its resettable state back; the main menu comes next.
Screen resetProgramState(ProgramState& state);
// Draws the main menu, asks for the selection and names the flow chosen.
Screen showMainMenu(ProgramState& state);
// Runs the program from start-up to its end. Returns the exit status; the
// break key ends it by BreakExit.
int startUp(ProgramState& state);
// Enters one screen: runs a flow from there until it names the next one.
Screen enter(ProgramState& state, Screen screen);

}  // namespace tabulon
