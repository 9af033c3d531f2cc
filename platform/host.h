// What differs between the program on a terminal and the program under test:
// where keys come from, where the console is shown and how the clock ticks.
// host_terminal.cpp, host_script.cpp and tools/common/tool_host.cpp each
// define these functions; an executable links exactly one of them.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

// Keys: "" when none is waiting, one character, or two characters of which
// the first has code 0 (an extended key). The break key arrives as code 3.
std::string pollKey();
// Waits for a key; the console is shown on the terminal first.
std::string waitKey();
// True when an untaken break key (code 3) waits in the keyboard buffer; it is
// taken. Used by the reading pause of the output run.
bool takePendingBreak();

// One clock tick (1/18.2 s).
void waitTick();
// waitTick that ends early once `fd` (unless -1) can take bytes. True when
// the whole tick passed.
bool waitTickOrWritable(int fd);

// Shows the console on the terminal now (force) or when a frame is due.
void present(bool force);

// Called once at start-up and once on the way out.
void hostStart();
void hostStop();

}  // namespace tabulon
