// The reference merge: a record merged into a form straight from the rules,
// line by line in strings, with no plan. The runs use the compiled merge
// (output/merge_plan.h); the tests and the merge fuzz target compare it with
// this one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/screen_size.h"
#include "common/text.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/merge_plan.h"

namespace tabulon::test {

// The merged lines of one record. The strings are reused from record to
// record.
struct RecordLines {
  int count = 0;
  std::array<std::string, kFormLines + 1> lines{};  // lines 1 to count
};

// Merges the record into the form: the k-th valid reference of the form
// takes entry k's value (trimmed, or aligned in its field's width by the
// field's numeric mark). Inserted values are never searched for references;
// a reference overwritten by the span of the one before it uses up its entry
// and prints nothing. A line whose only content is a reference with an empty
// value is left out and made up by an empty line at the end, so `out` always
// holds formExtent lines.
inline void mergeRecord(const FormTemplate& form, const ReferenceList& references,
                        const DataRecord& record, const FieldCatalog& catalog, RecordLines& out) {
  const int fieldCount = catalog.fieldCount;
  const int n = formExtent(form);
  int count = 0;
  int used = 0;
  for (int i = 1; i <= n; ++i) {
    // The working line is built in the output slot it will occupy; a line
    // left out is simply overwritten by the next one.
    std::string& work = out.lines[count + 1];
    const std::string& formLine = form.formLine[i];
    work.assign(formLine);
    bool leftOut = false;
    // `shift` is how far the working line's text stands right of the form
    // line's; `covered` is where the span of the last value ends in the form
    // line.
    long long shift = 0;
    size_t covered = 0;
    for (size_t bar = formLine.find('|'); bar != std::string::npos && used < references.count;
         bar = formLine.find('|', bar + 1)) {
      ParsedReference ref = parseReference(formLine, static_cast<int>(bar) + 1, fieldCount);
      if (!ref.valid) continue;
      const FieldReference& entry = references.entries[++used];
      // Overwritten by the value before it: its entry is used up.
      if (bar < covered) continue;
      const size_t at = static_cast<size_t>(static_cast<long long>(bar) + shift);
      const long long c = static_cast<long long>(at) + 1;
      const long long w = entry.fieldWidth;
      const int f = std::abs(entry.signedField);
      const bool known = f >= 1 && f <= kMaxFields;
      std::string_view v = known ? trimmedView(record.value(f)) : std::string_view{};
      const long long size = static_cast<long long>(work.size());
      if (v.empty() && work.find_first_not_of(' ') >= at && size < c + w) {
        // The line is left out; the references under the span still use up
        // their entries.
        leftOut = true;
        covered = formLine.size();
        continue;
      }
      const long long len = static_cast<long long>(v.size());
      long long leftPad = 0;
      long long rightPad = 0;
      if (entry.signedField > 0 && len < w) {
        // Untrimmed: numeric values align right in the field, others left.
        if (f <= fieldCount && catalog.isNumeric(f)) {
          leftPad = w - len;
        } else {
          rightPad = w - len;
        }
      }
      const long long t = ref.length();
      long long span = w;
      if (w <= t) {
        span = t;
        if (leftPad + len + rightPad < t) rightPad = t - leftPad - len;
      }
      const size_t replaced = static_cast<size_t>(std::min(span, size - (c - 1)));
      const size_t inserted = static_cast<size_t>(leftPad + len + rightPad);
      work.replace(at, replaced, inserted, ' ');
      if (len > 0) std::memcpy(work.data() + at + leftPad, v.data(), v.size());
      shift += static_cast<long long>(inserted) - static_cast<long long>(replaced);
      covered = bar + replaced;
    }
    if (!leftOut) ++count;
  }
  // Lines left out are made up by empty lines at the end.
  for (int i = count + 1; i <= n; ++i)
    out.lines[i].clear();
  out.count = n;
}

// The lines of the reference merge laid out in `merged` as the compiled
// merge lays them: each line followed by 13, 10, in its own bytes.
inline void assignLines(const RecordLines& lines, MergedRecord& merged) {
  size_t total = 0;
  for (int i = 1; i <= lines.count; ++i)
    total += lines.lines[i].size() + 2;
  char* const d = merged.room(total);
  size_t at = 0;
  uint64_t extra = 0;
  for (int i = 1; i <= lines.count; ++i) {
    const std::string& line = lines.lines[i];
    if (!line.empty()) std::memcpy(d + at, line.data(), line.size());
    merged.lines[static_cast<size_t>(i - 1)] = std::string_view(d + at, line.size());
    extra += line.size() / kScreenCols;
    at += line.size();
    d[at++] = '\r';
    d[at++] = '\n';
  }
  merged.count = lines.count;
  merged.size = at;
  merged.extraRows = extra;
  if (merged.checkLinesFitPrinter) {
    merged.linesFitPrinter = extra == 0;
    for (int i = 1; i <= lines.count && merged.linesFitPrinter; ++i)
      merged.linesFitPrinter = lines.lines[i].find_first_of("\r\n") == std::string::npos;
  }
}

}  // namespace tabulon::test
