// The printer: the device or file named by TABULON_PRINTER (default
// /dev/lp0), or a command when the name begins with "|": the rest is run by
// /bin/sh -c with the printer stream on its standard input, in a session of
// its own without the terminal, its standard output dropped and the end of
// its standard error kept for the message of a failure. The printer is
// opened on the first bytes of a run and written raw, never waiting for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulon {

// What one try to send bytes came to: how many of them the printer took, and
// 0 or the failure code that stopped it.
struct PrinterSend {
  size_t taken = 0;
  int code = 0;
};

// Sends as much of `bytes` as the printer takes now, without waiting; opens
// the printer first when it is closed. Codes: 68 it cannot be opened (or its
// command cannot be started), 24 it does not answer now (busy, its pipe full,
// a named pipe without a reader), 25 device fault (the reader or the command
// went away), 27 out of paper (no space left). After 25 and 27 the printer
// is closed, so the next try opens it (or starts its command) again.
PrinterSend printerSend(std::string_view bytes);

// Waits one tick, or less when the printer can take bytes sooner and
// `mayWakeEarly`. True when the whole tick passed.
bool printerWait(bool mayWakeEarly);

// How a printer job ended. `failed`: a command ended with an exit status
// other than 0 or by a signal (`status` says which, "exit status 3");
// `running`: it was still running when the wait ended; `errorTail` holds
// the last lines it wrote to its standard error.
struct PrinterEnd {
  int code = 0;  // 68 when the command could not be started
  bool failed = false;
  bool running = false;
  std::string status;
  std::string errorTail;
};

// Ends the printer job: closes the printer, and a command, its input ended,
// is waited for, 5 seconds at most. One still running then is left to finish
// on its own when `leaveRunning`, else it is ended.
PrinterEnd printerEnd(bool leaveRunning = true);
// Closes the printer without waiting for its command (which is reaped
// later); the next run opens the printer again.
void printerClose();
// Stops the printer job: a command is ended before its input ends, so that
// it does not take a part of the job for the whole.
void printerCancel();
// At the program's end: commands still running are given a moment, then
// ended with their whole session; what ended commands left running in their
// sessions is ended too.
void printerEndAll();
// The same end from a terminating signal's handler (async-signal-safe):
// the sessions of the commands started are ended at once.
void printerEndAllOnSignal();

// The last lines of standard error of the command closed last (the one a
// 68 from printerSend could not start).
std::string printerLastErrors();

// A wait status in words: "exit status 3", "killed by signal 9 (Killed)".
std::string commandStatusText(int waitStatus);
// The last `lines` lines of `text` (a command's standard error), without the
// final line end; control characters other than line ends become blanks.
std::string lastLines(std::string_view text, int lines);

// The failure code for an errno value of a printer write.
int printerFailureCode(int err);

// What TABULON_PRINTER names, or the default /dev/lp0.
std::string printerName();

}  // namespace tabulon
