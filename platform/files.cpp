#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/failure.h"
#include "common/text.h"
#include "platform/block_writer.h"
#include "platform/faults.h"
#include "platform/mapped_bytes.h"
#include "platform/printer.h"
#include "platform/replace_file.h"
#include "platform/write_all.h"

namespace tabulon {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// A bulk file is written in blocks of this size, each on the writing thread
// while the next one fills.
constexpr size_t kBulkBuffer = 512 * 1024;
// A random file up to this size is read whole on its first record: a data
// set of a few thousand short records then costs one read in any index order.
constexpr long long kWholeFileLimit = 2 << 20;

enum class Mode { Input, Output, Random };

struct Slot {
  bool open = false;
  Mode mode = Mode::Input;
  int fd = -1;
  std::string finalPath;  // output: the name the file gets when closed whole
  ReplaceFile replace;    // output: where it is written meanwhile
  bool bulk = false;
  std::unique_ptr<BlockWriter> writer;  // bulk output: writes its full blocks
  bool failed = false;                  // output: a write failed, the old file stays
  long long recordLength = 0;
  // Random: the bytes read ahead. Output: the room the bytes wait in before
  // they are written, its first `filled` bytes taken.
  std::string buffer;
  size_t filled = 0;
  // Random: `buffer` holds the file's bytes from `windowStart` on; `whole`:
  // all of the file (fileSize bytes), read on the first record.
  long long windowStart = 0;
  long long fileSize = 0;
  bool whole = false;
  MappedBytes mapped;         // random: for reads on several threads
  long long nextOffset = -1;  // random: where a sequential read goes on
  size_t readAhead = 0;       // random: grows while reads are sequential
};

struct FilesState {
  std::vector<Slot> slots;
};
FilesState state;

std::vector<Slot>& slots() {
  return state.slots;
}

Slot& slotOf(FileHandle h, int location) {
  auto& s = slots();
  if (h < 0 || static_cast<size_t>(h) >= s.size() || !s[h].open) {
    throw Failure{kErrBadFileNumber, location};
  }
  return s[h];
}

FileHandle newSlot() {
  auto& s = slots();
  for (size_t i = 0; i < s.size(); ++i) {
    if (!s[i].open) return static_cast<FileHandle>(i);
  }
  s.emplace_back();
  return static_cast<FileHandle>(s.size() - 1);
}

std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Splits "NAME.EXT" into its DOS parts; false when it is no valid DOS name.
// Over-long parts are cut to 8 and 3 characters, as the disk would store them.
bool splitDosName(std::string_view name, std::string& base, std::string& ext) {
  size_t dot = name.find('.');
  std::string_view b = name.substr(0, dot);
  std::string_view e = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (e.find('.') != std::string_view::npos) return false;
  if (b.empty()) return false;
  for (unsigned char c : b) {
    if (!isDosNameChar(c)) return false;
  }
  for (unsigned char c : e) {
    if (!isDosNameChar(c)) return false;
  }
  base = upper(b.substr(0, 8));
  ext = upper(e.substr(0, 3));
  return true;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Room for n more bytes after those an output slot holds. The room grows
// only when a piece does not fit; it is never given back while the file is
// open.
char* outputRoom(Slot& s, size_t n) {
  if (s.buffer.size() - s.filled < n) s.buffer.resize(s.filled + n);
  return s.buffer.data() + s.filled;
}

// Ends an output file: flushes it and moves it over the old one, or throws
// it away when anything failed or `discard`. Returns 0 or the failure code.
int finishOutput(Slot& s, bool discard) {
  int code = 0;
  if (s.writer) {
    const int err = s.writer->drain();
    s.writer.reset();
    if (err != 0 && !s.failed && !discard) {
      s.failed = true;
      code = failureCodeForErrno(err, FileUse::Write);
    }
  }
  if (!s.failed && !discard) {
    *outputRoom(s, 1) = '\x1a';
    if (!writeAll(s.fd, s.buffer.data(), s.filled + 1)) {
      code = failureCodeForErrno(errno, FileUse::Write);
    } else if (const int err = commitReplace(s.replace); err != 0) {
      code = failureCodeForErrno(err, FileUse::Close);
    }
  }
  abandonReplace(s.replace);  // nothing left to do after a commit
  return code;
}

// Closes a slot; returns 0 or the failure code of the close. `discard`: an
// output file is thrown away and the old one stays.
int closeSlot(Slot& s, bool discard = false) {
  int code = 0;
  if (s.mode == Mode::Output) {
    code = finishOutput(s, discard);
  } else {
    ::close(s.fd);
  }
  s = Slot{};
  return code;
}

}  // namespace

int processorsAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

bool isDosNameChar(unsigned char c) {
  if (c >= 128) return true;
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool driveDirectory(char drive, std::string& directory) {
  std::string var = std::string("TABULON_DRIVE_") +
                    static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  const char* dir = std::getenv(var.c_str());
  struct stat st;
  if (dir == nullptr || *dir == '\0' || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  directory = dir;
  return true;
}

int failureCodeForErrno(int err, FileUse use) {
  switch (err) {
    case ENOENT:
      return use == FileUse::OpenOutput ? kErrDiskNotReady : kErrFileNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EROFS:
      return kErrWriteProtected;
    case EACCES:
    case EPERM:
      return use == FileUse::OpenOutput || use == FileUse::Write || use == FileUse::Close
                 ? kErrWriteProtected
                 : kErrPathAccess;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
    case ENOTDIR:
      return kErrBadFileName;
    case EISDIR:
      return kErrPathAccess;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrDiskNotReady;
    default:
      return kErrDeviceIo;
  }
}

DosPath resolveDosName(std::string_view dosName, int location) {
  DosPath out;
  std::string_view rest = dosName;
  char drive = 0;
  size_t colon = dosName.find(':');
  if (colon != std::string_view::npos) {
    if (colon != 1 || !std::isalpha(static_cast<unsigned char>(dosName[0]))) {
      throw Failure{kErrBadFileName, location};
    }
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dosName[0])));
    rest = dosName.substr(2);
  }
  std::string base, ext;
  if (!splitDosName(rest, base, ext)) throw Failure{kErrBadFileName, location};
  out.directory = ".";
  if (drive != 0 && !driveDirectory(drive, out.directory)) {
    throw Failure{kErrDiskNotReady, location};
  }
  std::string wanted = ext.empty() ? base : base + "." + ext;
  out.fileName = wanted;
  // Find an existing file without regard to letter case; the upper-case
  // spelling wins when both exist.
  if (isRegularFile(out.path())) {
    out.exists = true;
    return out;
  }
  if (DIR* d = ::opendir(out.directory.c_str())) {
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d)) {
      if (equalsNoCase(e->d_name, wanted)) found.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (const std::string& f : found) {
      if (isRegularFile(out.directory + "/" + f)) {
        out.fileName = f;
        out.exists = true;
        break;
      }
    }
  }
  return out;
}

FileHandle openInput(std::string_view dosName, int location) {
  DosPath p = resolveDosName(dosName, location);
  checkFault(FaultStep::Open, location);
  if (!p.exists) throw Failure{kErrFileNotFound, location};
  // Without blocking, so a name that has become a FIFO meanwhile cannot
  // hang the open; anything but a regular file is not a file to read.
  int fd = ::open(p.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Failure{failureCodeForErrno(errno, FileUse::OpenInput), location};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Failure{kErrFileNotFound, location};
  }
  // O_NONBLOCK was the open's only status flag: cleared in one call.
  ::fcntl(fd, F_SETFL, 0);
  FileHandle h = newSlot();
  Slot& s = slots()[h];
  s.open = true;
  s.mode = Mode::Input;
  s.fd = fd;
  s.finalPath = p.path();
  s.fileSize = st.st_size;
  return h;
}

FileHandle openRandom(std::string_view dosName, long long recordLength, int location) {
  if (recordLength < 1) throw Failure{kErrIllegalCall, location};
  FileHandle h = openInput(dosName, location);
  Slot& s = slots()[h];
  s.mode = Mode::Random;
  s.recordLength = recordLength;
  return h;
}

FileHandle openOutput(std::string_view dosName, int location, bool bulk) {
  DosPath p = resolveDosName(dosName, location);
  checkFault(FaultStep::Open, location);
  std::string finalPath = p.path();
  struct stat old;
  bool hadOld = ::stat(finalPath.c_str(), &old) == 0;
  // Only a regular file is replaced (a directory, FIFO or device is not).
  if (hadOld && !S_ISREG(old.st_mode)) throw Failure{kErrPathAccess, location};
  if (hadOld && ::access(finalPath.c_str(), W_OK) != 0) {
    throw Failure{kErrWriteProtected, location};
  }
  for (const Slot& s : slots()) {
    if (s.open && s.finalPath == finalPath) throw Failure{kErrFileAlreadyOpen, location};
  }
  ReplaceFile replace;
  // A print file is made from the data; a form is the user's own work.
  if (const int err = beginReplace(finalPath, replace, {}, bulk ? FileKind::Made : FileKind::Work);
      err != 0) {
    throw Failure{failureCodeForErrno(err, FileUse::OpenOutput), location};
  }
  const int fd = replace.fd;
  FileHandle h = newSlot();
  Slot& s = slots()[h];
  s.open = true;
  s.mode = Mode::Output;
  s.fd = fd;
  s.finalPath = finalPath;
  s.replace = std::move(replace);
  s.bulk = bulk;
  if (bulk) {
    s.buffer.reserve(kBulkBuffer + 4096);
    // On one processor a second thread only adds its switches.
    if (processorsAvailable() > 1) {
      try {
        s.writer = std::make_unique<BlockWriter>(fd, kBulkBuffer + 4096);
      } catch (const std::system_error&) {
        // No thread to be had (a process limit): the blocks are written in place.
      }
    }
  }
  return h;
}

bool readChunk(FileHandle h, std::string& out, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Input) throw Failure{kErrBadFileMode, location};
  checkFault(FaultStep::Read, location);
  // A chunk no larger than the file was at its open (a page at least, for
  // one that has grown since): a header or form of a few hundred bytes
  // then costs one fresh page, not sixteen.
  const size_t want =
      std::clamp(static_cast<size_t>(std::max(s.fileSize, 0LL)), size_t{4096}, kChunkSize);
  out.resize(want);
  for (;;) {
    ssize_t n = ::read(s.fd, out.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      throw Failure{failureCodeForErrno(errno, FileUse::Read), location};
    }
    out.resize(static_cast<size_t>(n));
    return n > 0;
  }
}

namespace {

// An output file that may still be written: any failure, also a planned
// one, leaves the old file as it was.
Slot& writableSlot(FileHandle h, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Output) throw Failure{kErrBadFileMode, location};
  if (s.failed) throw Failure{kErrDeviceIo, location};
  try {
    checkFault(FaultStep::Write, location);
  } catch (const Failure&) {
    s.failed = true;
    throw;
  }
  return s;
}

void writeBuffer(Slot& s, int location) {
  if (s.writer) {
    // A failure of the block before is reported now.
    const int err = s.writer->hand(s.buffer, s.filled);
    if (err != 0) {
      s.failed = true;
      throw Failure{failureCodeForErrno(err, FileUse::Write), location};
    }
    s.filled = 0;
    return;
  }
  if (!writeAll(s.fd, s.buffer.data(), s.filled)) {
    s.failed = true;
    throw Failure{failureCodeForErrno(errno, FileUse::Write), location};
  }
  s.filled = 0;
}

}  // namespace

char* outputRoom(FileHandle h, size_t n, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Output) throw Failure{kErrBadFileMode, location};
  return outputRoom(s, n);
}

void writeRoom(FileHandle h, size_t n, int location) {
  Slot& s = writableSlot(h, location);
  s.filled += n;
  if (!s.bulk || s.filled >= kBulkBuffer) writeBuffer(s, location);
}

void writeBytes(FileHandle h, std::string_view data, std::string_view tail, int location) {
  char* room = outputRoom(h, data.size() + tail.size(), location);
  if (!data.empty()) std::memcpy(room, data.data(), data.size());
  if (!tail.empty()) std::memcpy(room + data.size(), tail.data(), tail.size());
  writeRoom(h, data.size() + tail.size(), location);
}

namespace {

// Reads up to `size` bytes at `offset` into `to`; the bytes past the end of
// the file are 0. Throws the read's failure code.
void readAt(const Slot& s, long long offset, char* to, size_t size, int location) {
  size_t got = 0;
  while (got < size) {
    ssize_t n =
        ::pread(s.fd, to + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure{failureCodeForErrno(errno, FileUse::Read), location};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Bytes past the end the file had when it was opened read as 0; a file
  // that has lost bytes since was cut short meanwhile, as a mapped read
  // finds it.
  if (got < size && offset + static_cast<long long>(got) < s.fileSize)
    throw Failure{kErrDeviceIo, location};
  std::memset(to + got, 0, size - got);
}

Slot& randomSlot(FileHandle h, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Random) throw Failure{kErrBadFileMode, location};
  return s;
}

void checkRecordNumber(long long number, int location) {
  if (number == 0) throw Failure{kErrBadRecordNumber, location};
  if (number < 0) throw Failure{kErrIllegalCall, location};
}

// A small file read whole into the slot's buffer, once.
void readWhole(Slot& s, int location) {
  if (s.whole || !s.buffer.empty() || s.fileSize > kWholeFileLimit) return;
  s.buffer.resize(static_cast<size_t>(s.fileSize));
  try {
    readAt(s, 0, s.buffer.data(), s.buffer.size(), location);
  } catch (const Failure&) {
    std::string().swap(s.buffer);
    throw;
  }
  s.windowStart = 0;
  s.whole = true;
}

// The record at `offset` from the bytes held, which cover it or the file's
// end; bytes past the end of the file read as 0.
void copyHeld(const Slot& s, long long offset, char* out) {
  const long long want = s.recordLength;
  const long long held = static_cast<long long>(s.buffer.size());
  const long long from = offset - s.windowStart;
  const long long have = std::clamp(held - from, 0LL, want);
  if (have > 0) std::memcpy(out, s.buffer.data() + from, static_cast<size_t>(have));
  std::memset(out + have, 0, static_cast<size_t>(want - have));
}

}  // namespace

// A record costs about its own bytes in any order. A small file is read
// whole on its first record (one read, then copies; memory bounded by
// kWholeFileLimit). A large one is read record by record with pread, straight
// into the caller's buffer; only while the reads run on in file order does a
// read-ahead window serve them, growing to kChunkSize, so no read-ahead is
// thrown away by an index that jumps. The shared reads below map the file
// instead, for a run that reads it on several threads.
void readRecord(FileHandle h, long long number, char* out, int location) {
  Slot& s = randomSlot(h, location);
  checkRecordNumber(number, location);
  checkFault(FaultStep::Read, location);
  const long long want = s.recordLength;
  const long long offset = (number - 1) * s.recordLength;
  const bool sequential = offset == s.nextOffset;
  s.nextOffset = offset + want;
  readWhole(s, location);
  const long long held = static_cast<long long>(s.buffer.size());
  if (s.whole || (offset >= s.windowStart && offset + want <= s.windowStart + held)) {
    copyHeld(s, offset, out);
    return;
  }
  if (!sequential) {
    s.readAhead = 0;
    s.buffer.clear();
    readAt(s, offset, out, static_cast<size_t>(want), location);
    return;
  }
  // In file order: a window of the next records, twice the last one's size.
  s.readAhead = std::clamp(2 * s.readAhead, static_cast<size_t>(want),
                           std::max(kChunkSize, static_cast<size_t>(want)));
  s.buffer.resize(s.readAhead);
  try {
    readAt(s, offset, s.buffer.data(), s.buffer.size(), location);
  } catch (const Failure&) {
    s.buffer.clear();
    throw;
  }
  s.windowStart = offset;
  std::memcpy(out, s.buffer.data(), static_cast<size_t>(want));
}

long long recordCount(FileHandle h) {
  const Slot& s = randomSlot(h, 0);
  return s.recordLength > 0 ? (s.fileSize + s.recordLength - 1) / s.recordLength : 0;
}

// A file to be read on several threads is mapped; one that cannot be is
// read whole when small, else record by record.
void prepareSharedReads(FileHandle h, int location) {
  Slot& s = randomSlot(h, location);
  if (s.mapped.mapped() || s.mapped.map(s.fd, static_cast<size_t>(s.fileSize))) return;
  readWhole(s, location);
}

// Only reads the slot: the mapping, the whole file's bytes, or the file.
void readSharedRecord(FileHandle h, long long number, char* out, int location) {
  const Slot& s = randomSlot(h, location);
  checkRecordNumber(number, location);
  const long long want = s.recordLength;
  const long long offset = (number - 1) * want;
  if (s.mapped.mapped()) {
    // Bytes past the end of the file read as 0.
    const long long have = std::clamp(static_cast<long long>(s.mapped.size()) - offset, 0LL, want);
    if (have > 0 && !s.mapped.copy(static_cast<size_t>(offset), out, static_cast<size_t>(have))) {
      throw Failure{kErrDeviceIo, location};  // the file was cut short meanwhile
    }
    if (have < want) std::memset(out + have, 0, static_cast<size_t>(want - have));
    return;
  }
  if (s.whole) {
    copyHeld(s, offset, out);
    return;
  }
  readAt(s, offset, out, static_cast<size_t>(want), location);
}

bool readSharedRecords(FileHandle h, long long first, long long count, char* out) {
  auto& all = slots();
  if (h < 0 || static_cast<size_t>(h) >= all.size() || first < 1 || count < 1) return false;
  const Slot& s = all[static_cast<size_t>(h)];
  if (!s.open || s.mode != Mode::Random || !s.mapped.mapped()) return false;
  const long long want = count * s.recordLength;
  const long long offset = (first - 1) * s.recordLength;
  const long long have = std::clamp(static_cast<long long>(s.mapped.size()) - offset, 0LL, want);
  if (have > 0 && !s.mapped.copy(static_cast<size_t>(offset), out, static_cast<size_t>(have)))
    return false;
  if (have < want) std::memset(out + have, 0, static_cast<size_t>(want - have));
  return true;
}

void flushFile(FileHandle h, int location) {
  Slot& s = writableSlot(h, location);
  if (s.filled != 0) writeBuffer(s, location);
  if (s.writer) {
    if (const int err = s.writer->drain(); err != 0) {
      s.failed = true;
      throw Failure{failureCodeForErrno(err, FileUse::Write), location};
    }
  }
  // The end byte is put in its place now, where the next write or the
  // close writes over it, so a disk that takes the text but not that byte
  // fails here and not after the caller has reported success.
  const off_t end = ::lseek(s.fd, 0, SEEK_CUR);
  ssize_t put = -1;
  if (end >= 0) {
    do {
      put = ::pwrite(s.fd, "\x1a", 1, end);
    } while (put < 0 && errno == EINTR);
  }
  if (put != 1) {
    s.failed = true;
    throw Failure{failureCodeForErrno(put == 0 ? ENOSPC : errno, FileUse::Write), location};
  }
}

void closeFile(FileHandle h, int location) {
  Slot& s = slotOf(h, location);
  try {
    checkFault(FaultStep::Close, location);
  } catch (const Failure&) {
    s.failed = true;
    closeSlot(s);
    throw;
  }
  int code = closeSlot(s);
  if (code != 0) throw Failure{code, location};
}

void closeAllFiles(int location) {
  int first = 0;
  for (Slot& s : slots()) {
    if (!s.open) continue;
    try {
      closeFile(static_cast<FileHandle>(&s - slots().data()), location);
    } catch (const Failure& f) {
      if (first == 0) first = f.code;
    }
  }
  printerClose();
  if (first != 0) throw Failure{first, location};
}

void discardAllFiles() {
  for (Slot& s : slots()) {
    if (s.open) closeSlot(s, true);
  }
  printerClose();
}

void resetFiles() {
  discardAllFiles();
  state.slots.clear();
}

const std::string& openedPath(FileHandle h, int location) {
  return slotOf(h, location).finalPath;
}

int openFileCount() {
  int n = 0;
  for (const Slot& s : slots())
    n += s.open ? 1 : 0;
  return n;
}

std::vector<std::string> listFiles(std::string_view pattern, int location) {
  checkFault(FaultStep::List, location);
  std::string_view wantExt = pattern.substr(pattern.find('.') + 1);
  DIR* d = ::opendir(".");
  if (d == nullptr) throw Failure{failureCodeForErrno(errno, FileUse::List), location};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 8) continue;
    std::string base, ext;
    if (name.size() - dot - 1 > 3 || !splitDosName(name, base, ext)) continue;
    if (!equalsNoCase(ext, wantExt)) continue;
    if (!isRegularFile(std::string(name))) continue;
    std::string entry = base;
    entry.resize(8, ' ');
    entry += '.';
    entry += ext;
    entry.resize(12, ' ');
    names.push_back(entry);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) throw Failure{kErrFileNotFound, location};
  return names;
}

}  // namespace tabulon
