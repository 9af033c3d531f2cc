// The output flow: job setup, then the record selection and the run.
#pragma once

#include "common/screens.h"

namespace tabulon {

struct OutputFlow;

// Entered at OutputJobSetup (from the main menu) or at one of its resume
// points; returns the screen that follows the job.
Screen runOutputJobSetup(OutputFlow& state, Screen entry);

}  // namespace tabulon
