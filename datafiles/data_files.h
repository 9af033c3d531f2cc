// The data set's data file (fixed-length records) and index file (the order
// of the records and their deletion marks). Both are only ever read.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "datafiles/field_catalog.h"
#include "datafiles/workspace.h"
#include "platform/files.h"

namespace tabulon {

// The record last read: one value per field, exactly the field's length.
struct DataRecord {
  std::string bytes;  // the whole record
  std::array<long long, kMaxFields + 1> offset{};
  std::array<long long, kMaxFields + 1> length{};

  std::string_view value(int field) const {
    return std::string_view(bytes).substr(static_cast<size_t>(offset[field]),
                                          static_cast<size_t>(length[field]));
  }
};

struct DataFile {
  FileHandle handle = kNoFile;
  long long recordLength = 0;
  // The records are read from the file's mapping or its bytes held whole
  // (prepareSharedReads, readSharedRecord), with no read-ahead window.
  bool sharedReads = false;

  // Opens the data file for records of the catalogue's recordLength bytes and
  // lays the 41 fields over them; prepares `record` for reading. A layout
  // with a negative field length fails with code 5 at `layoutLocation`, the
  // opening at `openLocation`.
  void open(std::string_view name, const FieldCatalog& catalog, DataRecord& record,
            int openLocation, int layoutLocation);
  // Reads record n into `record`. Bytes past the end read as 0; record 0 is
  // code 63, a negative number code 5.
  void readRecord(long long n, DataRecord& record, int location);
};

// The bytes of one index entry: a mark and blanks over twice the field
// count, then the record number in 4 characters.
constexpr long long indexEntryLength(int fieldCount) {
  return 2LL * fieldCount + 4;
}

struct IndexEntry {
  char mark = 0;  // "\" end of the index, "/" deleted, anything else live
  int recordNumber = 0;
};

struct IndexFile {
  FileHandle handle = kNoFile;
  int fieldCount = 0;
  std::string buffer;
  // The entries are read from the file's mapping or its bytes held whole
  // (readSharedRecord), as DataFile's records may be.
  bool sharedReads = false;

  void open(std::string_view name, int fieldCount, int location);
  IndexEntry readEntry(long long n, int location);
  // readEntry in two steps: entry n's bytes into `buffer`, then the record
  // number of the live entry they hold.
  void readEntryBytes(long long n, int location);
  int recordNumber(int location) const {
    // Digits and blanks only, as the entries are written: the digits read
    // as one number, the blanks among them passed over, as numericValue
    // reads them. It runs for every entry of a run.
    const char* const p = buffer.data() + 2 * fieldCount;
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = p[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
      } else if (c != ' ') {
        return readRecordNumber(location);
      }
    }
    return value;
  }

 private:
  int readRecordNumber(int location) const;  // the number as numericValue reads it
  // With sharedReads: the entries copied out of the mapping a window at a
  // time, fewer copies than one an entry.
  std::string window_;
  long long windowFirst_ = 0;
  long long windowEntries_ = 0;
};

std::string dataFileName(std::string_view dataSetName);
std::string indexFileName(std::string_view dataSetName);

// A re-import swaps the set's three files under its directory's lock
// (DirectoryLock); a reader holds it shared while it opens them.
// The directory of a data set's files, for that lock: "." for a name that
// resolves to none (its opening then fails with its own code).
std::string dataSetDirectory(std::string_view dataSetName);
// Holds the header file that `work`'s catalogue was just read from. Called
// with the set's directory lock held, so that the name still leads to it.
void holdHeaderRead(Workspace& work);
// Whether the set's header name now leads to another file than the one
// held: the set was replaced since its catalogue was read.
bool headerReplaced(const Workspace& work);

}  // namespace tabulon
