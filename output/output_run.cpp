#include "output/output_run.h"

#include <string>
#include <string_view>

#include "datafiles/data_files.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "output/record_output.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "shell/console_helpers.h"
#include "shell/locations.h"
#include "shell/program_state.h"

namespace tabulon {

namespace {

constexpr std::string_view kStatusPrompt = "Press SPACE BAR to suspend/resume or ESC to stop";
constexpr int kStatusPromptColumn = 6;
constexpr int kStatusStateColumn = 74;

bool isEscape(std::string_view key) {
  return key == "\x1b";
}
bool isGoOn(std::string_view key) {
  return key == " " || key == "\r";
}

// Writes on row 25 in reverse video without disturbing the scrolling output.
void writeStatus(std::string_view text, int column) {
  const int row = cursorRow();
  const int col = cursorCol();
  locate(kScreenRows, column);
  setReverse();
  print(text);
  setNormal();
  locate(row, col);
}

void clearStatusLine() {
  const int row = cursorRow();
  const int col = cursorCol();
  locate(kScreenRows, 1);
  setNormal();
  print(std::string(79, ' '));
  locate(row, col);
}

// The pause before a record is written. Keys typed before it are thrown
// away, so it waits for a new one. False when Escape stopped the run.
bool pauseRun(RunState& run) {
  while (!run.lastKey.empty()) {
    run.lastKey = pollKey();
    if (isEscape(run.lastKey)) run.stopRequested = true;
  }
  if (run.stopRequested) return false;
  writeStatus("PAUSED", kStatusStateColumn);
  for (;;) {
    std::string key = waitKey();
    if (isEscape(key)) {
      run.stopRequested = true;
      return false;
    }
    if (isGoOn(key)) return true;
  }
}

// One live index entry: read, select, merge, pause and write. False when
// Escape stopped the run.
bool handleEntry(ProgramState& state, DataFile& data, const IndexEntry& entry,
                 const MergePlan& plan, MergedRecord& merged) {
  RunState& run = state.run;
  data.readRecord(entry.recordNumber, state.record, kLocRunReadRecord);
  ++run.recordsRead;
  run.recordPasses = true;
  if (state.selection.selectionActive) {
    run.recordPasses = recordMatches(state.selection, state.record, state.catalog);
    std::string key = pollKey();
    if (isEscape(key)) {
      run.stopRequested = true;
      return false;
    }
    if (isGoOn(key)) run.pauseRequested = true;
    if (!run.recordPasses) return true;
  }
  if (!mergeByPlan(plan, state.record, merged)) {
    mergeRecord(state.form, state.references, state.record, state.catalog.fieldCount,
                state.selection, state.recordLines);
    merged.assign(state.recordLines);
  }
  run.lastKey = pollKey();
  bool pause = false;
  if (isEscape(run.lastKey)) {
    run.stopRequested = true;
    return false;
  }
  if (isGoOn(run.lastKey)) {
    pause = true;
  } else if (run.pauseRequested) {
    run.pauseRequested = false;
    pause = true;
  } else if (run.recordsPrinted > 0 && state.job.pauseAfterRecord) {
    pause = true;
  }
  if (pause && !pauseRun(run)) return false;
  writeStatus("ACTIVE", kStatusStateColumn);
  ++run.recordsPrinted;
  writeRecord(state, merged);
  present(false);
  return true;
}

}  // namespace

Screen runOutput(ProgramState& state) {
  RunState& run = state.run;
  DataFile data;
  data.open(dataFileName(state.dataSetName), state.catalog, state.record);
  IndexFile index;
  index.open(indexFileName(state.dataSetName), state.catalog.fieldCount);
  run.printerColumn = 0;
  beginOutput(state);

  clearScreen();
  writeStatus(kStatusPrompt, kStatusPromptColumn);
  writeStatus("ACTIVE", kStatusStateColumn);
  locate(1, 1);

  run.recordsRead = 0;
  run.recordsPrinted = 0;
  run.pauseRequested = false;
  IndexEntry entry = index.readEntry(1, kLocRunFirstEntry);
  if (entry.mark == '\\') {
    // No records: no summary either.
    endOutput(state);
  } else {
    run.entryNumber = 1;
    run.stopRequested = false;
    // The widths and numeric marks are in place: the merge is compiled once.
    const MergePlan plan =
        compileMergePlan(state.form, state.references, state.catalog.fieldCount, state.selection);
    MergedRecord merged;
    while (entry.mark != '\\') {
      if (entry.mark != '/' && !handleEntry(state, data, entry, plan, merged)) break;
      ++run.entryNumber;
      entry = index.readEntry(run.entryNumber, kLocRunNextEntry);
    }
    endOutput(state);
    // The record in hand when Escape was seen was read but does not count.
    if (run.stopRequested) --run.recordsRead;
    printLine();
    std::string summary = "*** Printed";
    summary += consoleNumber(run.recordsPrinted);
    summary += " of ";
    summary += consoleNumber(run.recordsRead);
    summary += " records";
    summary += run.stopRequested ? " before stopped." : ".";
    printLine(summary);
  }

  clearStatusLine();
  closeAllFiles(kLocRunClose);
  state.job.printFile = TextFile{};
  beep();
  pausePrompt(state);
  return Screen::Reset;
}

}  // namespace tabulon
