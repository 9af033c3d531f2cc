// The program-wide handling of every failed step.
#pragma once

#include "common/entry_points.h"
#include "common/failure.h"

namespace tabulon {

struct ProgramState;

// Decides where the program goes on after a failure: a question to resume a flow at, the
// editor's command prompt, or (after a message and a pause, all files
// closed) the reset and the main menu.
EntryPoint recoverFrom(ProgramState& state, const Failure& failure);

}  // namespace tabulon
