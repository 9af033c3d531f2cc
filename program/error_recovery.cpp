#include "program/error_recovery.h"

#include "common/locations.h"
#include "dialog/key_waits.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "program/program_state.h"

namespace tabulon {

namespace {

// A range of locations, from `from` to `to`, and what a failure there does.
struct RecoveryRow {
  int from;
  int to;
  bool message = false;     // beep and print the failure's message
  bool closeFiles = false;  // close every file
  EntryPoint resume;
};

constexpr RecoveryRow kRecoveryTable[] = {
    {.from = kLocEditListDataSets,
     .to = kLocEditListDataSets,
     .resume = EntryPoint::EditDataSetQuestion},
    {.from = kLocEditOpenHeader,
     .to = kLocEditOpenHeader,
     .message = true,
     .resume = EntryPoint::EditDataSetQuestion},
    {.from = kLocEditListForms, .to = kLocEditListForms, .resume = EntryPoint::EditFormQuestion},
    {.from = kLocEditOpenForm,
     .to = kLocEditOpenForm,
     .message = true,
     .resume = EntryPoint::EditFormQuestion},
    {.from = kLocEditStore,
     .to = kLocEditStore,
     .message = true,
     .resume = EntryPoint::StoreNameQuestion},
    {.from = kLocOutListDataSets,
     .to = kLocOutListDataSets,
     .resume = EntryPoint::OutputDataSetQuestion},
    {.from = kLocOutOpenHeader,
     .to = kLocOutDataSetChecksEnd,
     .message = true,
     .closeFiles = true,
     .resume = EntryPoint::OutputDataSetQuestion},
    {.from = kLocOutListForms, .to = kLocOutListForms, .resume = EntryPoint::OutputFormQuestion},
    {.from = kLocOutOpenForm,
     .to = kLocOutOpenForm,
     .message = true,
     .resume = EntryPoint::OutputFormQuestion},
    {.from = kLocOutOpenPrintFile,
     .to = kLocOutOpenPrintFile,
     .message = true,
     .resume = EntryPoint::PrintFileQuestion},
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

EntryPoint recoverFrom(ProgramState& state, const Failure& failure) {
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
    return EntryPoint::EditCommandPrompt;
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
  return EntryPoint::Reset;
}

}  // namespace tabulon
