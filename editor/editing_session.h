// The create/edit flow: data set, form, the command loop, Store and Quit.
#pragma once

#include "common/entry_points.h"
#include "datafiles/workspace.h"
#include "dialog/prompted_input.h"

namespace tabulon {

// What the editor works with: the questions, the data set and form in
// memory, and its own flags.
struct EditorFlow {
  EditorFlow(Dialog& d, Workspace& w) : dialog(d), work(w) {}

  Dialog& dialog;
  Workspace& work;
  bool instructionsShown = false;
  bool editingActive = false;  // a form is being edited: failures return to the command prompt
};

// Back at the main menu: no form is being edited.
void resetEditorFlow(EditorFlow& state);

// Entered at EditSession (from the main menu) or at one of its resume
// points; returns the entry point that follows the session.
EntryPoint runEditingSession(EditorFlow& state, EntryPoint entry);

}  // namespace tabulon
