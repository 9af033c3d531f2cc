#include "output/field_references.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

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

}  // namespace tabulon
