#include "output/record_output.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/locations.h"
#include "dialog/console_helpers.h"
#include "output/output_flow.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/printer.h"

namespace tabulon {

namespace {

// About 4 seconds of the 18.2 ticks a second.
constexpr int kReadingPauseTicks = 72;
constexpr int kLinesPerScreen = 23;

constexpr std::string_view kSeparator =
    "-------------------------------------------------------------------------------";
static_assert(kSeparator.size() == 79);

void sendToPrinter(OutputFlow& state, std::string_view text, bool lineEnd, int location) {
  RunState& run = state.run;
  layPrinterStep(text, lineEnd, run.printerColumn, run.printerBytes);
  printerStep(run.printerBytes, location);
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
  for (;;) {
    try {
      printerWrite(bytes, location);
      return;
    } catch (const Failure& failure) {
      if (failure.code == kErrDeviceTimeout) {
        waitTick();
        continue;
      }
      if (failure.code != kErrDeviceFault && failure.code != kErrOutOfPaper) throw;
      beep();
      printLine("...Printer not ready...Correct and press space bar");
      waitForSpaceOrEnter();
    }
  }
}

void layPrinterStep(std::string_view text, bool lineEnd, int& column, std::string& out) {
  out.clear();
  int printable = 0;
  for (char c : text)
    printable += static_cast<unsigned char>(c) >= 32 ? 1 : 0;
  if (column > 0 && printable > kPrinterWidth - column) {
    out += "\r\n";
    column = 0;
  }
  for (char c : text) {
    out += c;
    if (c == '\r') {
      column = 0;
    } else if (static_cast<unsigned char>(c) >= 32 && ++column == kPrinterWidth) {
      out += "\r\n";
      column = 0;
    }
  }
  if (lineEnd) {
    out += "\r\n";
    column = 0;
  }
}

void beginOutput(OutputFlow& state) {
  if (state.job.destination != OutputDestination::Printer) return;
  printLine();
  printLine("Prepare printer... Press space bar when ready");
  waitForSpaceOrEnter();
  if (state.job.emphasizedPrint) sendToPrinter(state, kEmphasizedOn, false, kLocRunEmphasisOn);
}

void writeRecord(OutputFlow& state, const MergedRecord& record) {
  const OutputDestination destination = state.job.destination;
  const int n = record.count;
  const std::array<std::string_view, kFormLines>& lines = record.lines;
  switch (destination) {
    case OutputDestination::Printer:
      // Each line goes to the printer right after the console shows it, so a
      // printer message follows the line it stopped at.
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        printLine(lines[i]);
        sendToPrinter(state, lines[i], true, kLocRunPrintLine);
      }
      break;
    case OutputDestination::Screen:
      for (int from = 0; from < n; from += kLinesPerScreen) {
        const int upTo = std::min(n, from + kLinesPerScreen);
        printLines(lines.data() + from, static_cast<size_t>(upTo - from));
        if (upTo % kLinesPerScreen == 0) readingPause();
      }
      break;
    case OutputDestination::Disk:
      printLines(lines.data(), static_cast<size_t>(n));
      // The record's lines are already laid out as text-file lines: one write.
      if (record.size > 0) {
        writeBytes(state.job.printFile.handle, record.text(), {}, kLocRunWriteLine);
      }
      break;
    case OutputDestination::None:
      printLines(lines.data(), static_cast<size_t>(n));
      break;
  }
  if (state.job.formFeedAfterRecord) {
    sendToPrinter(state, kFormFeed, false, kLocRunFormFeed);
    printLine(kSeparator);
  }
}

void endOutput(OutputFlow& state) {
  if (state.job.destination == OutputDestination::Printer && state.job.emphasizedPrint) {
    sendToPrinter(state, kEmphasizedOff, false, kLocRunEmphasisOff);
  }
}

}  // namespace tabulon
