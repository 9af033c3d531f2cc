/*
 * Lays the catalogue's fields over fixed-length data records, reads index entries that give the
 * order of those records, and tells whether a set's header file has been swapped. A file must be
 * opened before it is read, since opening sizes the buffer that each read fills. With sharedReads
 * set, reads go through the shared calls, and index entries come from a window of many entries
 * copied at once. The header functions turn a data set name into a path, to be held and later
 * compared.
 */
#include "datafiles/data_files.h"

#include <cstring>

#include "common/failure.h"
#include "common/numbers.h"

namespace tabulon {

// The lengths are checked before the file is opened, so a refused layout leaves no handle behind.
// Offsets are running sums: lengths 10 and 5 put field 1 at 0 and field 2 at 10, and the empty
// fields after them all at 15 with length 0.
void DataFile::open(std::string_view name, const FieldCatalog& catalog, DataRecord& record,
                    int openLocation, int layoutLocation) {
  // A negative length gives no valid layout: refuse the data file rather
  // than read fields from the wrong offsets.
  for (int i = 1; i <= kMaxFields; ++i) {
    if (catalog.fieldLength[i] < 0) throw Failure{kErrIllegalCall, layoutLocation};
  }
  recordLength = catalog.recordLength;
  handle = openRandom(name, recordLength, openLocation);
  long long at = 0;
  for (int i = 1; i <= kMaxFields; ++i) {
    record.offset[i] = at;
    record.length[i] = catalog.fieldLength[i];
    at += catalog.fieldLength[i];
  }
  record.offset[0] = 0;
  record.length[0] = 0;
  record.bytes.assign(static_cast<size_t>(recordLength), '\0');
}

void DataFile::readRecord(long long n, DataRecord& record, int location) {
  if (sharedReads) {
    readSharedRecord(handle, n, record.bytes.data(), location);
  } else {
    tabulon::readRecord(handle, n, record.bytes.data(), location);
  }
}

void IndexFile::open(std::string_view name, int fields, int location) {
  fieldCount = fields;
  handle = openRandom(name, indexEntryLength(fields), location);
  buffer.assign(static_cast<size_t>(indexEntryLength(fields)), '\0');
  // Empties the window, so that entries copied from a previously opened index are not served for
  // this one.
  windowEntries_ = 0;
}

IndexEntry IndexFile::readEntry(long long n, int location) {
  readEntryBytes(n, location);
  IndexEntry e;
  e.mark = buffer[0];
  // Deleted entries and the end entry name no record; their numbers may hold
  // anything.
  if (e.mark != '\\' && e.mark != '/') e.recordNumber = recordNumber(location);
  return e;
}

void IndexFile::readEntryBytes(long long n, int location) {
  if (sharedReads) {
    constexpr long long kWindow = 256;  // entries
    const size_t length = buffer.size();
    // The window starts at the entry asked for, not at a multiple of 256: a walk from entry 1
    // copies 1 to 256, then copies again at 257.
    if (n < windowFirst_ || n >= windowFirst_ + windowEntries_) {
      window_.resize(static_cast<size_t>(kWindow) * length);
      const bool copied = readSharedRecords(handle, n, kWindow, window_.data());
      windowFirst_ = n;
      // Without a copied window the count stays 0, so this entry is read singly below and the next
      // call tries a window again.
      windowEntries_ = copied ? kWindow : 0;
    }
    if (windowEntries_ > 0) {
      std::memcpy(buffer.data(), window_.data() + static_cast<size_t>(n - windowFirst_) * length,
                  length);
    } else {
      readSharedRecord(handle, n, buffer.data(), location);
    }
  } else {
    tabulon::readRecord(handle, n, buffer.data(), location);
  }
}

// The slower path of recordNumber, for a number holding something other than digits and blanks.
// With 3 fields the number starts at byte 6 of the 10-byte entry.
int IndexFile::readRecordNumber(int location) const {
  std::string_view number = std::string_view(buffer).substr(static_cast<size_t>(2 * fieldCount), 4);
  return roundToInt16(numericValue(number), location);
}

std::string dataFileName(std::string_view dataSetName) {
  return std::string(dataSetName) + ".DTA";
}
std::string indexFileName(std::string_view dataSetName) {
  return std::string(dataSetName) + ".INX";
}

namespace {

// The path the set's header name leads to; empty for a name that resolves
// to none.
std::string headerPath(std::string_view dataSetName) {
  try {
    return resolveDosName(headerFileName(dataSetName), /*location=*/0).path();
  } catch (const Failure&) {
    // Location 0 is never reported, because the failure ends here as an empty path.
    return {};
  }
}

}  // namespace

std::string dataSetDirectory(std::string_view dataSetName) {
  try {
    return resolveDosName(headerFileName(dataSetName), /*location=*/0).directory;
  } catch (const Failure&) {
    return ".";
  }
}

void holdHeaderRead(Workspace& work) {
  const std::string path = headerPath(work.dataSetName);
  if (path.empty()) {
    // Lets go of any earlier hold, so headerReplaced does not compare against another set's
    // header.
    work.headerRead.release();
  } else {
    work.headerRead.hold(path);
  }
}

bool headerReplaced(const Workspace& work) {
  const std::string path = headerPath(work.dataSetName);
  // A name that resolves to no path counts as not replaced.
  return !path.empty() && work.headerRead.replacedAt(path);
}

}  // namespace tabulon
