// The stop signals of tabulon-print: the first asks the run to stop after
// the record in hand, a second ends the program.
#pragma once

#include <csignal>

namespace tabulon::print {

// Set by a stop signal; the run looks at it between records, and a write
// that waits ends on it.
extern volatile std::sig_atomic_t stopSignal;

// The process group of a record's command while it runs, else 0: a stop
// signal asks it to end, a second ends it with the program.
extern volatile std::sig_atomic_t commandGroup;

}  // namespace tabulon::print
