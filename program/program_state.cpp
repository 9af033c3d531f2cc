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
  OutputFlow& output = state.output;
  output.job.destination = OutputDestination::None;
  output.job.formFeedAfterRecord = false;
  output.job.emphasizedPrint = false;
  output.job.pauseAfterRecord = false;
  output.job.printFile = TextFile{};
  output.selection.selectionActive = false;
  output.run.recordPasses = false;
  output.run.stopRequested = false;
  state.editor.editingActive = false;
  for (int i = 1; i <= kMaxFields; ++i) {
    state.work.catalog.fieldName[i].clear();
    state.work.catalog.fieldLength[i] = 0;
    output.selection.conditions[i].op = ConditionOp::NoCondition;
    output.selection.conditions[i].numeric = false;
  }
  for (int i = 1; i <= kMaxReferences; ++i) {
    output.references.entries[i] = FieldReference{};
  }
  state.work.dataSetName.clear();
  state.work.headerRead.release();
  state.dialog.input.immediate = false;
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
  dialog.input.width = 1;
  dialog.input.immediate = true;
  dialog.input.setRange("0", "2");
  promptedInput(dialog);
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
