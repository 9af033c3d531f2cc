// The merge compiled once per output job. Where the references of a form
// lie, which list entry each one takes and what text surrounds it are the
// same for every record; only the values change. The plan records that once, so a record is merged
// by copying literal text and inserting values, with no search and no parsing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"

namespace tabulon {

// One record's output lines, laid out as the print file takes them: every
// line followed by 13, 10. Reused from record to record; not copied, since
// the lines point into its bytes.
struct MergedRecord {
  MergedRecord() = default;
  MergedRecord(const MergedRecord&) = delete;
  MergedRecord& operator=(const MergedRecord&) = delete;

  // Where a merge puts its bytes: room the caller gives when `callerRoom` is
  // set (the print file's buffer, so the bytes are not copied again), asked
  // for with mergeRoom's bytes; the record's own otherwise.
  std::function<char*(size_t)> callerRoom;
  char* data = nullptr;  // the first `size` bytes are the lines
  size_t size = 0;
  int count = 0;
  // The lines without their line ends, in the bytes: line i is lines[i - 1].
  std::array<std::string_view, kFormLines> lines{};
  // The rows the lines take on the console beyond one each (extraRows).
  uint64_t extraRows = 0;
  // Set by the caller to learn `linesFitPrinter`: every line shorter than 80
  // columns and holding no 13 or 10 of its own, so that a printer takes the
  // lines as they are laid out (the printer run's case).
  bool checkLinesFitPrinter = false;
  bool linesFitPrinter = false;
  // Set by a caller that takes only `text()`: the merge by plan leaves
  // `lines` as they are (`count` is still the number of lines).
  bool textOnly = false;

  std::string_view line(int i) const { return lines[static_cast<size_t>(i - 1)]; }
  // All lines with their line ends.
  std::string_view text() const { return std::string_view(data, size); }
  // Room for a merge of at most n bytes; `data` points at it.
  char* room(size_t n);

 private:
  std::string own_;
};

struct MergePlan {
  // A text step copies `length` bytes of `text` from `begin`. Where lines
  // end and begin in those bytes is fixed: the step may end the line begun
  // before it (at `endOfOpen`), holds `wholeLines` lines from
  // lines[firstLine] on, and may begin a line that goes on after it (at
  // `openAt`). A value step inserts a list entry's value.
  struct Step {
    bool isValue = false;
    // Text.
    bool endsOpen = false;
    bool opens = false;
    uint32_t begin = 0;
    uint32_t length = 0;
    uint32_t endOfOpen = 0;
    uint32_t openAt = 0;
    uint32_t firstLine = 0;
    uint32_t wholeLines = 0;
    uint32_t wholeExtraRows = 0;  // the console rows of the whole lines beyond one each
    // Value.
    int field = 0;  // 0: no value (a field number outside the catalogue)
    bool trimmed = false;
    bool numeric = false;
    // The line holds nothing after the reference beyond its field width:
    // an empty value on a blank line leaves the line out.
    bool mayLeaveOut = false;
    long long width = 0;      // the field's width
    long long refLength = 0;  // the reference's columns
  };
  // A line that lies whole in a text step: its offset there and length.
  struct Line {
    uint32_t at = 0;
    uint32_t length = 0;
  };

  int lineCount = 0;
  std::string text;
  std::vector<Line> lines;
  std::vector<Step> steps;
  std::vector<int> slotFields;   // the field of every value step that has one
  bool literalLineEnds = false;  // a 13 or 10 in the form's own text
  size_t valueRoom = 0;          // the most the value steps add beside the values

  // Where every value takes the same columns in every record (an untrimmed
  // value, or a trimmed one whose field is no wider than its reference),
  // the merge is `fixedText`, the text with blanks where the values go,
  // each value copied into its place. `fixed` is false otherwise.
  struct Slot {
    uint32_t at = 0;     // the value's columns begin here in fixedText
    uint32_t end = 0;    // and end here
    uint32_t width = 0;  // the field's width: an untrimmed numeric value ends there
    int field = 0;
    bool numeric = false;
    bool mayLeaveOut = false;
  };
  bool fixed = false;
  std::string fixedText;
  std::vector<Slot> fixedSlots;
};

// Compiles the merge of the form for a job whose references have their
// widths; a field's numeric mark (its name ends with "#") is the
// catalogue's.
MergePlan compileMergePlan(const FormTemplate& form, const ReferenceList& references,
                           const FieldCatalog& catalog);

// The most bytes the merge of a record laid out as `record` can write: the
// room every merge asks for, and what a caller that lends its own room
// (callerRoom) must be ready to give. The one size formula of the merge.
size_t mergeRoom(const MergePlan& plan, const DataRecord& record);

// Merges the record by the plan.
void mergeByPlan(const MergePlan& plan, const DataRecord& record, MergedRecord& out);

// Merges the record's bytes alone, with their line ends, into `room`, which
// has mergeRoom's bytes; the bytes written.
size_t mergeText(const MergePlan& plan, const DataRecord& record, char* room);

}  // namespace tabulon
