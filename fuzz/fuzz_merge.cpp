// Fuzz target: one input is read as a catalogue, a form and two records.
// The references found are valid ones, every merge yields the form's extent
// of lines, and the compiled merge gives the reference merge's lines byte
// for byte (tests/reference_merge.h).
//
// Input: byte 0 the field count (1 to 16); per field one byte: the length of
// its values (low 5 bits; 31 reads as 0), its numeric mark (bit 5), and bit 6
// for a reference width that differs from that length (-1 to 30). Then the
// form's lines up to a 0 byte, split at line feeds, and the bytes of the
// records' values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "tests/reference_merge.h"

namespace {

using namespace tabulon;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool empty() const { return at >= size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The record's values from the input, `length` bytes each (blanks when the
// input runs out).
DataRecord recordFrom(Input& in, int fieldCount, const int* length) {
  DataRecord record;
  for (int f = 1; f <= fieldCount; ++f) {
    record.offset[f] = static_cast<long long>(record.bytes.size());
    record.length[f] = length[f];
    for (int i = 0; i < length[f]; ++i)
      record.bytes += in.empty() ? ' ' : static_cast<char>(in.next());
  }
  return record;
}

void checkReferences(const FormTemplate& form, const ReferenceList& list, int fieldCount) {
  check(list.count >= 0 && list.count <= kMaxReferences);
  for (int r = 1; r <= list.count; ++r) {
    const int f = std::abs(list.entries[r].signedField);
    check(f >= 1 && f <= fieldCount);
  }
  const int n = formExtent(form);
  check(n >= 0 && n <= kFormLines);
  for (int i = 1; i <= n; ++i) {
    const std::string& line = form.formLine[i];
    for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', bar + 1)) {
      const ParsedReference ref = parseReference(line, static_cast<int>(bar) + 1, fieldCount);
      if (!ref.valid) continue;
      // "|", 1 to 3 digits or "-", "\".
      check(ref.length() >= 3 && ref.length() <= 5);
      check(bar + static_cast<size_t>(ref.length()) <= line.size());
      check(line[bar + static_cast<size_t>(ref.length()) - 1] == '\\');
      check(std::abs(ref.number) >= 1 && std::abs(ref.number) <= fieldCount);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int fieldCount = 1 + in.next() % 16;
  int length[kMaxFields + 1] = {};
  int width[kMaxFields + 1] = {};
  FieldCatalog catalog;
  catalog.fieldCount = fieldCount;
  for (int f = 1; f <= fieldCount; ++f) {
    const uint8_t b = in.next();
    length[f] = b & 31;
    width[f] = (b & 64) != 0 ? (length[f] * 7 + 3) % 32 - 1 : length[f];
    if (length[f] == 31) length[f] = 0;
    catalog.fieldName[f] = (b & 32) != 0 ? "N#" : "T";
    catalog.fieldLength[f] = length[f];
  }

  FormTemplate form;
  int lineNumber = 1;
  while (!in.empty()) {
    const uint8_t b = in.next();
    if (b == 0) break;
    if (b == '\n') {
      ++lineNumber;
    } else if (lineNumber <= kFormLines && form.formLine[lineNumber].size() < kMaxTextLine) {
      form.formLine[lineNumber] += static_cast<char>(b);
    }
  }

  ReferenceList references = collectReferences(form, fieldCount);
  checkReferences(form, references, fieldCount);
  for (int r = 1; r <= references.count; ++r)
    references.entries[r].fieldWidth = width[std::abs(references.entries[r].signedField)];

  const MergePlan plan = compileMergePlan(form, references, catalog);
  const int extent = formExtent(form);
  check(plan.lineCount == extent);
  test::RecordLines lines;
  MergedRecord reference;
  MergedRecord merged;  // reused for both records, as in a run
  for (int r = 0; r < 2; ++r) {
    const DataRecord record = recordFrom(in, fieldCount, length);
    test::mergeRecord(form, references, record, catalog, lines);
    check(lines.count == extent);
    test::assignLines(lines, reference);
    mergeByPlan(plan, record, merged);
    check(merged.count == extent);
    check(merged.text() == reference.text());
    for (int i = 1; i <= extent; ++i)
      check(merged.line(i) == reference.line(i));
  }
  return 0;
}
