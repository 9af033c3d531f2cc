#include "program/error_recovery.h"

#include "common/locations.h"
#include "dialog/console_helpers.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "program/program_state.h"

namespace tabulon {

namespace {

struct RecoveryRow {
  int from;
  int to;
  bool message;
  bool closeFiles;
  Screen resume;
};

constexpr RecoveryRow kRecoveryTable[] = {
    {kLocEditListDataSets, kLocEditListDataSets, false, false, Screen::EditDataSetQuestion},
    {kLocEditOpenHeader, kLocEditOpenHeader, true, false, Screen::EditDataSetQuestion},
    {kLocEditListForms, kLocEditListForms, false, false, Screen::EditFormQuestion},
    {kLocEditOpenForm, kLocEditOpenForm, true, false, Screen::EditFormQuestion},
    {kLocEditStore, kLocEditStore, true, false, Screen::StoreNameQuestion},
    {kLocOutListDataSets, kLocOutListDataSets, false, false, Screen::OutputDataSetQuestion},
    {kLocOutOpenHeader, kLocOutDataSetChecksEnd, true, true, Screen::OutputDataSetQuestion},
    {kLocOutListForms, kLocOutListForms, false, false, Screen::OutputFormQuestion},
    {kLocOutOpenForm, kLocOutOpenForm, true, false, Screen::OutputFormQuestion},
    {kLocOutOpenPrintFile, kLocOutOpenPrintFile, true, false, Screen::PrintFileQuestion},
};

// Closing files inside the recovery: every file ends up closed; a failure
// of the closing itself has nowhere further to go.
void closeAllQuietly(int location) {
  try {
    closeAllFiles(location);
  } catch (const Failure&) {
  }
}

}  // namespace

Screen recoverFrom(ProgramState& state, const Failure& failure) {
  state.errorMessage = failureMessage(failure.code, failure.location);
  for (const RecoveryRow& row : kRecoveryTable) {
    if (failure.location < row.from || failure.location > row.to) continue;
    if (row.message) {
      beep();
      printLine(state.errorMessage);
    }
    if (row.closeFiles) closeAllQuietly(failure.location);
    return row.resume;
  }
  if (state.editor.editingActive) {
    beep();
    printLine();
    printLine(state.errorMessage);
    return Screen::EditCommandPrompt;
  }
  // The last resort: blank the status row (a run's prompt and its ACTIVE
  // or PAUSED), show the message, pause, close everything and start again
  // from the main menu. Column 80 is never written: a character there would
  // move the cursor on and scroll.
  const int row = cursorRow();
  const int col = cursorCol();
  locate(25, 1);
  setNormal();
  print(std::string(79, ' '));
  locate(row, col);
  beep();
  printLine();
  printLine(state.errorMessage);
  pausePrompt();
  // The work in hand is abandoned: a file being written is thrown away and
  // the old one stays whole.
  discardAllFiles();
  return Screen::Reset;
}

}  // namespace tabulon
