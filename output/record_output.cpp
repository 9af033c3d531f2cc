#include "output/record_output.h"

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"
#include "shell/error_recovery.h"
#include "shell/locations.h"
#include "shell/program_state.h"

namespace tabulon {

namespace {

// About 4 seconds of the 18.2 ticks a second.
constexpr int kReadingPauseTicks = 72;
constexpr int kLinesPerScreen = 23;

constexpr std::string_view kEmphasizedOn = "\033E";
constexpr std::string_view kEmphasizedOff = "\033F";
constexpr std::string_view kFormFeed = "\f";
constexpr std::string_view kSeparator =
    "-------------------------------------------------------------------------------";
static_assert(kSeparator.size() == 79);

void sendToPrinter(ProgramState& state, std::string_view text, bool lineEnd, int location) {
  RunState& run = state.run;
  layPrinterStep(text, lineEnd, run.printerColumn, run.printerBytes);
  printerStep(state, run.printerBytes, location);
}

// The console pacing of a Screen job. A break key that waits untaken when the
// pause begins, or arrives during it, ends the program.
void readingPause() {
  present(true);
  for (int tick = 0;; ++tick) {
    if (takePendingBreak()) {
      locateColumn(1);
      printLine("*Break*");
      closeAllFiles(kLocBreakClose);
      throw BreakExit{};
    }
    if (tick == kReadingPauseTicks) return;
    waitTick();
  }
}

}  // namespace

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

void beginOutput(ProgramState& state) {
  if (state.job.destination != OutputDestination::Printer) return;
  printLine();
  printLine("Prepare printer... Press space bar when ready");
  for (;;) {
    std::string key = waitKey();
    if (key == " " || key == "\r") break;
  }
  if (state.job.emphasizedPrint) sendToPrinter(state, kEmphasizedOn, false, kLocRunEmphasisOn);
}

void writeRecord(ProgramState& state, const RecordLines& lines) {
  const OutputDestination destination = state.job.destination;
  // The print file gets the record's lines as text-file lines (CR LF after
  // each) in one write: the same bytes, without a file step per line.
  std::string& fileBytes = state.run.fileBytes;
  size_t at = 0;
  if (destination == OutputDestination::Disk) {
    size_t total = 0;
    for (int i = 1; i <= lines.count; ++i)
      total += lines.lines[i].size() + 2;
    fileBytes.resize(total);
  }
  for (int i = 1; i <= lines.count; ++i) {
    const std::string& line = lines.lines[i];
    printLine(line);
    switch (destination) {
      case OutputDestination::Printer:
        sendToPrinter(state, line, true, kLocRunPrintLine);
        break;
      case OutputDestination::Disk:
        if (!line.empty()) std::memcpy(fileBytes.data() + at, line.data(), line.size());
        at += line.size();
        fileBytes[at++] = '\r';
        fileBytes[at++] = '\n';
        break;
      case OutputDestination::Screen:
        if (i % kLinesPerScreen == 0) readingPause();
        break;
      case OutputDestination::None:
        break;
    }
  }
  if (destination == OutputDestination::Disk && !fileBytes.empty()) {
    writeBytes(state.job.printFile.handle, fileBytes, {}, kLocRunWriteLine);
  }
  if (state.job.formFeedAfterRecord) {
    sendToPrinter(state, kFormFeed, false, kLocRunFormFeed);
    printLine(kSeparator);
  }
}

void endOutput(ProgramState& state) {
  if (state.job.destination == OutputDestination::Printer && state.job.emphasizedPrint) {
    sendToPrinter(state, kEmphasizedOff, false, kLocRunEmphasisOff);
  }
}

}  // namespace tabulon
