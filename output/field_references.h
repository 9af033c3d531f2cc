// Field references in form lines ("|" number "\"): the list a job's merge
// takes its values by (merge_plan.h).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "datafiles/reference_syntax.h"

namespace tabulon {

constexpr int kMaxReferences = 60;

struct FieldReference {
  int signedField = 0;  // field number; negative: trim the value
  int fieldWidth = 0;   // the field's length, filled in by the selection dialogue
};

struct ReferenceList {
  int count = 0;
  std::array<FieldReference, kMaxReferences + 1> entries{};  // entries 1 to count
};

// The number of form lines output: the lines above the first end-marker line,
// or all 66.
int formExtent(const FormTemplate& form);

// The form's valid references in reading order. The first kMaxReferences are
// kept; later ones are not replaced by the merge and stay in the output as
// typed.
ReferenceList collectReferences(const FormTemplate& form, int fieldCount);

}  // namespace tabulon
