// What the output flow works with: the questions, the data set and form in
// memory, and its own job, selection and run.
#pragma once

#include "datafiles/data_files.h"
#include "datafiles/workspace.h"
#include "dialog/prompted_input.h"
#include "output/field_references.h"
#include "output/output_job.h"
#include "output/output_run.h"
#include "output/record_selection.h"

namespace tabulon {

struct OutputFlow {
  OutputFlow(Dialog& d, Workspace& w) : dialog(d), work(w) {}

  Dialog& dialog;
  Workspace& work;
  OutputJob job;
  SelectionCriteria selection;
  ReferenceList references;
  DataRecord record;  // the record last read
  RunState run;
};

// Back at the main menu: no job, no selection, no references, no stop.
void resetOutputFlow(OutputFlow& state);

}  // namespace tabulon
