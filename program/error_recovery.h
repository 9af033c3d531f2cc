// The program-wide handling of every failed step.
#pragma once

#include <string>
#include <string_view>

#include "common/failure.h"
#include "common/screens.h"

namespace tabulon {

struct ProgramState;

// The message for a failure code: "...File not found", or the generic
// "...Error 62 encountered on line 2480".
std::string failureMessage(int code, int location);

// Decides where the program goes on after a failure: a question to resume a flow at, the
// editor's command prompt, or (after a message and a pause, all files
// closed) the reset and the main menu.
Screen recoverFrom(ProgramState& state, const Failure& failure);

}  // namespace tabulon
