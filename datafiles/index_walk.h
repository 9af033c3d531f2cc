// The one walk over a data set's index: its live entries in order, from the
// first entry to the end entry. The program's output run, tabulon-print and
// tabulon-export read their records through it.
#pragma once

#include <functional>

#include "common/failure.h"
#include "datafiles/data_files.h"

namespace tabulon {

struct IndexWalk {
  int firstLocation = 0;  // where a failure to read the first entry is
  int nextLocation = 0;   // and the entries after it
  // Above 0: the index ends after this entry also without its end entry.
  long long lastEntry = 0;
  // Given: a live entry whose record number is no 16-bit number is passed
  // to it (with the entry's number) and skipped. Otherwise the walk fails
  // there as readEntry does.
  std::function<void(long long entry)> badNumber;
};

// For each entry before the end entry, once it is read: `before(n)`, which
// ends the walk by returning false; then, for a live entry, `visit(entry,
// n)`, which ends it the same way. Entries are numbered from 1.
template <class Before, class Visit>
void forEachLiveEntry(IndexFile& index, const IndexWalk& walk, Before&& before, Visit&& visit) {
  for (long long n = 1; walk.lastEntry <= 0 || n <= walk.lastEntry; ++n) {
    const int location = n == 1 ? walk.firstLocation : walk.nextLocation;
    index.readEntryBytes(n, location);
    IndexEntry entry;
    entry.mark = index.buffer[0];
    if (entry.mark == '\\') return;
    if (entry.mark != '/') {
      if (!walk.badNumber) {
        entry.recordNumber = index.recordNumber(location);
      } else {
        try {
          entry.recordNumber = index.recordNumber(location);
        } catch (const Failure&) {
          walk.badNumber(n);
          continue;
        }
      }
    }
    if (!before(n)) return;
    if (entry.mark != '/' && !visit(entry, n)) return;
  }
}

// The same without a check before each entry.
template <class Visit>
void forEachLiveEntry(IndexFile& index, const IndexWalk& walk, Visit&& visit) {
  forEachLiveEntry(
      index, walk, [](long long) { return true; }, visit);
}

}  // namespace tabulon
