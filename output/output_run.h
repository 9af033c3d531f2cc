// The output run: walks the index, selects, merges and writes every record.
#pragma once

#include <string>

#include "common/entry_points.h"
#include "output/printer_channel.h"

namespace tabulon {

struct OutputFlow;

// Counters are wide: an index may hold more entries than 16 bits count.
struct RunState {
  long long entryNumber = 0;
  long long recordsRead = 0;
  long long recordsPrinted = 0;
  bool stopRequested = false;
  bool pauseRequested = false;
  std::string lastKey;
  // The user gave up at a printer message: the counters are the summary's.
  bool stoppedAtPrinter = false;
  // The printer channel: printable characters sent since the last carriage
  // return, the bytes of the printer step being laid out (reused), and the
  // steps on their way.
  int printerColumn = 0;
  std::string printerBytes;
  PrinterChannel printer;
};

// Runs the job set up by the dialogue: opens the data set's files, writes
// every selected record with the status line on row 25, shows the summary,
// closes all files and pauses. The reset and the main menu come next.
EntryPoint runOutput(OutputFlow& state);

}  // namespace tabulon
