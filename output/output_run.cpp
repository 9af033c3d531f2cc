#include "output/output_run.h"

#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/index_walk.h"
#include "dialog/key_waits.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "output/output_flow.h"
#include "output/record_output.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keys.h"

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

// A key typed during the run, if any. Pasted text cannot stop or pause it:
// it is dropped with one beep.
std::string pollRunKey() {
  std::string key = pollKey();
  if (isPasted(key)) {
    dropPaste(key);
    return {};
  }
  if (isPasteEnd(key)) return {};
  return key;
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
    run.lastKey = pollRunKey();
    if (isEscape(run.lastKey)) run.stopRequested = true;
  }
  if (run.stopRequested) return false;
  // The console is up to date with the printer before the run waits.
  if (!flushPrinter(run)) return false;
  writeStatus("PAUSED", kStatusStateColumn);
  for (;;) {
    std::string key = waitKey();
    if (isEscape(key)) {
      run.stopRequested = true;
      return false;
    }
    if (isGoOn(key)) return true;
    if (isPasted(key)) dropPaste(key);
  }
}

// One live index entry: read, select, merge, pause and write. False when
// Escape stopped the run.
bool handleEntry(OutputFlow& state, DataFile& data, const IndexEntry& entry, JobMerge& merge,
                 MergedRecord& merged) {
  RunState& run = state.run;
  data.readRecord(entry.recordNumber, state.record, kLocRunReadRecord);
  ++run.recordsRead;
  if (state.selection.selectionActive) {
    const bool passes = recordMatches(state.selection, state.record, state.work.catalog);
    std::string key = pollRunKey();
    if (isEscape(key)) {
      run.stopRequested = true;
      return false;
    }
    if (isGoOn(key)) run.pauseRequested = true;
    if (!passes) return true;
  }
  mergeJobRecord(merge, state.record, merged);
  run.lastKey = pollRunKey();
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
  // The record reaches the terminal with the next frame, which the run's
  // next key poll shows when it is due.
  writeRecord(state, merged);
  return !run.stopRequested;
}

}  // namespace

EntryPoint runOutput(OutputFlow& state) {
  RunState& run = state.run;
  DataFile data;
  data.open(dataFileName(state.work.dataSetName), state.work.catalog, state.record, kLocRunOpenData,
            kLocRunDataLayout);
  IndexFile index;
  index.open(indexFileName(state.work.dataSetName), state.work.catalog.fieldCount,
             kLocRunOpenIndex);
  run.printerColumn = 0;
  run.recordsRead = 0;
  run.recordsPrinted = 0;
  run.pauseRequested = false;
  run.stopRequested = false;
  run.stoppedAtPrinter = false;
  try {
    beginOutput(state);

    clearScreen();
    writeStatus(kStatusPrompt, kStatusPromptColumn);
    writeStatus("ACTIVE", kStatusStateColumn);
    locate(1, 1);

    // The widths and numeric marks are in place: the merge is compiled once.
    JobMerge merge = startJobMerge(state.work.form, state.references, state.work.catalog.fieldCount,
                                   state.selection);
    MergedRecord merged;
    if (state.job.destination == OutputDestination::Disk) {
      // Each record is merged where the print file's buffer takes it.
      merged.callerRoom = [handle = state.job.printFile.handle](size_t n) {
        return outputRoom(handle, n, kLocRunWriteLine);
      };
    }
    merged.checkLinesFitPrinter = state.job.destination == OutputDestination::Printer;
    IndexWalk walk;
    walk.firstLocation = kLocRunFirstEntry;
    walk.nextLocation = kLocRunNextEntry;
    bool anyEntry = false;
    forEachLiveEntry(
        index, walk,
        [&](long long n) {
          anyEntry = true;
          run.entryNumber = n;
          return !run.stopRequested && flushPrinter(run, /*onlyIfDue=*/true);
        },
        [&](const IndexEntry& entry, long long) {
          return handleEntry(state, data, entry, merge, merged);
        });
    endOutput(state);
    // An index without entries: no summary either.
    if (anyEntry) {
      // The print file's last bytes reach the disk before the summary row
      // says the records were printed; a disk that cannot take them fails
      // here as a write of the run does.
      if (state.job.destination == OutputDestination::Disk) {
        flushFile(state.job.printFile.handle, kLocRunWriteLine);
      }
      // The record in hand when Escape was seen was read but does not count
      // (giving up at the printer has set the counters already).
      if (run.stopRequested && !run.stoppedAtPrinter) --run.recordsRead;
      printLine();
      std::string summary = "*** Printed";
      summary += consoleNumber(run.recordsPrinted);
      summary += " of ";
      summary += consoleNumber(run.recordsRead);
      summary += " records";
      summary += run.stopRequested ? " before stopped." : ".";
      printLine(summary);
    }
    // A printer command that ended with a failure says so before the pause;
    // the counts above are what the printer took.
    if (const std::string& failure = run.printer.commandFailure(); !failure.empty()) {
      beep();
      printLine("...Printer command failed: " + failure);
    }
  } catch (const Failure&) {
    // The printer steps gathered before the failure go out ahead of its
    // message (a printer failure of their own takes its place).
    flushPrinter(run);
    throw;
  }

  clearStatusLine();
  closeAllFiles(kLocRunClose);
  state.job.printFile = TextFile{};
  beep();
  pausePrompt();
  return EntryPoint::Reset;
}

}  // namespace tabulon
