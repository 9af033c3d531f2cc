#include "output/field_references.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "output/record_selection.h"

namespace tabulon {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t kBars = kOnes * static_cast<unsigned char>('|');

// Marks (high bit set) the bytes of `word` that may be a "|": the lowest
// mark is exactly the first "|"; marks above it can be false.
inline uint64_t barsIn(uint64_t word) {
  const uint64_t x = word ^ kBars;
  return (x - kOnes) & ~x & kHighs;
}

// The 0-based index of the first "|" at or after `from`, or npos. Form lines
// are short, so eight bytes are tested at a time inline rather than through
// a library call per line.
size_t findBar(std::string_view line, size_t from) {
  const char* p = line.data();
  const size_t n = line.size();
  size_t i = from;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (const uint64_t found = barsIn(word)) {
      return i + static_cast<size_t>(std::countr_zero(found) >> 3);
    }
  }
  for (; i < n; ++i) {
    if (p[i] == '|') return i;
  }
  return std::string::npos;
}

bool allSpaces(const std::string& line, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (line[i] != ' ') return false;
  }
  return true;
}

}  // namespace

int formExtent(const FormTemplate& form) {
  for (int i = 1; i <= kFormLines; ++i) {
    // isEndMarker, inline: this runs for every record.
    const std::string& line = form.formLine[i];
    if (!line.empty() && line[0] == '\\') return i - 1;
  }
  return kFormLines;
}

ReferenceList collectReferences(const FormTemplate& form, int fieldCount) {
  ReferenceList list;
  const int n = formExtent(form);
  for (int i = 1; i <= n && list.count < kMaxReferences; ++i) {
    const std::string& line = form.formLine[i];
    for (size_t bar = findBar(line, 0); bar != std::string::npos; bar = findBar(line, bar + 1)) {
      ParsedReference ref = parseReference(line, static_cast<int>(bar) + 1, fieldCount);
      if (!ref.valid) continue;
      list.entries[++list.count] = FieldReference{ref.number, 0};
      if (list.count == kMaxReferences) break;
    }
  }
  return list;
}

void mergeRecord(const FormTemplate& form, const ReferenceList& references,
                 const DataRecord& record, int fieldCount, const SelectionCriteria& selection,
                 RecordLines& out) {
  const int n = formExtent(form);
  int count = 0;
  int used = 0;
  for (int i = 1; i <= n; ++i) {
    // The working line is built in the output slot it will occupy; a line
    // left out is simply overwritten by the next one.
    std::string& work = out.lines[count + 1];
    const std::string& formLine = form.formLine[i];
    if (formLine.empty()) {
      work.clear();
    } else {
      work.assign(formLine);
    }
    bool leftOut = false;
    // References are found in the form line, as collectReferences finds
    // them, so the k-th valid one takes entry k and an inserted value is
    // never read as form text. `shift` is how far the working line's text
    // stands right of the form line's; `covered` is where the span of the
    // last value ends in the form line.
    long long shift = 0;
    size_t covered = 0;
    size_t bar = used < references.count ? findBar(formLine, 0) : std::string::npos;
    for (; bar != std::string::npos && used < references.count; bar = findBar(formLine, bar + 1)) {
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
      if (v.empty() && allSpaces(work, at) && size < c + w) {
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
        if (known && selection.conditions[f].numeric) {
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
      if (inserted == replaced) {
        // A full-width value takes exactly the reference's columns.
        std::memset(work.data() + at, ' ', inserted);
      } else {
        work.replace(at, replaced, inserted, ' ');
      }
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

}  // namespace tabulon
