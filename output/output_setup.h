// The output flow as a whole: the job setup questions, then the record
// selection and the run.
#pragma once

#include "common/entry_points.h"

namespace tabulon {

struct OutputFlow;

// Entered at OutputJobSetup (from the main menu) or at one of its resume
// points; returns the entry point that follows the job.
EntryPoint runOutputFlow(OutputFlow& state, EntryPoint entry);

}  // namespace tabulon
