#include "output/merge_plan.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/screen_size.h"

namespace tabulon {

namespace {

bool knownField(int f) {
  return f >= 1 && f <= kMaxFields;
}

// Gathers literal text into text steps, noting where lines begin and end.
struct PlanBuilder {
  MergePlan& plan;
  MergePlan::Step pending;    // the text step being gathered
  bool lineOpenHere = false;  // the current line began in the pending step

  uint32_t offset() const { return static_cast<uint32_t>(plan.text.size() - pending.begin); }
  void beginLine() {
    lineOpenHere = true;
    pending.openAt = offset();
  }
  void endLine() {
    if (lineOpenHere) {
      plan.lines.push_back({pending.openAt, offset() - pending.openAt});
      ++pending.wholeLines;
      pending.wholeExtraRows += (offset() - pending.openAt) / kScreenCols;
      lineOpenHere = false;
    } else {
      pending.endsOpen = true;
      pending.endOfOpen = offset();
    }
    plan.text.append("\r\n");
  }
  void literal(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) plan.literalLineEnds = true;
    plan.text.append(text);
  }
  void flush() {
    pending.length = offset();
    pending.opens = lineOpenHere;
    plan.steps.push_back(pending);
    pending = MergePlan::Step{};
    pending.begin = static_cast<uint32_t>(plan.text.size());
    pending.firstLine = static_cast<uint32_t>(plan.lines.size());
    lineOpenHere = false;
  }
  void value(const MergePlan::Step& step) {
    flush();
    plan.steps.push_back(step);
  }
};

bool allSpaces(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// The first non-blank in p[b, n), or n. A value's leading blanks go 16 at
// a time (or eight, without vector compares).
inline size_t firstNonBlank(const char* p, size_t b, size_t n) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  for (; b + 16 <= n; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b));
    const unsigned other =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) & 0xffffu;
    if (other != 0) return b + static_cast<size_t>(std::countr_zero(other));
  }
#else
  constexpr uint64_t kEightBlanks = 0x2020202020202020ULL;
  for (; b + 8 <= n; b += 8) {
    uint64_t word;
    std::memcpy(&word, p + b, 8);
    // Bytes are in memory order, the first one the word's lowest.
    if (word != kEightBlanks)
      return b + static_cast<size_t>(std::countr_zero(word ^ kEightBlanks)) / 8;
  }
#endif
  while (b < n && p[b] == ' ')
    ++b;
  return b;
}

// The end of p[b, e) without the blanks that end it. Blank padding is most
// of many values: it goes 64 bytes at a time where vector compares exist.
inline size_t endWithoutBlanks(const char* p, size_t b, size_t e) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  auto load = [p](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  while (e >= b + 64) {
    const __m128i all = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(e - 64), blanks), _mm_cmpeq_epi8(load(e - 48), blanks)),
        _mm_and_si128(_mm_cmpeq_epi8(load(e - 32), blanks), _mm_cmpeq_epi8(load(e - 16), blanks)));
    if (_mm_movemask_epi8(all) != 0xffff) break;
    e -= 64;
  }
  for (; e >= b + 16; e -= 16) {
    const unsigned other =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(e - 16), blanks))) & 0xffffu;
    // Bit i is byte e - 16 + i: the highest set bit is the last non-blank.
    if (other != 0) return e - 16 + static_cast<size_t>(32 - std::countl_zero(other));
  }
#else
  constexpr uint64_t kEightBlanks = 0x2020202020202020ULL;
  for (; e >= b + 8; e -= 8) {
    uint64_t word;
    std::memcpy(&word, p + e - 8, 8);
    // The last byte is the word's highest.
    if (word != kEightBlanks)
      return e - static_cast<size_t>(std::countl_zero(word ^ kEightBlanks)) / 8;
  }
#endif
  while (e > b && p[e - 1] == ' ')
    --e;
  return e;
}

// trimmedView, inline: it runs for every value of every record.
inline std::string_view trimmed(std::string_view text) {
  static_assert(std::endian::native == std::endian::little);
  const char* p = text.data();
  const size_t n = text.size();
  size_t b = firstNonBlank(p, 0, n);
  // Line ends count as blanks before the text only.
  while (b < n && (p[b] == ' ' || p[b] == '\r' || p[b] == '\n'))
    ++b;
  if (b == n) return {};
  return text.substr(b, endWithoutBlanks(p, b, n) - b);
}

// The field of n bytes at `at` within 32 bytes of the record: the 32 bytes
// from its start, or those that end at its end where the record ends
// sooner (`window`), and a bit for each of its bytes that is no blank (bit
// i: window[i]). False where the record has no such 32 bytes or the field
// more.
inline bool nonBlankBits(const DataRecord& record, long long at, long long n, const char*& window,
                         uint32_t& bits) {
#if defined(__SSE2__)
  const size_t size = record.bytes.size();
  if (n < 0 || n > 32 || at < 0 || size < 32 || static_cast<size_t>(at + n) > size) return false;
  const size_t from = std::min(static_cast<size_t>(at), size - 32);
  window = record.bytes.data() + from;
  const __m128i blanks = _mm_set1_epi8(' ');
  auto blankBits = [&](int i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
  };
  const auto field =
      static_cast<uint32_t>(((uint64_t{1} << n) - 1) << (static_cast<size_t>(at) - from));
  bits = ~(blankBits(0) | blankBits(16) << 16) & field;
  return true;
#else
  (void)record, (void)at, (void)n, (void)window, (void)bits;
  return false;
#endif
}

// A field's value as trimmed gives it. A field of up to 32 bytes in a
// record of 32 or more (most fields) is trimmed by two vector compares, its
// first and last non-blank found in one mask.
inline std::string_view trimmedValue(const DataRecord& record, int field) {
  const char* window = nullptr;
  uint32_t other = 0;
  if (nonBlankBits(record, record.offset[field], record.length[field], window, other)) {
    if (other == 0) return {};
    const auto b = static_cast<size_t>(std::countr_zero(other));
    // A value that begins with a line end goes the long way.
    if (window[b] != '\r' && window[b] != '\n') {
      return std::string_view(window + b, static_cast<size_t>(32 - std::countl_zero(other)) - b);
    }
  }
  return trimmed(record.value(field));
}

// The output buffer keeps this much room past the end of a record, so that
// blanks are stored in whole blocks.
constexpr size_t kSlack = 16;

// Short copies (most values and many texts) without a library call.
inline void copyBytes(char* d, const char* s, size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
  } else if (n >= 16) {
    char a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    const char first = s[0], middle = s[n / 2], last = s[n - 1];
    d[0] = first;
    d[n / 2] = middle;
    d[n - 1] = last;
  }
}

// n blanks, in blocks of 16 that may run up to kSlack - 1 bytes past them.
inline void fillBlanks(char* d, size_t n) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (size_t i = 0; i < n; i += 16)
    std::memcpy(d + i, kBlanks, 16);
}

}  // namespace

char* MergedRecord::room(size_t n) {
  if (callerRoom) {
    data = callerRoom(n);
  } else {
    if (own_.size() < n) own_.resize(n);
    data = own_.data();
  }
  return data;
}

namespace {

// The plan's fixedText and slots, where every value step inserts a known
// field's value in columns of its own: an untrimmed value takes the larger
// of its field's width and its reference's columns, whatever its length,
// and so does a trimmed one whose field is no wider than its reference (it
// begins there, as an untrimmed text does).
void layFixedText(MergePlan& plan) {
  for (const MergePlan::Step& step : plan.steps) {
    if (step.isValue &&
        (step.field == 0 || step.width < 0 || (step.trimmed && step.width > step.refLength)))
      return;
  }
  for (const MergePlan::Step& step : plan.steps) {
    if (!step.isValue) {
      plan.fixedText.append(plan.text, step.begin, step.length);
      continue;
    }
    MergePlan::Slot slot;
    slot.at = static_cast<uint32_t>(plan.fixedText.size());
    slot.width = static_cast<uint32_t>(step.width);
    slot.field = step.field;
    slot.numeric = step.numeric && !step.trimmed;
    slot.mayLeaveOut = step.mayLeaveOut;
    plan.fixedText.append(static_cast<size_t>(std::max(step.width, step.refLength)), ' ');
    slot.end = static_cast<uint32_t>(plan.fixedText.size());
    plan.fixedSlots.push_back(slot);
  }
  plan.fixed = true;
}

}  // namespace

// The form's lines walked once. References are found in the form's own text
// and inserted values are never searched, so the references met, the entries
// they take and the text around them do not depend on the record: the k-th
// valid reference takes entry k, and one under the span of the value before
// it uses up its entry and prints nothing.
MergePlan compileMergePlan(const FormTemplate& form, const ReferenceList& references,
                           const FieldCatalog& catalog) {
  const int fieldCount = catalog.fieldCount;
  MergePlan plan;
  PlanBuilder build{plan, {}, false};
  plan.lineCount = formExtent(form);
  int used = 0;
  for (int i = 1; i <= plan.lineCount; ++i) {
    const std::string& line = form.formLine[i];
    build.beginLine();
    size_t taken = 0;  // the line's text before this is in the plan
    size_t from = 0;
    while (used < references.count) {
      const size_t bar = line.find('|', from);
      if (bar == std::string::npos) break;
      const ParsedReference ref = parseReference(line, static_cast<int>(bar) + 1, fieldCount);
      if (!ref.valid) {
        from = bar + 1;
        continue;
      }
      const FieldReference& entry = references.entries[++used];
      MergePlan::Step step;
      step.isValue = true;
      const int f = std::abs(entry.signedField);
      step.field = knownField(f) ? f : 0;
      step.trimmed = entry.signedField <= 0;
      step.numeric = f <= fieldCount && catalog.isNumeric(f);
      step.width = entry.fieldWidth;
      step.refLength = ref.length();
      const long long span = std::max(step.width, step.refLength);
      // The working line's length from this "|" on is that of the form line.
      step.mayLeaveOut = static_cast<long long>(line.size() - bar) <= step.width;
      const size_t rest = static_cast<size_t>(std::min<long long>(
          static_cast<long long>(bar) + span, static_cast<long long>(line.size())));
      build.literal(std::string_view(line).substr(taken, bar - taken));
      build.value(step);
      plan.valueRoom += static_cast<size_t>(std::max({step.width, step.refLength, 0LL}));
      if (step.field != 0) plan.slotFields.push_back(step.field);
      // The valid references the span covers use up their entries.
      for (size_t inside = line.find('|', bar + 1); inside < rest && used < references.count;
           inside = line.find('|', inside + 1)) {
        if (parseReference(line, static_cast<int>(inside) + 1, fieldCount).valid) ++used;
      }
      taken = rest;
      from = rest;
    }
    build.literal(std::string_view(line).substr(taken));
    build.endLine();
  }
  build.flush();
  layFixedText(plan);
  return plan;
}

namespace {

// What a merge wrote.
struct Merged {
  size_t size;
  int count;
  uint64_t extra;
};

// The merge by plan into d, with the line views laid into `lines` when
// kLines.
template <bool kLines>
inline Merged mergeStepsInto(const MergePlan& plan, const DataRecord& record, char* const d,
                             std::string_view* const lines) {
  size_t size = 0;
  int count = 0;    // lines begun
  size_t open = 0;  // where the line being built begins
  int leftOut = 0;
  uint64_t extra = 0;
  size_t skip = 0;  // the line end of a line just left out, at the next text
  for (const MergePlan::Step& step : plan.steps) {
    if (!step.isValue) {
      copyBytes(d + size, plan.text.data() + step.begin + skip, step.length - skip);
      const char* const base = d + size - skip;
      if (step.endsOpen && skip == 0) {
        const size_t length = static_cast<size_t>(base - d) + step.endOfOpen - open;
        if constexpr (kLines) lines[count - 1] = std::string_view(d + open, length);
        extra += length / kScreenCols;
      }
      if constexpr (kLines) {
        const MergePlan::Line* whole = plan.lines.data() + step.firstLine;
        std::string_view* const next = lines + count;
        for (uint32_t k = 0; k < step.wholeLines; ++k)
          next[k] = std::string_view(base + whole[k].at, whole[k].length);
      }
      count += static_cast<int>(step.wholeLines);
      extra += step.wholeExtraRows;
      if (step.opens) {
        open = static_cast<size_t>(base - d) + step.openAt;
        ++count;
      }
      size += step.length - skip;
      skip = 0;
      continue;
    }
    const std::string_view v =
        step.field != 0 ? trimmedValue(record, step.field) : std::string_view{};
    const long long len = static_cast<long long>(v.size());
    if (len == 0 && step.mayLeaveOut && allSpaces(d + open, size - open)) {
      // Nothing follows in the line but its line end, which is skipped.
      size = open;
      --count;
      ++leftOut;
      skip = 2;
      continue;
    }
    long long leftPad = 0;
    long long rightPad = 0;
    if (!step.trimmed && len < step.width) {
      if (step.numeric) {
        leftPad = step.width - len;
      } else {
        rightPad = step.width - len;
      }
    }
    if (step.width <= step.refLength && leftPad + len + rightPad < step.refLength) {
      rightPad = step.refLength - leftPad - len;
    }
    // Blanks only where the value is not (a block may run on into the value,
    // which is copied after it, or into the slack).
    if (leftPad > 0) fillBlanks(d + size, static_cast<size_t>(leftPad));
    size += static_cast<size_t>(leftPad);
    copyBytes(d + size, v.data(), v.size());
    size += v.size();
    if (rightPad > 0) fillBlanks(d + size, static_cast<size_t>(rightPad));
    size += static_cast<size_t>(rightPad);
  }
  // Lines left out are made up by empty lines at the end.
  for (; leftOut > 0; --leftOut) {
    if constexpr (kLines) lines[count] = std::string_view(d + size, 0);
    ++count;
    d[size++] = '\r';
    d[size++] = '\n';
  }
  return {size, count, extra};
}

// The merge by plan, with the line views laid when kLines.
template <bool kLines>
void mergeSteps(const MergePlan& plan, const DataRecord& record, MergedRecord& out) {
  const Merged m =
      mergeStepsInto<kLines>(plan, record, out.room(mergeRoom(plan, record)), out.lines.data());
  out.count = m.count;
  out.size = m.size;
  out.extraRows = m.extra;
  const uint64_t extra = m.extra;
  if (out.checkLinesFitPrinter) {
    // The line ends are the merge's own unless a value or the form has one.
    out.linesFitPrinter = extra == 0 && !plan.literalLineEnds &&
                          std::memchr(record.bytes.data(), '\r', record.bytes.size()) == nullptr &&
                          std::memchr(record.bytes.data(), '\n', record.bytes.size()) == nullptr;
  }
}

}  // namespace

size_t mergeRoom(const MergePlan& plan, const DataRecord& record) {
  // The form's text with its line ends, every value step's field width or
  // reference, every value whole, and the slack of the blank blocks.
  size_t room = plan.text.size() + plan.valueRoom + kSlack;
  for (int f : plan.slotFields)
    room += static_cast<size_t>(std::max(record.length[f], 0LL));
  return room;
}

namespace {

// The merge of a fixed plan, false where a value asks for the whole merge
// (one that may leave its line out empty, a layout whose field is not the
// plan's width). The text goes in a slot at a time, each slot's value after
// it: a value whose field begins with no blank (as values are stored) is
// its field's bytes, copied whole; a numeric one ends at the field's
// width, the blanks after it running on into the text that comes next.
inline bool mergeFixed(const MergePlan& plan, const DataRecord& record, char* room) {
  const char* const text = plan.fixedText.data();
  const char* const bytes = record.bytes.data();
  const size_t recordSize = record.bytes.size();
  size_t from = 0;  // the text before this is in room
  for (const MergePlan::Slot& slot : plan.fixedSlots) {
    copyBytes(room + from, text + from, slot.end - from);
    from = slot.end;
    const long long at = record.offset[slot.field];
    const size_t width = slot.width;
    if (record.length[slot.field] != static_cast<long long>(width) || at < 0 ||
        static_cast<size_t>(at) + width > recordSize)
      return false;
    const char* const p = bytes + at;
    if (width == 0) {
      if (slot.mayLeaveOut) return false;
      continue;
    }
    char* const d = room + slot.at;
    if (p[0] != ' ' && p[0] != '\r' && p[0] != '\n') {
      if (!slot.numeric) {
        copyBytes(d, p, width);
        continue;
      }
      // The value's end: after its last non-blank.
      const char* window = nullptr;
      uint32_t other = 0;
      const size_t e =
          !nonBlankBits(record, at, slot.width, window, other)
              ? endWithoutBlanks(p, 0, width)
              : static_cast<size_t>(32 - std::countl_zero(other)) - static_cast<size_t>(p - window);
      copyBytes(d + width - e, p, width);
      continue;
    }
    const std::string_view v = trimmedValue(record, slot.field);
    if (v.empty() && slot.mayLeaveOut) return false;
    copyBytes(d + (slot.numeric ? width - v.size() : 0), v.data(), v.size());
  }
  copyBytes(room + from, text + from, plan.fixedText.size() - from);
  return true;
}

}  // namespace

size_t mergeText(const MergePlan& plan, const DataRecord& record, char* room) {
  if (plan.fixed && mergeFixed(plan, record, room)) return plan.fixedText.size();
  return mergeStepsInto<false>(plan, record, room, nullptr).size;
}

void mergeByPlan(const MergePlan& plan, const DataRecord& record, MergedRecord& out) {
  if (out.textOnly) {
    mergeSteps<false>(plan, record, out);
  } else {
    mergeSteps<true>(plan, record, out);
  }
}

}  // namespace tabulon
