// Records merged in groups: consecutive records of a run with the same value
// of one field make one document. The form's lines before its detail block
// are merged with the group's first record, the block once for each record
// in order, the lines after it with the group's last record; a group with
// more details than a page takes goes on over pages that repeat the lines
// before the block.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "output/merge_plan.h"

namespace tabulon {

// More details than this on a page are as many as the group has.
inline constexpr int kMaxDetailRoom = 1 << 24;

// What a job's groups are: the key field, the detail block and the pages.
struct GroupLayout {
  int field = 0;        // the key: records with its value alike go together
  int firstDetail = 1;  // the detail block's form lines, from 1
  int lastDetail = 0;   // 0: to the form's last line output
  int detailRoom = 0;   // details on a page; 0: all on one
  // The line after a page's last detail when the group goes on over the
  // next (in the folder's code page); empty: none.
  std::string continued;
};

// The form compiled in its three parts.
struct GroupPlan {
  GroupLayout layout;
  MergePlan head;
  MergePlan detail;
  MergePlan foot;
};

// The parts of the form as the layout cuts them, each compiled as a form of
// its own: the references of each part take their fields' widths, and the
// form's first 60 references are replaced, as in a whole form.
GroupPlan compileGroupPlan(const FormTemplate& form, const FieldCatalog& catalog,
                           const GroupLayout& layout);

// A group's document laid out as the print file takes it: every line
// followed by 13, 10, every page by a form feed (12).
struct GroupDocument {
  struct Line {
    size_t at = 0;
    size_t length = 0;
  };
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  size_t capacity = 0;
  std::vector<Line> lines;
  std::vector<size_t> pageEnds;  // the lines before each page's end, in order

  std::string_view text() const { return std::string_view(bytes.get(), size); }
  std::string_view line(size_t i) const {  // from 0
    return std::string_view(bytes.get() + lines[i].at, lines[i].length);
  }
  void clear() {
    size = 0;
    lines.clear();
    pageEnds.clear();
  }
  // Room for n more bytes after the document's.
  char* room(size_t n);
};

// The same key came back after another: the group's records are not
// consecutive. Entries are index entries, from 1.
struct GroupKeyRecurs {
  std::string key;      // the value, trimmed
  long long first = 0;  // the first entry of its group before
  long long last = 0;   // and its last
  long long again = 0;  // the entry where it came back
};

// The keys of a run's groups so far, each with its first and last entry.
// Keys that come in ascending order (a data set sorted by its key) are
// looked up by one compare with the last, or a binary search; the first key
// out of order puts them all in a hash.
class GroupKeys {
 public:
  struct Span {
    long long first;
    long long last;
  };
  const Span* find(std::string_view key) const;
  // A key not there yet.
  void add(std::string_view key, Span span);

 private:
  struct Key {
    std::string text;
    Span span;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  std::vector<Key> ascending_;  // while every key came after the one before
  bool inOrder_ = true;
  std::unordered_map<std::string, Span, KeyHash, std::equal_to<>> hashed_;
};

// The groups of a run, taken a record at a time.
class GroupRun {
 public:
  GroupRun(const GroupPlan& plan, const DataRecord& layout);

  // Whether the record goes into the group in hand (the first of a run
  // begins one).
  bool sameGroup(const DataRecord& record) const;
  // A key seen before in another group throws GroupKeyRecurs.
  void check(const DataRecord& record, long long n) const;
  // The record, of index entry n, begins a new group (checked).
  void begin(const DataRecord& record, long long n);
  // The record is the group's next detail.
  void add(const DataRecord& record, long long n);
  // The group is whole: the lines after the block merged with its last
  // record, its last page ended.
  void finish();

  const GroupDocument& document() const { return doc_; }
  long long size() const { return size_; }
  long long firstEntry() const { return firstEntry_; }
  // The group's first record: the one its name and command's values are of.
  const DataRecord& firstRecord() const { return first_; }

 private:
  void append(const MergePlan& plan, const DataRecord& record);
  void appendLine(std::string_view text);
  void endPage();
  void repeatHead();

  const GroupPlan& plan_;
  GroupDocument doc_;
  MergedRecord merged_;
  DataRecord first_;
  DataRecord last_;
  std::string key_;
  long long size_ = 0;
  long long firstEntry_ = 0;
  long long lastEntry_ = 0;
  long long onPage_ = 0;  // details on the page in hand
  // The head's bytes and lines in the document, repeated on each page.
  size_t headAt_ = 0;
  size_t headSize_ = 0;
  size_t headLines_ = 0;
  GroupKeys seen_;  // the keys of the groups before
};

}  // namespace tabulon
