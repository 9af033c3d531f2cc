// The output flow: job setup, then the record selection and the run.
#pragma once

#include "shell/screens.h"

namespace tabulon {

struct ProgramState;

// Entered at OutputJobSetup (from the main menu) or at one of its resume
// points; returns the screen that follows the job.
Screen runOutputJobSetup(ProgramState& state, Screen entry);

}  // namespace tabulon
