// The program-wide handling of every failed step.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "shell/screens.h"

namespace tabulon {

struct ProgramState;

// The message for a failure code: "...File not found", or the generic
// "...Error 62 encountered on line 2480".
std::string failureMessage(int code, int location);

// Decides where the program goes on after a failure: a ResumePoint, the
// editor's command prompt, or (after a message and a pause, all files
// closed) the reset and the main menu.
Screen recoverFrom(ProgramState& state, const Failure& failure);

// Sends one printer step (a line with its line end, a form feed or an
// escape sequence). Printer trouble repeats the whole step: at once for a
// time-out, after the user's confirmation for a fault or paper out.
void printerStep(ProgramState& state, std::string_view bytes, int location);

}  // namespace tabulon
