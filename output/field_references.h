// Field references in form lines ("|" number "\") and the merge of a record
// into the form.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "datafiles/data_files.h"
#include "datafiles/form_template.h"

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

// The merged lines of one record.
struct RecordLines {
  int count = 0;
  std::array<std::string, kFormLines + 1> lines{};  // lines 1 to count
};

struct SelectionCriteria;

}  // namespace tabulon
