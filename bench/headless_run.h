// The headless run phase of an output job, shared by the benches: the
// program's logic with the scripted host.
#pragma once

#include <string>
#include <string_view>

#include "program/program_state.h"

namespace tabulon::bench {

// Puts the dialogue's results in place as the output setup leaves them: the
// data set's catalogue, the form and its references, on a fresh console and
// program state. The destination and the print file are the caller's.
void prepareHeadlessJob(ProgramState& state, std::string_view dataSet, std::string_view form);

// Types `keys` and runs the output run until its pause prompt waits for a
// key; the seconds that took. Throws when the screen does not show `summary`.
double timeHeadlessRun(OutputFlow& output, const std::string& keys, std::string_view summary);

}  // namespace tabulon::bench
