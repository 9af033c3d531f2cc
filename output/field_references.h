// Field references in form lines ("|" number "\") and the merge of a record
// into the form.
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

// The merged lines of one record. The strings are reused from record to
// record, so a run allocates nothing per line once they have grown.
struct RecordLines {
  int count = 0;
  std::array<std::string, kFormLines + 1> lines{};  // lines 1 to count
};

struct SelectionCriteria;

// The number of form lines output: the lines above the first end-marker line,
// or all 66.
int formExtent(const FormTemplate& form);

// The form's valid references in reading order. The first kMaxReferences are
// kept; later ones are not replaced by the merge and stay in the output as
// typed.
ReferenceList collectReferences(const FormTemplate& form, int fieldCount);

// Merges the current record into the form: the k-th valid reference of the
// form takes entry k's value (trimmed, or aligned in its field's width by the
// field's numeric mark). Inserted values are never searched for references;
// a reference overwritten by the span of the one before it uses up its entry
// and prints nothing. A line whose only content is a reference with an empty
// value is left out and made up by an empty line at the end, so `out` always
// holds formExtent lines. This is the merge straight from the rules; runs
// use the compiled plan (merge_plan.h), which gives the same lines.
void mergeRecord(const FormTemplate& form, const ReferenceList& references,
                 const DataRecord& record, int fieldCount, const SelectionCriteria& selection,
                 RecordLines& out);

}  // namespace tabulon
