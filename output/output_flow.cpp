/*
 * Puts the job, the selection, the references and the stop flag back to their defaults, while the
 * workspace and last record keep their contents.
 */
#include "output/output_flow.h"

namespace tabulon {

void resetOutputFlow(OutputFlow& state) {
  state.job = OutputJob{};
  state.selection.selectionActive = false;
  for (int i = 1; i <= kMaxFields; ++i) {
    state.selection.conditions[i].op = ConditionOp::NoCondition;
    state.selection.conditions[i].numeric = false;
  }
  for (int i = 1; i <= kMaxReferences; ++i) {
    state.references.entries[i] = FieldReference{};
  }
  state.run.stopRequested = false;
}

}  // namespace tabulon
