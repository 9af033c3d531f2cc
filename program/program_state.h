// The program's state, composed of what each layer owns, and the top of the
// program: start-up, the trampoline and the main menu.
#pragma once

#include <string>

#include "common/entry_points.h"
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
EntryPoint resetProgramState(ProgramState& state);
// Draws the main menu, asks for the selection and names the flow chosen.
EntryPoint showMainMenu(ProgramState& state);
// Runs the program from start-up to its end. Returns the exit status; the
// break key ends it by BreakExit.
int startUp(ProgramState& state);
// Runs the flow of one entry point from there until it names the next one.
EntryPoint runEntryPoint(ProgramState& state, EntryPoint entry);

}  // namespace tabulon
