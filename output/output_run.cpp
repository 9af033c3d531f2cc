#include "output/output_run.h"

#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/text_file.h"
#include "dialog/key_waits.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "output/output_flow.h"
#include "output/output_pipeline.h"
#include "output/record_output.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/keys.h"
#include "platform/replace_file.h"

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

// The program's sink of the run: the keys of the run looked at after the
// selection and after the merge, the pause before a record, the status, the
// counts and the record written (record_output.h). False when Escape
// stopped the run.
struct ProgramSink {
  OutputFlow& state;
  bool anyEntry = false;

  bool goOn(long long n) {
    RunState& run = state.run;
    anyEntry = true;
    run.entryNumber = n;
    return !run.stopRequested && flushPrinter(run, /*onlyIfDue=*/true);
  }
  void read(long long) { ++state.run.recordsRead; }
  bool selected(bool) {
    RunState& run = state.run;
    std::string key = pollRunKey();
    if (isEscape(key)) {
      run.stopRequested = true;
      return false;
    }
    if (isGoOn(key)) run.pauseRequested = true;
    return true;
  }
  bool take(const MergedRecord& merged, long long) {
    RunState& run = state.run;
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
};

bool sameLayout(const FieldCatalog& a, const FieldCatalog& b) {
  if (a.fieldCount != b.fieldCount) return false;
  for (int f = 1; f <= a.fieldCount; ++f) {
    if (a.fieldName[f] != b.fieldName[f] || a.fieldLength[f] != b.fieldLength[f]) return false;
  }
  return true;
}

// Opens the data and index files of the generation the job was set up
// with. The set's directory lock keeps a re-import from swapping the files
// between the opens. One that swapped them after the header was read (while
// the user answered the questions) leaves only the new files: the job goes
// on with them when their header has the same fields, names and lengths,
// since the references, the selection and the merge then mean the same;
// with any other layout the opening fails (code 75) rather than read
// records with the old fields.
void openRunFiles(OutputFlow& state, DataFile& data, IndexFile& index) {
  Workspace& work = state.work;
  DirectoryLock setLock(dataSetDirectory(work.dataSetName), false);
  if (!setLock.usable()) throw Failure{kErrPathAccess, kLocRunOpenData};
  if (headerReplaced(work)) {
    TextFile header = TextFile::openForInput(headerFileName(work.dataSetName), kLocRunOpenData);
    FieldCatalog now;
    std::string name;
    now.load(header, work.dataSetName, name, kLocHeaderRead);
    header.close(kLocRunOpenData);
    if (!sameLayout(now, work.catalog)) throw Failure{kErrPathAccess, kLocRunOpenData};
    holdHeaderRead(work);
  }
  data.open(dataFileName(work.dataSetName), work.catalog, state.record, kLocRunOpenData,
            kLocRunDataLayout);
  index.open(indexFileName(work.dataSetName), work.catalog.fieldCount, kLocRunOpenIndex);
}

}  // namespace

EntryPoint runOutput(OutputFlow& state) {
  RunState& run = state.run;
  DataFile data;
  IndexFile index;
  openRunFiles(state, data, index);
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

    // The widths are in place: the merge is compiled once.
    const MergePlan plan = compileMergePlan(state.work.form, state.references, state.work.catalog);
    MergedRecord merged;
    if (state.job.destination == OutputDestination::Disk) {
      // Each record is merged where the print file's buffer takes it.
      merged.callerRoom = [handle = state.job.printFile.handle](size_t n) {
        return outputRoom(handle, n, kLocRunWriteLine);
      };
    }
    merged.checkLinesFitPrinter = state.job.destination == OutputDestination::Printer;
    RunInput in{index, data, state.record, state.work.catalog, state.selection, plan};
    ProgramSink sink{state};
    runOutputPipeline(in, merged, sink);
    endOutput(state);
    // An index without entries: no summary either.
    if (sink.anyEntry) {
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
