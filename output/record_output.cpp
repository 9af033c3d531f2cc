#include "output/record_output.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/locations.h"
#include "dialog/key_waits.h"
#include "output/output_flow.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"

namespace tabulon {

namespace {

// About 4 seconds of the 18.2 ticks a second.
constexpr int kReadingPauseTicks = 72;
constexpr int kLinesPerScreen = 23;

constexpr std::string_view kSeparator =
    "-------------------------------------------------------------------------------";
static_assert(kSeparator.size() == 79);

using Standing = PrinterChannel::Standing;

// The run's summary when the user gives up at a step of the record being
// written: the records printed and read before it.
Standing recordStanding(const RunState& run) {
  return {run.recordsPrinted - 1, run.recordsRead - 1};
}

// Giving up at the printer stops the run as Escape does, the summary
// counting the records before the step given up.
bool noteGivingUp(RunState& run) {
  if (!run.printer.gaveUp()) return true;
  if (!run.stopRequested) {
    run.stopRequested = true;
    run.stoppedAtPrinter = true;
    run.recordsPrinted = run.printer.stoppedAt().printed;
    run.recordsRead = run.printer.stoppedAt().read;
  }
  return false;
}

void sendToPrinter(OutputFlow& state, std::string_view text, bool lineEnd, int location,
                   const Standing& standing, std::optional<std::string_view> before = std::nullopt,
                   std::optional<std::string_view> after = std::nullopt) {
  RunState& run = state.run;
  layPrinterStep(text, lineEnd, run.printerColumn, run.printerBytes);
  run.printer.add(run.printerBytes, location, standing, before, after);
  noteGivingUp(run);
}

// The console pacing of a Screen job. A break key that waits untaken when the
// pause begins, or arrives during it, ends the program.
void readingPause() {
  present(true);
  for (int tick = 0;; ++tick) {
    if (takePendingBreak()) {
      locateColumn(1);
      endOnBreak();
    }
    if (tick == kReadingPauseTicks) return;
    waitTick();
  }
}

}  // namespace

void printerStep(std::string_view bytes, int location) {
  PrinterChannel channel;
  channel.add(bytes, location, {});
  channel.flush();
}

bool flushPrinter(RunState& run, bool onlyIfDue) {
  if (onlyIfDue) {
    run.printer.flushIfDue();
  } else {
    run.printer.flush();
  }
  return noteGivingUp(run);
}

void layPrinterStep(std::string_view text, bool lineEnd, int& column, std::string& out) {
  out.clear();
  appendPrinterStep(text, lineEnd, column, out);
}

void beginOutput(OutputFlow& state) {
  state.run.printer.start();
  if (state.job.destination != OutputDestination::Printer) return;
  printLine();
  printLine("Prepare printer... Press space bar when ready");
  waitForSpaceOrEnter();
  if (state.job.emphasizedPrint) {
    sendToPrinter(state, kEmphasizedOn, false, kLocRunEmphasisOn, {0, 0});
    // A printer message belongs below the prompt it answers.
    flushPrinter(state.run);
  }
}

void writeRecord(OutputFlow& state, const MergedRecord& record) {
  const OutputDestination destination = state.job.destination;
  const int n = record.count;
  const std::array<std::string_view, kFormLines>& lines = record.lines;
  switch (destination) {
    case OutputDestination::Printer:
      // The console shows each line as the printer takes it, so a printer
      // message follows the line it stopped at.
      state.run.printer.addLines(lines.data(), static_cast<size_t>(n), state.run.printerColumn,
                                 kLocRunPrintLine, recordStanding(state.run),
                                 record.linesFitPrinter ? record.text() : std::string_view{});
      noteGivingUp(state.run);
      break;
    case OutputDestination::Screen:
      for (int from = 0; from < n; from += kLinesPerScreen) {
        const int upTo = std::min(n, from + kLinesPerScreen);
        printLines(lines.data() + from, static_cast<size_t>(upTo - from));
        if (upTo % kLinesPerScreen == 0) readingPause();
      }
      break;
    case OutputDestination::Disk:
      printLines(lines.data(), static_cast<size_t>(n), record.extraRows);
      // The record's lines are already laid out as text-file lines, merged
      // in the print file's buffer when it lent its room: one write.
      if (record.size > 0) {
        if (record.callerRoom) {
          writeRoom(state.job.printFile.handle, record.size, kLocRunWriteLine);
        } else {
          writeBytes(state.job.printFile.handle, record.text(), {}, kLocRunWriteLine);
        }
      }
      break;
    case OutputDestination::None:
      printLines(lines.data(), static_cast<size_t>(n), record.extraRows);
      break;
  }
  if (state.job.formFeedAfterRecord) {
    sendToPrinter(state, kFormFeed, false, kLocRunFormFeed, recordStanding(state.run), std::nullopt,
                  kSeparator);
  }
}

void endOutput(OutputFlow& state) {
  RunState& run = state.run;
  if (state.job.destination == OutputDestination::Printer && state.job.emphasizedPrint) {
    sendToPrinter(state, kEmphasizedOff, false, kLocRunEmphasisOff,
                  {run.recordsPrinted, run.recordsRead});
  }
  // Everything reaches the printer before the summary; a printer command's
  // input ends here, so each run is one job.
  run.printer.finish();
  noteGivingUp(run);
}

}  // namespace tabulon
