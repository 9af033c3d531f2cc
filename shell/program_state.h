// The one record of program-wide state. Every flow reads and writes it.
#pragma once

#include <string>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/output_job.h"
#include "output/output_run.h"
#include "output/record_selection.h"
#include "shell/prompted_input.h"
#include "shell/screens.h"

namespace tabulon {

struct ProgramState {
  std::string dataSetName;  // base name of the loaded data set; empty: none
  std::string formName;     // name of the form in memory; empty: none or new
  bool instructionsShown = false;
  bool editingActive = false;
  FieldCatalog catalog;
  SelectionCriteria selection;
  ReferenceList references;
  FormTemplate form;
  RecordLines recordLines;
  OutputJob job;
  RunState run;
  DataRecord record;
  InputSpec input;
  std::string answer;
  std::string scratch;
  int savedRow = 0;
  int savedCol = 0;
  std::string errorMessage;
};

// Puts the resettable part of the state back; the main menu comes next.
Screen resetProgramState(ProgramState& state);
// Draws the main menu, asks for the selection and names the flow chosen.
Screen showMainMenu(ProgramState& state);
// Runs the program from start-up to its end. Returns the exit status; the
// break key ends it by BreakExit.
int startUp(ProgramState& state);
// Enters one screen: runs a flow from there until it names the next one.
Screen enter(ProgramState& state, Screen screen);

}  // namespace tabulon
