#include "program/program_state.h"

#include "common/failure.h"
#include "common/locations.h"
#include "common/version.h"
#include "editor/editing_session.h"
#include "output/output_setup.h"
#include "platform/console.h"
#include "platform/files.h"
#include "program/error_recovery.h"

namespace tabulon {

EntryPoint resetProgramState(ProgramState& state) {
  resetWorkspace(state.work);
  resetEditorFlow(state.editor);
  resetOutputFlow(state.output);
  return EntryPoint::MainMenu;
}

EntryPoint showMainMenu(ProgramState& state) {
  clearScreen();
  setNormal();
  tabTo(17);
  printLine("*** TABULON FORM GENERATOR ***");
  tabTo(12);
  print("              Version ");
  printLine(kVersion);
  for (int row = 3; row <= 8; ++row)
    printLine();
  tabTo(28);
  printLine("- MENU -");
  printLine();
  printLine("               0. EXIT");
  printLine("               1. CREATE/EDIT A FORM");
  printLine("               2. OUTPUT A FORM");
  printLine();
  print("                  Enter your selection: ");
  Dialog& dialog = state.dialog;
  promptedInput(dialog, {.width = 1, .check = NumericRange{"0", "2"}, .immediate = true});
  if (dialog.answer == "1") return EntryPoint::EditSession;
  if (dialog.answer == "2") return EntryPoint::OutputJobSetup;
  printLine();
  closeAllFiles(kLocExitClose);
  return EntryPoint::Exit;
}

EntryPoint runEntryPoint(ProgramState& state, EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Exit:
      return EntryPoint::Exit;
    case EntryPoint::Reset:
      return resetProgramState(state);
    case EntryPoint::MainMenu:
      return showMainMenu(state);
    case EntryPoint::EditSession:
    case EntryPoint::EditDataSetQuestion:
    case EntryPoint::EditFormQuestion:
    case EntryPoint::EditCommandPrompt:
    case EntryPoint::StoreNameQuestion:
      return runEditingSession(state.editor, entry);
    case EntryPoint::OutputJobSetup:
    case EntryPoint::OutputDataSetQuestion:
    case EntryPoint::OutputFormQuestion:
    case EntryPoint::PrintFileQuestion:
      return runOutputFlow(state.output, entry);
  }
  return EntryPoint::Reset;
}

int startUp(ProgramState& state) {
  closeAllFiles(kLocStartClose);
  functionKeyLineOff();
  showCursor(false);
  // The trampoline: a flow ends by naming the next entry point, and a failed step
  // is handed to the recovery, which names where to go on. Nothing recurses,
  // so the stack stays flat however long the program runs.
  EntryPoint next = EntryPoint::Reset;
  while (next != EntryPoint::Exit) {
    try {
      next = runEntryPoint(state, next);
    } catch (const Failure& failure) {
      try {
        next = recoverFrom(state, failure);
      } catch (const Failure&) {
        // A failure inside the recovery itself: start again from the menu.
        next = EntryPoint::Reset;
      }
    }
  }
  return 0;
}

}  // namespace tabulon
