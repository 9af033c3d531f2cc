// Record selection: one condition per field, joined by AND.
#pragma once

#include <array>
#include <string>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"

namespace tabulon {

struct OutputFlow;
struct ReferenceList;

enum class ConditionOp { NoCondition = 0, Greater = 1, Less = 2, Equal = 3, NotEqual = 4 };

struct FieldCondition {
  ConditionOp op = ConditionOp::NoCondition;
  std::string comparisonValue;  // as typed, not trimmed
  bool numeric = false;         // the field's name ends with "#"
};

struct SelectionCriteria {
  std::array<FieldCondition, kMaxFields + 1> conditions{};  // entries 1 to 41
  bool selectionActive = false;
};

// Asks "Output All or Selected records?" and, for a selective job, one
// condition per field. Also gives every reference its field's width and
// records every field's numeric mark, which the merge reads.
void askSelection(OutputFlow& state);

// What a job's selection sets without asking: every reference gets its
// field's width and every field its numeric mark; a job that is not
// selective has no condition on any field.
void prepareSelection(const FieldCatalog& catalog, bool selective, ReferenceList& references,
                      SelectionCriteria& selection);
// Puts a condition on a field (1 to 41): the value as typed.
void setCondition(SelectionCriteria& selection, int field, ConditionOp op, std::string value);

// True when the record meets every condition. Record values are trimmed,
// comparison values are used as typed; numeric fields compare as numbers,
// the others by unsigned character codes.
bool recordMatches(const SelectionCriteria& selection, const DataRecord& record,
                   const FieldCatalog& catalog);

}  // namespace tabulon
