// Writing the merged lines of a record to the console, the printer or the
// print file.
#pragma once

#include <string>
#include <string_view>

#include "output/merge_plan.h"
#include "output/printer_channel.h"

namespace tabulon {

struct OutputFlow;
struct RunState;

// The printer's control steps: emphasized print on and off around a job,
// and the form feed after a record.
constexpr std::string_view kEmphasizedOn = "\033E";
constexpr std::string_view kEmphasizedOff = "\033F";
constexpr std::string_view kFormFeed = "\f";

// The bytes of one printer step under the printer's 80-column rule: the
// printable characters (codes 32 and above) since the last carriage return
// are counted in `column`; at 80 the line is ended (13, 10) and counting
// starts again at 0; text that does not fit on the rest of the current line
// begins on a new one. `lineEnd` appends 13, 10. Replaces `out`.
void layPrinterStep(std::string_view text, bool lineEnd, int& column, std::string& out);

// Sends one printer step (a line with its line end, a form feed or an
// escape sequence) at once, with the printer's recovery (PrinterChannel).
void printerStep(std::string_view bytes, int location);

// Sends the printer steps of the run gathered so far: before the run waits
// for a key, before a failure's message, and (`onlyIfDue`) when they have
// waited a moment. False when the user gave up at the printer, which stops
// the run.
bool flushPrinter(RunState& run, bool onlyIfDue = false);

// A printer job: asks for the prepared printer and switches on emphasized
// print when asked. Nothing for the other destinations.
void beginOutput(OutputFlow& state);
// Writes one record's lines: always on the console, and to the printer or
// the print file; a Screen job pauses for reading after lines 23 and 46.
// Printer steps are gathered and sent in large pieces, each line on the
// console once the printer has taken it.
void writeRecord(OutputFlow& state, const MergedRecord& record);
// Ends emphasized print on the printer, sends the steps still gathered and
// ends the printer job. Giving up at the printer stops the run.
void endOutput(OutputFlow& state);

}  // namespace tabulon
