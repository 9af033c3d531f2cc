/*
 * Asks which records an output job should write and later decides, record by record, whether one
 * qualifies. askSelection has prepareSelection copy field widths and types from the catalog, then
 * stores the conditions that recordMatches tests. Field numbers start at 1, and the preparation
 * and the matching must use the same catalog, since a condition's numeric flag is taken from it.
 */
#include "output/record_selection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/numbers.h"
#include "common/text.h"
#include "dialog/prompted_input.h"
#include "output/output_flow.h"
#include "platform/console.h"

namespace tabulon {

namespace {

// <0, 0 or >0 as `a` is below, equal to or above `b`, by unsigned codes; a
// text that is the start of the other is the smaller.
int compareText(std::string_view a, std::string_view b) {
  // The common length is compared first, so "AB" against "ABC" ties on 2 characters and the
  // shorter length gives -1. With an empty text memcmp is not called, as its pointer may be null.
  size_t n = std::min(a.size(), b.size());
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int compareNumbers(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool holds(ConditionOp op, int order) {
  switch (op) {
    case ConditionOp::NoCondition:
      return true;
    case ConditionOp::Greater:
      return order > 0;
    case ConditionOp::Less:
      return order < 0;
    case ConditionOp::Equal:
      return order == 0;
    case ConditionOp::NotEqual:
      return order != 0;
  }
  return true;
}

}  // namespace

void prepareSelection(const FieldCatalog& catalog, bool selective, ReferenceList& references,
                      SelectionCriteria& selection) {
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    for (int r = 1; r <= references.count; ++r) {
      FieldReference& entry = references.entries[r];
      // The sign of a reference does not matter here: -3 and 3 both take the width of field 3.
      if (std::abs(entry.signedField) == f) entry.fieldWidth = catalog.fieldLength[f];
    }
    FieldCondition& condition = selection.conditions[f];
    condition.numeric = catalog.isNumeric(f);
    if (!selective) condition.op = ConditionOp::NoCondition;
  }
}

void setCondition(SelectionCriteria& selection, int field, ConditionOp op, std::string value) {
  FieldCondition& condition = selection.conditions[field];
  condition.comparisonValue = std::move(value);
  selection.selectionActive = true;
  condition.op = op;
}

void askSelection(OutputFlow& state) {
  const bool selective =
      askLetter(state.dialog, "Output All or Selected records? (A,S): ", "AS") == 'S';

  const FieldCatalog& catalog = state.work.catalog;
  prepareSelection(catalog, selective, state.references, state.selection);
  if (!selective) return;
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    printLine();
    print("Enter selection condition (0-4) for the field ");
    printLine(catalog.fieldName[f]);
    print("0 for No Condition, 1 for >, 2 for <, 3 for =, 4 for <>: ");
    promptedInput(state.dialog, {.width = 1, .check = NumericRange{"0", "4"}, .immediate = true});
    if (state.dialog.answer == "0") {
      // prepareSelection leaves the operators alone in a selective job, so one still standing from
      // an earlier job must be cleared here.
      state.selection.conditions[f].op = ConditionOp::NoCondition;
      continue;
    }
    // One key, 1 to 4: the range check has passed.
    const int code = static_cast<int>(numericValue(state.dialog.answer));
    print("Enter comparison value: ");
    // Letters beyond ASCII: "Zürich" as the data set holds it.
    promptedInput(state.dialog, {.width = catalog.fieldLength[f], .codePageLetters = true});
    // The cast relies on the ConditionOp values following the numbers in the prompt, from 1 for
    // Greater to 4 for NotEqual.
    setCondition(state.selection, f, static_cast<ConditionOp>(code), state.dialog.answer);
  }
}

// The conditions are joined by AND: the first that fails rejects the record, and with no
// conditions set a record passes.
bool recordMatches(const SelectionCriteria& selection, const DataRecord& record,
                   const FieldCatalog& catalog) {
  for (int f = 1; f <= catalog.fieldCount; ++f) {
    const FieldCondition& condition = selection.conditions[f];
    if (condition.op == ConditionOp::NoCondition) continue;
    std::string_view v = trimmedView(record.value(f));
    // The field type can change the outcome: 10 is above 9 as a number, while "10" is below "9" as
    // text.
    int order = condition.numeric
                    ? compareNumbers(numericValue(v), numericValue(condition.comparisonValue))
                    : compareText(v, condition.comparisonValue);
    if (!holds(condition.op, order)) return false;
  }
  return true;
}

}  // namespace tabulon
