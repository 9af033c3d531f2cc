/*
 * Builds each group's document in one growing buffer, from a form cut into head, detail and foot.
 * A group takes one begin, an add for each record including the first (begin merges only the
 * head), then finish, which files the key so that a later begin can refuse its return. Lines are
 * kept as offsets because the buffer may move when it grows.
 */
#include "output/group_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "output/field_references.h"

namespace tabulon {

namespace {

// Lines [from, to] of the form as a form of their own.
FormTemplate partOf(const FormTemplate& form, int from, int to) {
  FormTemplate part;
  int n = 0;
  for (int i = from; i <= to; ++i)
    part.formLine[++n] = form.formLine[i];
  if (n < kFormLines) part.formLine[n + 1] = "\\";
  return part;
}

// A part compiled with at most `budget` of its references replaced.
MergePlan compilePart(const FormTemplate& part, const FieldCatalog& catalog, int& budget) {
  ReferenceList references = collectReferences(part, catalog.fieldCount);
  references.count = std::min(references.count, budget);
  // A head with 50 references and a block with 20 leave the block 10 and the foot none; the rest
  // stay as typed.
  budget -= references.count;
  for (int r = 1; r <= references.count; ++r) {
    FieldReference& entry = references.entries[r];
    entry.fieldWidth = catalog.fieldLength[std::abs(entry.signedField)];
  }
  return compileMergePlan(part, references, catalog);
}

}  // namespace

GroupPlan compileGroupPlan(const FormTemplate& form, const FieldCatalog& catalog,
                           const GroupLayout& layout) {
  GroupPlan plan;
  plan.layout = layout;
  const int extent = formExtent(form);
  const int first = std::clamp(layout.firstDetail, 1, std::max(extent, 1));
  // With 20 lines output and a block of 5 to 8, the foot is 9 to 20; a lastDetail of 0 stretches
  // the block to 20 and empties the foot.
  const int last = layout.lastDetail == 0 ? extent : std::clamp(layout.lastDetail, first, extent);
  plan.layout.firstDetail = first;
  plan.layout.lastDetail = last;
  int budget = kMaxReferences;
  plan.head = compilePart(partOf(form, 1, first - 1), catalog, budget);
  plan.detail = compilePart(partOf(form, first, last), catalog, budget);
  plan.foot = compilePart(partOf(form, last + 1, extent), catalog, budget);
  return plan;
}

const GroupKeys::Span* GroupKeys::find(std::string_view key) const {
  if (!inOrder_) {
    const auto at = hashed_.find(key);
    return at == hashed_.end() ? nullptr : &at->second;
  }
  if (ascending_.empty() || key > ascending_.back().text) return nullptr;
  const auto at = std::lower_bound(ascending_.begin(), ascending_.end(), key,
                                   [](const Key& k, std::string_view v) { return k.text < v; });
  return at != ascending_.end() && at->text == key ? &at->span : nullptr;
}

void GroupKeys::add(std::string_view key, Span span) {
  if (inOrder_ && (ascending_.empty() || key > ascending_.back().text)) {
    ascending_.push_back({std::string(key), span});
    return;
  }
  // The change is one way: after "A", "C", "B" all keys live in the hash, whatever order follows.
  if (inOrder_) {
    inOrder_ = false;
    hashed_.reserve(2 * ascending_.size());
    for (Key& k : ascending_)
      hashed_.emplace(std::move(k.text), k.span);
    std::vector<Key>().swap(ascending_);
  }
  hashed_.emplace(std::string(key), span);
}

// The caller adds what it wrote to size. With 4000 of 4096 bytes used, a request for 200 grows the
// buffer to 8192 and makes earlier pointers stale.
char* GroupDocument::room(size_t n) {
  if (capacity - size < n) {
    const size_t grown = std::max({2 * capacity, size + n, size_t{4096}});
    std::unique_ptr<char[]> more(new char[grown]);
    if (size > 0) std::memcpy(more.get(), bytes.get(), size);
    bytes = std::move(more);
    capacity = grown;
  }
  return bytes.get() + size;
}

// The callback holds this, so the run must stay where it was built, and plan must outlive it. Only
// the bytes of first_ and last_ change later, so all records must share this layout.
GroupRun::GroupRun(const GroupPlan& plan, const DataRecord& layout)
    : plan_(plan), first_(layout), last_(layout) {
  // Each part is merged straight into the document.
  merged_.callerRoom = [this](size_t n) { return doc_.room(n); };
}

bool GroupRun::sameGroup(const DataRecord& record) const {
  // The size test keeps a blank first key from matching the still empty key_.
  return size_ > 0 && trimmedView(record.value(plan_.layout.field)) == key_;
}

void GroupRun::check(const DataRecord& record, long long n) const {
  const std::string_view key = trimmedView(record.value(plan_.layout.field));
  if (key == key_) return;  // the group in hand, not finished yet
  if (const GroupKeys::Span* before = seen_.find(key)) {
    throw GroupKeyRecurs{std::string(key), before->first, before->last, n};
  }
}

void GroupRun::begin(const DataRecord& record, long long n) {
  // Comes before any change, so a throw leaves the group in hand intact.
  check(record, n);
  const std::string_view key = trimmedView(record.value(plan_.layout.field));
  doc_.clear();
  key_.assign(key);
  size_ = 0;
  firstEntry_ = lastEntry_ = n;
  onPage_ = 0;
  first_.bytes = record.bytes;
  append(plan_.head, record);
  headAt_ = 0;
  headSize_ = doc_.size;
  headLines_ = doc_.lines.size();
}

void GroupRun::add(const DataRecord& record, long long n) {
  const GroupLayout& layout = plan_.layout;
  // Tested before the detail goes in, so a page just filled by the last record gets no empty
  // successor: with room for 3, seven records make pages of 3, 3 and 1.
  if (layout.detailRoom > 0 && onPage_ == layout.detailRoom) {
    // The page is full and the group goes on: the next repeats the head.
    if (!layout.continued.empty()) appendLine(layout.continued);
    endPage();
    repeatHead();
    onPage_ = 0;
  }
  append(plan_.detail, record);
  ++onPage_;
  ++size_;
  lastEntry_ = n;
  last_.bytes = record.bytes;
}

// Needs an add since begin, which is where last_ is set.
void GroupRun::finish() {
  append(plan_.foot, last_);
  endPage();
  seen_.add(key_, {firstEntry_, lastEntry_});
}

void GroupRun::append(const MergePlan& plan, const DataRecord& record) {
  mergeByPlan(plan, record, merged_);
  // Read after the merge, which may have moved the buffer. The text already stands at the
  // document's end through callerRoom; only offsets and size remain to be recorded.
  const char* const base = doc_.bytes.get();
  for (int i = 1; i <= merged_.count; ++i) {
    const std::string_view line = merged_.line(i);
    doc_.lines.push_back({static_cast<size_t>(line.data() - base), line.size()});
  }
  doc_.size += merged_.size;
}

void GroupRun::appendLine(std::string_view text) {
  char* const d = doc_.room(text.size() + 2);
  std::memcpy(d, text.data(), text.size());
  d[text.size()] = '\r';
  d[text.size() + 1] = '\n';
  doc_.lines.push_back({doc_.size, text.size()});
  doc_.size += text.size() + 2;
}

void GroupRun::endPage() {
  *doc_.room(1) = '\f';
  ++doc_.size;
  doc_.pageEnds.push_back(doc_.lines.size());
}

void GroupRun::repeatHead() {
  char* const d = doc_.room(headSize_);
  const size_t at = doc_.size;
  // The source is read after room, which may have replaced the buffer.
  if (headSize_ > 0) std::memcpy(d, doc_.bytes.get() + headAt_, headSize_);
  for (size_t k = 0; k < headLines_; ++k) {
    const GroupDocument::Line line = doc_.lines[k];
    // A head line at 40, repeated when the document holds 900 bytes, lands at 940.
    doc_.lines.push_back({line.at - headAt_ + at, line.length});
  }
  doc_.size += headSize_;
}

}  // namespace tabulon
