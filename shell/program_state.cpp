/*
 * Drives the program as a chain of screens. startUp loops over enter, which runs one screen and
 * returns the next, until Exit comes back. The first pass goes through Reset, so the shared state
 * is put in order before the main menu is drawn. Flows talk to each other only through that state
 * and the returned screen.
 */
#include "shell/program_state.h"

#include "editor/editing_session.h"
#include "output/output_setup.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "shell/error_recovery.h"
#include "shell/locations.h"

namespace tabulon {

// The form in memory, its name and instructionsShown are left alone, so they outlast a return to
// the menu.
Screen resetProgramState(ProgramState& state) {
  state.job.destination = OutputDestination::None;
  state.job.formFeedAfterRecord = false;
  state.job.emphasizedPrint = false;
  state.job.pauseAfterRecord = false;
  state.job.printFile = TextFile{};
  state.selection.selectionActive = false;
  state.run.recordPasses = false;
  state.run.stopRequested = false;
  state.editingActive = false;
  // These tables are used from index 1 up to and including the maximum.
  for (int i = 1; i <= kMaxFields; ++i) {
    state.catalog.fieldName[i].clear();
    state.catalog.fieldLength[i] = 0;
    state.selection.conditions[i].op = ConditionOp::NoCondition;
    state.selection.conditions[i].numeric = false;
  }
  for (int i = 1; i <= kMaxReferences; ++i) {
    state.references.entries[i] = FieldReference{};
  }
  state.dataSetName.clear();
  state.input.immediate = false;
  return Screen::MainMenu;
}

Screen showMainMenu(ProgramState& state) {
  clearScreen();
  setNormal();
  tabTo(17);
  printLine("*** TABULON FORM GENERATOR ***");
  tabTo(12);
  printLine("              Version 1.1");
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
  state.input.width = 1;
  // One accepted key ends the input without Enter.
  state.input.immediate = true;
  state.input.setRange("0", "2");
  promptedInput(state);
  if (state.answer == "1") return Screen::EditSession;
  if (state.answer == "2") return Screen::OutputJobSetup;
  // Any accepted answer other than 1 or 2 ends up here and leaves the program.
  printLine();
  closeAllFiles(kLocExitClose);
  return Screen::Exit;
}

// The screen is passed on to the flow, which lets recovery re-enter it at a particular question
// instead of its beginning.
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
      return runEditingSession(state, screen);
    case Screen::OutputJobSetup:
    case Screen::OutputDataSetQuestion:
    case Screen::OutputFormQuestion:
    case Screen::PrintFileQuestion:
      return runOutputJobSetup(state, screen);
  }
  return Screen::Reset;
}

int startUp(ProgramState& state) {
  // Runs outside the loop's try, so a failure here leaves startUp instead of reaching the
  // recovery.
  closeAllFiles(kLocStartClose);
  functionKeyLineOff();
  showCursor(false);
  // The trampoline: a flow ends by naming the next screen, and a failed step
  // is handed to the recovery, which names where to go on. Nothing recurses,
  // so the stack stays flat however long the program runs.
  Screen next = Screen::Reset;
  while (next != Screen::Exit) {
    // When enter throws, next keeps its old value until the recovery replaces it. BreakExit is not
    // handled here and passes through to the caller.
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
