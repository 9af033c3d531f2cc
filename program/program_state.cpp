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

Screen resetProgramState(ProgramState& state) {
  resetWorkspace(state.work);
  resetEditorFlow(state.editor);
  resetOutputFlow(state.output);
  return Screen::MainMenu;
}

Screen showMainMenu(ProgramState& state) {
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
  if (dialog.answer == "1") return Screen::EditSession;
  if (dialog.answer == "2") return Screen::OutputJobSetup;
  printLine();
  closeAllFiles(kLocExitClose);
  return Screen::Exit;
}

Screen enter(ProgramState& state, Screen screen) {
  switch (screen) {
    case Screen::Exit:
      return Screen::Exit;
    case Screen::Reset:
      return resetProgramState(state);
    case Screen::MainMenu:
      return showMainMenu(state);
    case Screen::EditSession:
    case Screen::EditDataSetQuestion:
    case Screen::EditFormQuestion:
    case Screen::EditCommandPrompt:
    case Screen::StoreNameQuestion:
      return runEditingSession(state.editor, screen);
    case Screen::OutputJobSetup:
    case Screen::OutputDataSetQuestion:
    case Screen::OutputFormQuestion:
    case Screen::PrintFileQuestion:
      return runOutputJobSetup(state.output, screen);
  }
  return Screen::Reset;
}

int startUp(ProgramState& state) {
  closeAllFiles(kLocStartClose);
  functionKeyLineOff();
  showCursor(false);
  // The trampoline: a flow ends by naming the next screen, and a failed step
  // is handed to the recovery, which names where to go on. Nothing recurses,
  // so the stack stays flat however long the program runs.
  Screen next = Screen::Reset;
  while (next != Screen::Exit) {
    try {
      next = enter(state, next);
    } catch (const Failure& failure) {
      try {
        next = recoverFrom(state, failure);
      } catch (const Failure&) {
        // A failure inside the recovery itself: start again from the menu.
        next = Screen::Reset;
      }
    }
  }
  return 0;
}

}  // namespace tabulon
