#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/failure.h"
#include "platform/faults.h"
#include "platform/printer.h"

namespace tabulon {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kBulkBuffer = 1 << 20;

enum class Mode { Input, Output, Random };

struct Slot {
  bool open = false;
  Mode mode = Mode::Input;
  int fd = -1;
  std::string finalPath;  // output: the name the file gets when closed whole
  std::string tempPath;   // output: where it is written meanwhile
  bool bulk = false;
  bool failed = false;  // output: a write failed, the old file stays
  long long recordLength = 0;
  std::string buffer;
  long long windowStart = 0;  // random: file offset of the bytes in `buffer`
};

std::vector<Slot>& slots() {
  static std::vector<Slot> s;
  return s;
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

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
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

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Ends an output file: flushes it and moves it over the old one, or throws
// it away when anything failed. Returns 0 or the failure code.
int finishOutput(Slot& s) {
  int code = 0;
  if (!s.failed) {
    s.buffer.push_back('\x1a');
    if (!writeAll(s.fd, s.buffer.data(), s.buffer.size())) {
      code = failureCodeForErrno(errno, FileUse::Write);
    } else if (!s.bulk && ::fsync(s.fd) != 0 && errno != EINVAL) {
      code = failureCodeForErrno(errno, FileUse::Close);
    }
  }
  if (::close(s.fd) != 0 && code == 0 && !s.failed) {
    code = failureCodeForErrno(errno, FileUse::Close);
  }
  if (!s.failed && code == 0) {
    if (::rename(s.tempPath.c_str(), s.finalPath.c_str()) != 0) {
      code = failureCodeForErrno(errno, FileUse::Close);
    }
  }
  if (s.failed || code != 0) ::unlink(s.tempPath.c_str());
  return code;
}

// Closes a slot; returns 0 or the failure code of the close.
int closeSlot(Slot& s) {
  int code = 0;
  if (s.mode == Mode::Output) {
    code = finishOutput(s);
  } else {
    ::close(s.fd);
  }
  s = Slot{};
  return code;
}

}  // namespace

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
  int fd = ::open(p.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure{failureCodeForErrno(errno, FileUse::OpenInput), location};
  FileHandle h = newSlot();
  Slot& s = slots()[h];
  s.open = true;
  s.mode = Mode::Input;
  s.fd = fd;
  s.finalPath = p.path();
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
  if (hadOld && S_ISDIR(old.st_mode)) throw Failure{kErrPathAccess, location};
  if (hadOld && ::access(finalPath.c_str(), W_OK) != 0) {
    throw Failure{kErrWriteProtected, location};
  }
  for (const Slot& s : slots()) {
    if (s.open && s.finalPath == finalPath) throw Failure{kErrFileAlreadyOpen, location};
  }
  std::string temp = p.directory + "/.tabulon-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw Failure{failureCodeForErrno(errno, FileUse::OpenOutput), location};
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  mode_t mode = 0666;
  if (hadOld) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  ::fchmod(fd, mode);
  FileHandle h = newSlot();
  Slot& s = slots()[h];
  s.open = true;
  s.mode = Mode::Output;
  s.fd = fd;
  s.finalPath = finalPath;
  s.tempPath = temp;
  s.bulk = bulk;
  if (bulk) s.buffer.reserve(kBulkBuffer + 4096);
  return h;
}

bool readChunk(FileHandle h, std::string& out, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Input) throw Failure{kErrBadFileMode, location};
  checkFault(FaultStep::Read, location);
  out.resize(kChunkSize);
  for (;;) {
    ssize_t n = ::read(s.fd, out.data(), kChunkSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      throw Failure{failureCodeForErrno(errno, FileUse::Read), location};
    }
    out.resize(static_cast<size_t>(n));
    return n > 0;
  }
}

void writeBytes(FileHandle h, std::string_view data, std::string_view tail, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Output) throw Failure{kErrBadFileMode, location};
  if (s.failed) throw Failure{kErrDeviceIo, location};
  try {
    checkFault(FaultStep::Write, location);
  } catch (const Failure&) {
    s.failed = true;
    throw;
  }
  s.buffer.append(data);
  s.buffer.append(tail);
  if (!s.bulk || s.buffer.size() >= kBulkBuffer) {
    if (!writeAll(s.fd, s.buffer.data(), s.buffer.size())) {
      s.failed = true;
      throw Failure{failureCodeForErrno(errno, FileUse::Write), location};
    }
    s.buffer.clear();
  }
}

void readRecord(FileHandle h, long long number, char* out, int location) {
  Slot& s = slotOf(h, location);
  if (s.mode != Mode::Random) throw Failure{kErrBadFileMode, location};
  if (number == 0) throw Failure{kErrBadRecordNumber, location};
  if (number < 0) throw Failure{kErrIllegalCall, location};
  checkFault(FaultStep::Read, location);
  long long want = s.recordLength;
  long long offset = (number - 1) * s.recordLength;
  // Records are served from a window of the file read ahead in one go, so
  // walking an index costs a read per window, not per record.
  long long windowEnd = s.windowStart + static_cast<long long>(s.buffer.size());
  if (offset < s.windowStart || offset + want > windowEnd) {
    size_t size =
        static_cast<size_t>(std::max<long long>(want, static_cast<long long>(kChunkSize)));
    s.buffer.resize(size);
    size_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(s.fd, s.buffer.data() + got, size - got,
                          static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        s.buffer.clear();
        throw Failure{failureCodeForErrno(errno, FileUse::Read), location};
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // Bytes past the physical end read as 0.
    std::memset(s.buffer.data() + got, 0, size - got);
    s.windowStart = offset;
  }
  std::memcpy(out, s.buffer.data() + (offset - s.windowStart), static_cast<size_t>(want));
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
