#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/write_all.h"

namespace tabulon {

std::function<void(int)> replaceSetStepHook;
double lockWaitSeconds = kLockWaitSeconds;

namespace {

// Files written at the same time (the program needs two at most, an import
// three, tabulon-print's split files a batch).
constexpr int kMaxTemps = kMaxReplacing;
// A hidden file of a run that ended without cleaning up, recognised by its
// name, its mark and by no process holding its lock, is removed once it is
// this old (a fresh one may still be on its way to being locked).
constexpr time_t kStaleSeconds = 60;
// The mark: a temporary is made with the sticky bit, which no file this
// module puts in place keeps, and loses it only just before it takes its
// name. Linux gives it no meaning on a regular file; a user's own hidden
// file of the same pattern does not carry it.
constexpr mode_t kTempMode = S_ISVTX | S_IRUSR | S_IWUSR;
constexpr size_t kHiddenNameLength = sizeof kHiddenPrefix - 1 + 6;
constexpr size_t kNameMax = 256;
constexpr int kMaxSet = 8;

// --- what the signal handler reads --------------------------------------
//
// Plain bytes, each row's flag set only once the rest is in place and
// cleared before the row is reused; the handler calls only unlinkat,
// renameat, faccessat and fstatat.

struct TempRow {
  volatile sig_atomic_t used = 0;
  int directoryFd = -1;
  char name[kHiddenNameLength + 1] = {};
};

// A set being swapped, in one directory: per old file the hidden link it is
// kept under meanwhile, per new file its name and its temporary's name.
struct SetSwap {
  int directoryFd = -1;
  char oldName[kMaxSet][kNameMax] = {};
  char asideName[kMaxSet][kHiddenNameLength + 1] = {};
  volatile sig_atomic_t aside[kMaxSet] = {};
  char newName[kMaxSet][kNameMax] = {};
  char newTemp[kMaxSet][kHiddenNameLength + 1] = {};
  volatile sig_atomic_t placing[kMaxSet] = {};
  volatile sig_atomic_t switched = 0;
  volatile sig_atomic_t journal = 0;  // the journal is in place
};

struct ReplaceState {
  TempRow temps[kMaxTemps];
  SetSwap swap;
};

// Constant-initialised, so the signal handler never meets it half made.
constinit ReplaceState state;

// The terminating signals stay blocked while a temporary is created and
// registered, or a row changes, so that none ends the process between the
// two.
class TerminatingSignalsBlocked {
 public:
  TerminatingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGHUP, SIGTERM, SIGINT, SIGQUIT})
      sigaddset(&set, signo);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminatingSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
  TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

bool sameFileAt(int dirFd, const char* a, const char* b) {
  struct stat sa, sb;
  return ::fstatat(dirFd, a, &sa, 0) == 0 && ::fstatat(dirFd, b, &sb, 0) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Before the swap is complete: the new files go, the old ones come back.
void rollBackRaw() {
  SetSwap& s = state.swap;
  for (int k = 0; k < kMaxSet; ++k) {
    if (!s.placing[k]) continue;
    // No longer under its temporary name: the rename happened.
    if (::faccessat(s.directoryFd, s.newTemp[k], F_OK, 0) != 0) {
      ::unlinkat(s.directoryFd, s.newName[k], 0);
    }
    s.placing[k] = 0;
  }
  for (int k = 0; k < kMaxSet; ++k) {
    if (!s.aside[k]) continue;
    ::renameat(s.directoryFd, s.asideName[k], s.directoryFd, s.oldName[k]);
    ::unlinkat(s.directoryFd, s.asideName[k], 0);  // left when both names were one file
    s.aside[k] = 0;
  }
}

// After the swap: the old files' other spellings and the links aside go.
void finishSwitchRaw() {
  SetSwap& s = state.swap;
  for (int k = 0; k < kMaxSet; ++k) {
    if (!s.aside[k]) continue;
    bool isNew = false;
    for (int j = 0; j < kMaxSet; ++j) {
      if (s.placing[j] && sameFileAt(s.directoryFd, s.oldName[k], s.newName[j])) isNew = true;
    }
    if (!isNew) ::unlinkat(s.directoryFd, s.oldName[k], 0);
    ::unlinkat(s.directoryFd, s.asideName[k], 0);
    s.aside[k] = 0;
  }
  for (int j = 0; j < kMaxSet; ++j)
    s.placing[j] = 0;
  s.switched = 0;
}

extern "C" void onTerminatingSignal(int signo) {
  removeTemporaryFiles();
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

void splitPath(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    directory = ".";
    name = path;
  } else {
    directory = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// Six letters or digits from the clock, a count and the process, for a
// hidden name. Only likely to be new: its file is made with O_EXCL (or
// linked, which fails on a name taken) and another name tried.
void fillHiddenName(char (&name)[kHiddenNameLength + 1], unsigned salt) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Read once: after a fork the clock still tells the processes apart.
  static const unsigned long long pid = static_cast<unsigned long long>(::getpid());
  // Names are also made on the writer threads of a split (writeUnnamed).
  static std::atomic<unsigned> count = 0;
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) * 2654435761u ^ pid << 20 ^
                         (salt + ++count) * 40503ull;
  std::memcpy(name, kHiddenPrefix, sizeof kHiddenPrefix - 1);
  for (size_t i = sizeof kHiddenPrefix - 1; i < kHiddenNameLength; ++i) {
    name[i] = kChars[v % (sizeof kChars - 1)];
    v /= sizeof kChars - 1;
  }
  name[kHiddenNameLength] = '\0';
}

// A directory by its identity, not its name: a relative name means another
// directory once the process changes its working directory.
struct DirectoryId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator<(const DirectoryId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

std::map<DirectoryId, time_t>& sweptDirectories() {
  static std::map<DirectoryId, time_t> swept;
  return swept;
}

// --- the journal of a set swap --------------------------------------------
//
// Written whole under a hidden name and linked as kSwapJournalName before
// the first old file is linked aside; removed once the swap is done. Its
// records, one a line, fields split by '/' (which no name holds):
//   tabulon set swap 1
//   new/INODE/MODE/TEMPORARY/NAME    a new file, under its temporary name
//   old/ASIDE/NAME                   an old file, linked aside as ASIDE
//   end

struct SwapJournal {
  struct New {
    ino_t ino = 0;
    mode_t mode = 0;
    std::string temp, name;
  };
  struct Old {
    std::string aside, name;
  };
  std::vector<New> news;
  std::vector<Old> olds;
};

constexpr std::string_view kJournalFirstLine = "tabulon set swap 1";

std::string journalText(const SwapJournal& j) {
  std::string text(kJournalFirstLine);
  text += '\n';
  for (const SwapJournal::New& n : j.news) {
    text += "new/" + std::to_string(n.ino) + "/" + std::to_string(n.mode) + "/" + n.temp + "/" +
            n.name + "\n";
  }
  for (const SwapJournal::Old& o : j.olds)
    text += "old/" + o.aside + "/" + o.name + "\n";
  return text + "end\n";
}

// A plain name of one directory entry.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() < kNameMax &&
         name.find_first_of(std::string_view("/\n\0", 3)) == std::string_view::npos;
}

bool parseJournal(std::string_view text, SwapJournal& j) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;  // cut short
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 3 || lines.front() != kJournalFirstLine || lines.back() != "end") return false;
  auto number = [](std::string_view digits, unsigned long long& v) {
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    v = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    return true;
  };
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::vector<std::string_view> f;
    std::string_view line = lines[i];
    for (size_t at; (at = line.find('/')) != std::string_view::npos; line.remove_prefix(at + 1))
      f.push_back(line.substr(0, at));
    f.push_back(line);
    unsigned long long ino = 0, mode = 0;
    if (f.size() == 5 && f[0] == "new" && number(f[1], ino) && number(f[2], mode) && mode <= 0777 &&
        plainName(f[3]) && plainName(f[4])) {
      j.news.push_back({static_cast<ino_t>(ino), static_cast<mode_t>(mode), std::string(f[3]),
                        std::string(f[4])});
    } else if (f.size() == 3 && f[0] == "old" && plainName(f[1]) && plainName(f[2])) {
      j.olds.push_back({std::string(f[1]), std::string(f[2])});
    } else {
      return false;
    }
  }
  return !j.news.empty() && j.news.size() <= kMaxSet && j.olds.size() <= kMaxSet;
}

// The journal in `dirFd`: 0 when one of ours was read, ENOENT when there is
// none, EINVAL when the file of that name is not one.
int readJournal(int dirFd, SwapJournal& j) {
  const int fd = ::openat(dirFd, kSwapJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ENOENT : EINVAL;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
    text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return parseJournal(text, j) ? 0 : EINVAL;
}

bool inodeAt(int dirFd, const std::string& name, ino_t& ino) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  ino = st.st_ino;
  return true;
}

bool isInodeAt(int dirFd, const std::string& name, ino_t ino) {
  ino_t at;
  return inodeAt(dirFd, name, at) && at == ino;
}

// Makes a half-done swap whole: forward when every new file is whole, in
// place or under its temporary name (each was synced before the journal
// was written), back otherwise. 0 with `forward` saying which, or the errno
// of the step that failed (the journal then stays for a later attempt).
int mendSwap(int dirFd, const SwapJournal& j, bool& forward) {
  forward = true;
  for (const SwapJournal::New& n : j.news) {
    if (!isInodeAt(dirFd, n.name, n.ino) && !isInodeAt(dirFd, n.temp, n.ino)) forward = false;
  }
  auto isNewName = [&](const std::string& name) {
    for (const SwapJournal::New& n : j.news) {
      if (n.name == name) return true;
    }
    return false;
  };
  auto isNewFile = [&](const std::string& name) {
    ino_t ino;
    if (!inodeAt(dirFd, name, ino)) return false;
    for (const SwapJournal::New& n : j.news) {
      if (n.ino == ino) return true;
    }
    return false;
  };
  // A name already gone is no failure.
  auto unlinked = [&](const std::string& name) {
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
  };
  if (forward) {
    for (const SwapJournal::New& n : j.news) {
      if (!isInodeAt(dirFd, n.temp, n.ino)) continue;
      if (::fchmodat(dirFd, n.temp.c_str(), n.mode, 0) != 0) return errno;
      if (::renameat(dirFd, n.temp.c_str(), dirFd, n.name.c_str()) != 0) return errno;
    }
    ::fsync(dirFd);
    for (const SwapJournal::Old& o : j.olds) {
      // An old file under another spelling than the new one goes.
      if (!isNewName(o.name) && !isNewFile(o.name) && !unlinked(o.name)) return errno;
      if (!unlinked(o.aside)) return errno;
    }
  } else {
    for (const SwapJournal::Old& o : j.olds) {
      if (::faccessat(dirFd, o.aside.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (::renameat(dirFd, o.aside.c_str(), dirFd, o.name.c_str()) != 0) return errno;
      ::unlinkat(dirFd, o.aside.c_str(), 0);  // left when both names were one file
    }
    for (const SwapJournal::New& n : j.news) {
      if (isInodeAt(dirFd, n.name, n.ino) && !unlinked(n.name)) return errno;
      if (isInodeAt(dirFd, n.temp, n.ino) && !unlinked(n.temp)) return errno;
    }
  }
  ::fsync(dirFd);
  if (!unlinked(kSwapJournalName)) return errno;
  ::fsync(dirFd);
  return 0;
}

// Whether a half-done swap that cannot be mended here still leaves one
// generation to read: no new file in place yet (the old set is whole), or
// all of them with no old file of another spelling left.
bool oneGenerationLeft(int dirFd, const SwapJournal& j) {
  size_t placed = 0;
  for (const SwapJournal::New& n : j.news)
    placed += isInodeAt(dirFd, n.name, n.ino) ? 1 : 0;
  if (placed == 0) return true;
  if (placed < j.news.size()) return false;
  for (const SwapJournal::Old& o : j.olds) {
    bool isNewName = false;
    for (const SwapJournal::New& n : j.news)
      isNewName = isNewName || n.name == o.name;
    if (!isNewName && ::faccessat(dirFd, o.name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      return false;
    }
  }
  return true;
}

using RepairTeller = std::function<void(const std::string&, const std::string&)>;
RepairTeller& repairTeller() {
  static RepairTeller tell;
  return tell;
}

const volatile sig_atomic_t* lockStopFlag = nullptr;

// Removes the hidden files of runs that ended without cleaning up: each
// carries the mark and was locked by its writer for as long as it lived.
// Files that a swap's journal names are kept for its mending.
void removeStaleTemps(const std::string& directory, const DirectoryId& id) {
  // A left-over is removed only once a minute old, so a directory swept
  // less than a minute ago has none that the sweep then missed and that a
  // new one would remove: a run writing many files sweeps each directory
  // once, not once a file.
  std::map<DirectoryId, time_t>& swept = sweptDirectories();
  const time_t started = ::time(nullptr);
  if (auto at = swept.find(id); at != swept.end() && started - at->second < kStaleSeconds) return;
  swept[id] = started;
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  std::set<std::string> needed;
  SwapJournal journal;
  if (readJournal(::dirfd(d), journal) == 0) {
    for (const SwapJournal::New& n : journal.news)
      needed.insert(n.temp);
    for (const SwapJournal::Old& o : journal.olds)
      needed.insert(o.aside);
  }
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    if (std::strlen(e->d_name) != kHiddenNameLength ||
        std::strncmp(e->d_name, kHiddenPrefix, sizeof kHiddenPrefix - 1) != 0 ||
        needed.count(e->d_name) != 0) {
      continue;
    }
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_ISVTX) != 0 &&
        st.st_mtime + kStaleSeconds < now && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// The descriptor a name of this process's own descriptors stands for
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), or -1.
int ownDescriptor(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  if (path.substr(0, 5) != "/dev/" && path.substr(0, 6) != "/proc/") return -1;
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"), std::string_view(self)}) {
    if (path.substr(0, prefix.size()) != prefix) continue;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return -1;
    }
    return std::atoi(std::string(digits).c_str());
  }
  return -1;
}

// Whether `path`, or a link on the way from it, names a descriptor (a
// process's /proc/N/fd/ or /dev/fd/ entry): such a target is written to,
// not replaced, whatever file it is. Sets `fd` to our own descriptor it
// names, if any. `notLink`: the caller's lstat found no link at `path`.
bool namesDescriptor(std::string path, int& fd, bool notLink) {
  fd = -1;
  for (int hop = 0; hop < 40; ++hop) {
    fd = ownDescriptor(path);
    if (fd >= 0) return true;
    if (path.rfind("/dev/fd/", 0) == 0) return true;
    if (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos) return true;
    if (hop == 0 && notLink) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string next(target, static_cast<size_t>(n));
    if (next[0] != '/') {
      std::string directory, name;
      splitPath(path, directory, name);
      next = directory + "/" + next;
    }
    path = next;
  }
  return false;
}

// The descriptor of each directory that temporaries are being written in,
// shared by all of them (so that a run writing thousands of files holds one
// per directory, not one per file), each row's directory, and the rows
// given back. Not read by the signal handler, which needs only the rows.
// Rows given back are taken again first, and the tables grow with the rows
// ever taken: a process touches memory only for the rows it uses.
struct HeldDirectory {
  int fd = -1;
  int users = 0;
};
std::map<DirectoryId, HeldDirectory>& heldDirectories() {
  static std::map<DirectoryId, HeldDirectory> held;
  return held;
}
using HeldAt = std::map<DirectoryId, HeldDirectory>::iterator;
std::vector<HeldAt>& rowDirectory() {
  static std::vector<HeldAt> rows;
  return rows;
}
std::vector<int>& freeRows() {
  static std::vector<int> rows;
  return rows;
}

// A row not in use, or -1 when all are.
int takeRow() {
  std::vector<int>& free = freeRows();
  if (!free.empty()) {
    const int i = free.back();
    free.pop_back();
    return i;
  }
  std::vector<HeldAt>& taken = rowDirectory();
  if (taken.size() >= static_cast<size_t>(kMaxTemps)) return -1;
  taken.emplace_back();
  return static_cast<int>(taken.size() - 1);
}

// Takes a row for the temporary `name` in `directory` (`id`): 0, or the
// errno (EMFILE when the table is full).
int registerTemp(const std::string& directory, const DirectoryId& id, const char* name,
                 int& entry) {
  const int i = takeRow();
  if (i < 0) return EMFILE;
  auto& held = heldDirectories();
  auto at = held.find(id);
  if (at == held.end()) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      freeRows().push_back(i);
      return err;
    }
    at = held.emplace(id, HeldDirectory{fd, 0}).first;
  }
  ++at->second.users;
  TempRow& row = state.temps[i];
  row.directoryFd = at->second.fd;
  std::memcpy(row.name, name, kHiddenNameLength + 1);
  row.used = 1;
  rowDirectory()[static_cast<size_t>(i)] = at;
  entry = i;
  return 0;
}

void releaseTemp(int& entry) {
  if (entry < 0) return;
  TempRow& row = state.temps[entry];
  row.used = 0;
  row.directoryFd = -1;
  const auto at = rowDirectory()[static_cast<size_t>(entry)];
  if (--at->second.users == 0) {
    ::close(at->second.fd);
    heldDirectories().erase(at);
  }
  freeRows().push_back(entry);
  entry = -1;
}

// Makes a hidden file with the mark in `directory` and registers it: its
// descriptor and name (`path`, from `directory`), or -1 with errno set.
int createTemp(const std::string& directory, const DirectoryId& id, std::string& path, int& entry) {
  char name[kHiddenNameLength + 1];
  for (unsigned attempt = 0;; ++attempt) {
    fillHiddenName(name, attempt);
    path = directory + "/" + name;
    TerminatingSignalsBlocked blocked;
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return -1;
    }
    if (const int err = registerTemp(directory, id, name, entry); err != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      errno = err;
      return -1;
    }
    return fd;
  }
}

// The unmasked umask, read once: the tools and the program never change it.
mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

void syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int openStraight(const std::string& path, int ownFd, bool regular, ReplaceFile& out) {
  int fd = -1;
  if (ownFd >= 0) {
    fd = ::fcntl(ownFd, F_DUPFD_CLOEXEC, 3);
  } else {
    // A regular file behind another process's descriptor is written from
    // its start, as a shell's redirection would.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0));
  }
  if (fd < 0) return errno;
  out.fd = fd;
  return 0;
}

// Whether a file made without a name can be given one: through
// AT_EMPTY_PATH (which needs CAP_DAC_READ_SEARCH, so root) or else through
// its /proc/self/fd link.
bool canLinkUnnamed() {
  static const bool can = ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

int linkTo(int fd, const char* target) {
  static const bool root = ::geteuid() == 0;
  if (root && ::linkat(fd, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0) return 0;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives a file made without a name the target's; a file that has taken the
// name meanwhile is replaced, through a hidden link and a rename.
int linkUnnamed(ReplaceFile& f) {
  int err = linkTo(f.fd, f.path.c_str());
  if (err != EEXIST) return err;
  std::string directory, name;
  splitPath(f.path, directory, name);
  char hidden[kHiddenNameLength + 1];
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    fillHiddenName(hidden, attempt);
    const std::string path = directory + "/" + hidden;
    err = linkTo(f.fd, path.c_str());
    if (err == EEXIST) continue;
    if (err != 0) return err;
    if (::rename(path.c_str(), f.path.c_str()) == 0) return 0;
    err = errno;
    ::unlink(path.c_str());
    return err;
  }
  return err;
}

}  // namespace

int beginReplace(const std::string& path, ReplaceFile& out, const std::string& modeFrom,
                 FileKind kind, bool linkWhenClosed) {
  out = ReplaceFile{};
  out.path = path;
  out.kind = kind;
  // One lstat tells most names apart; only a link is followed further.
  struct stat old;
  bool hadOld = ::lstat(path.c_str(), &old) == 0;
  const bool link = hadOld && S_ISLNK(old.st_mode);
  if (link) hadOld = ::stat(path.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) return EISDIR;
  int ownFd = -1;
  const bool descriptor = namesDescriptor(path, ownFd, !link);
  if (descriptor || (hadOld && !S_ISREG(old.st_mode))) {
    return openStraight(path, ownFd, hadOld && S_ISREG(old.st_mode), out);
  }
  if (hadOld && ::access(path.c_str(), W_OK) != 0) return errno;
  struct stat source = old;
  bool haveSource = hadOld;
  if (!modeFrom.empty() && ::stat(modeFrom.c_str(), &source) == 0) haveSource = true;

  std::string directory, name;
  splitPath(path, directory, name);
  struct stat dir;
  if (::stat(directory.c_str(), &dir) != 0) return errno;
  const DirectoryId id{dir.st_dev, dir.st_ino};
  removeStaleTemps(directory, id);
  if (linkWhenClosed && kind == FileKind::Made && !haveSource && canLinkUnnamed()) {
    // The umask applies as to any new file.
    out.fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd >= 0) {
      out.unnamed = true;
      return 0;
    }
    // Not on this file system: a named temporary.
  }
  out.fd = createTemp(directory, id, out.tempPath, out.entry);
  if (out.fd < 0) return errno;
  // Held while the file lives: a later run removes it only once no process
  // holds it.
  ::flock(out.fd, LOCK_EX | LOCK_NB);
  if (haveSource) {
    mode_t permissions = source.st_mode & 0777;
    if (::fchown(out.fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
      // Not a member of that group: the file keeps ours, which is given no
      // more than the others had.
      struct stat made;
      if (::fstat(out.fd, &made) != 0 || made.st_gid != source.st_gid) {
        permissions &= ~(070 & ~((source.st_mode & 07) << 3));
      }
    }
    out.mode = permissions;
  } else {
    out.mode = 0666 & ~processUmask();
  }
  return 0;
}

int prepareUnnamed(const std::string& path, bool sweep, bool& unnamed) {
  unnamed = false;
  int ownFd = -1;
  if (namesDescriptor(path, ownFd, true) || !canLinkUnnamed()) return 0;
  if (sweep) {
    std::string directory, name;
    splitPath(path, directory, name);
    struct stat st;
    if (::stat(directory.c_str(), &st) != 0) return errno;
    removeStaleTemps(directory, DirectoryId{st.st_dev, st.st_ino});
  }
  unnamed = true;
  return 0;
}

int writeUnnamed(const std::string& path, std::string_view bytes) {
  std::string directory, name;
  splitPath(path, directory, name);
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // These are the file's; anything else says the file system makes no
    // file without a name.
    const int err = errno;
    for (int its :
         {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EMFILE, ENFILE, ENOENT, ENOTDIR, ENOMEM}) {
      if (err == its) return err;
    }
    return EOPNOTSUPP;
  }
  int err = writeAll(fd, bytes.data(), bytes.size()) ? 0 : errno;
  if (err == 0) err = linkTo(fd, path.c_str());
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

// The sync rule (FileKind): a temporary of Work is synced before it takes
// the target's name and the directory after, so that after a crash the name
// holds the old bytes or the new ones, never an empty file.
int closeReplace(ReplaceFile& f, bool sync) {
  if (f.fd < 0) return 0;
  int err = 0;
  if (f.unnamed) {
    err = linkUnnamed(f);
    f.unnamed = false;  // in place, or gone with its descriptor
  }
  if (sync && f.kind == FileKind::Work && !f.direct() && ::fsync(f.fd) != 0 && errno != EINVAL) {
    err = errno;
  }
  if (::close(f.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  f.fd = -1;
  if (err != 0) abandonReplace(f);
  return err;
}

int commitReplace(ReplaceFile& f) {
  // The mark goes just before the name is taken, with the file's own
  // permissions (before its sync, while it is still open).
  if (!f.direct() && !f.unnamed &&
      (f.fd >= 0 ? ::fchmod(f.fd, f.mode) : ::chmod(f.tempPath.c_str(), f.mode)) != 0) {
    const int err = errno;
    abandonReplace(f);
    return err;
  }
  if (const int err = closeReplace(f); err != 0) return err;
  if (f.direct()) return 0;
  if (::rename(f.tempPath.c_str(), f.path.c_str()) != 0) {
    const int err = errno;
    abandonReplace(f);
    return err;
  }
  {
    TerminatingSignalsBlocked blocked;
    releaseTemp(f.entry);
  }
  if (f.kind == FileKind::Work) {
    std::string directory, name;
    splitPath(f.path, directory, name);
    syncDirectory(directory);
  }
  f.tempPath.clear();
  return 0;
}

int commitReplaceBatch(std::vector<ReplaceFile>& files, std::string& failedPath) {
  // One sync of each file system the temporaries are on, before any of them
  // takes its name.
  std::set<std::string> directories;
  std::set<dev_t> synced;
  int err = 0;
  for (ReplaceFile& f : files) {
    if (f.fd >= 0) {
      if (const int closed = closeReplace(f, false); closed != 0 && err == 0) {
        err = closed;
        failedPath = f.path;
      }
    }
    if (f.direct() || f.kind != FileKind::Work) continue;
    std::string directory, name;
    splitPath(f.path, directory, name);
    if (!directories.insert(directory).second) continue;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      err = errno;
    } else if (synced.insert(st.st_dev).second && ::syncfs(fd) != 0) {
      err = errno;
    }
    if (fd >= 0) ::close(fd);
    if (err != 0) {
      failedPath = f.path;
      break;
    }
  }
  for (ReplaceFile& f : files) {
    if (err == 0 && !f.direct()) {
      if (::chmod(f.tempPath.c_str(), f.mode) != 0 ||
          ::rename(f.tempPath.c_str(), f.path.c_str()) != 0) {
        err = errno;
        failedPath = f.path;
      } else {
        f.tempPath.clear();
      }
    }
    abandonReplace(f);  // only removes what did not take its name
  }
  for (const std::string& directory : directories)
    syncDirectory(directory);
  files.clear();
  return err;
}

void abandonReplace(ReplaceFile& f) noexcept {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  f.unnamed = false;
  if (!f.tempPath.empty()) ::unlink(f.tempPath.c_str());
  f.tempPath.clear();
  if (f.entry < 0) return;
  // Only now: a signal before this point still finds the name to remove.
  TerminatingSignalsBlocked blocked;
  releaseTemp(f.entry);
}

namespace {

// Before the swap is complete, after a failure: the old files back, the
// journal gone.
void undoSwapRaw() {
  rollBackRaw();
  if (state.swap.journal) {
    ::unlinkat(state.swap.directoryFd, kSwapJournalName, 0);
    state.swap.journal = 0;
  }
}

// Writes `text` whole as the journal in `directory` (`dirFd`): under a
// hidden name with the mark, synced, then linked (which never replaces a
// file of that name), the directory synced. 0 or the errno.
int writeJournal(const std::string& directory, int dirFd, const std::string& text) {
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return errno;
  std::string temp;
  int entry = -1;
  const int fd = createTemp(directory, DirectoryId{dir.st_dev, dir.st_ino}, temp, entry);
  if (fd < 0) return errno;
  int err = 0;
  if (!writeAll(fd, text.data(), text.size()) || ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err == 0) {
    TerminatingSignalsBlocked blocked;
    if (::linkat(AT_FDCWD, temp.c_str(), dirFd, kSwapJournalName, 0) == 0) {
      state.swap.journal = 1;
    } else {
      err = errno;
    }
  }
  ::unlink(temp.c_str());
  {
    TerminatingSignalsBlocked blocked;
    releaseTemp(entry);
  }
  if (err == 0) ::fsync(dirFd);
  return err;
}

// A temporary given its permissions (which clears the mark) and synced, so
// that after a crash its name has them.
int takeMode(int dirFd, const char* temp, mode_t mode, bool sync) {
  if (::fchmodat(dirFd, temp, mode, 0) != 0) return errno;
  if (!sync) return 0;
  const int fd = ::openat(dirFd, temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return err;
}

}  // namespace

SetFailure replaceFileSet(const std::vector<ReplaceFile*>& news,
                          const std::vector<std::string>& olds) {
  SetFailure failure;
  if (news.empty()) return failure;
  if (news.size() > kMaxSet || olds.size() > kMaxSet) {
    failure.err = EMFILE;
    return failure;
  }
  std::string directory, name;
  splitPath(news.front()->path, directory, name);
  // Taken, the lock has mended what an earlier swap left half done.
  DirectoryLock lock(directory, true);
  if (!lock.usable()) {
    failure.lock = lock.state();
    failure.err = EWOULDBLOCK;
    failure.path = directory;
    return failure;
  }
  SetSwap& s = state.swap;
  s.directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.directoryFd < 0) {
    failure.err = errno;
    failure.path = directory;
    return failure;
  }
  // The old files locked while they are kept aside, so that no sweep of
  // left-overs takes their hidden links meanwhile.
  std::vector<int> oldLocks;
  int step = 0;
  auto stepDone = [&] {
    if (replaceSetStepHook) replaceSetStepHook(++step);
  };
  auto fail = [&](int err, const std::string& path, bool aside) {
    failure.err = err;
    failure.path = path;
    failure.settingAside = aside;
  };
  auto closeAll = [&] {
    for (int fd : oldLocks)
      ::close(fd);
    ::close(s.directoryFd);
    s.directoryFd = -1;
  };

  // What the journal records: each new file by its inode and permissions,
  // each old one by the hidden name it is to be linked aside as.
  SwapJournal journal;
  for (size_t k = 0; k < news.size() && failure.err == 0; ++k) {
    std::string newDirectory, newName;
    splitPath(news[k]->path, newDirectory, newName);
    struct stat st;
    if (!plainName(newName) || news[k]->direct()) {
      fail(ENAMETOOLONG, news[k]->path, false);
    } else if (::stat(news[k]->tempPath.c_str(), &st) != 0) {
      fail(errno, news[k]->path, false);
    } else {
      const std::string temp =
          news[k]->tempPath.substr(news[k]->tempPath.size() - kHiddenNameLength);
      journal.news.push_back({st.st_ino, news[k]->mode, temp, newName});
      TerminatingSignalsBlocked blocked;
      std::memcpy(s.newName[k], newName.c_str(), newName.size() + 1);
      std::memcpy(s.newTemp[k], temp.c_str(), kHiddenNameLength + 1);
    }
  }
  for (size_t k = 0; k < olds.size() && failure.err == 0; ++k) {
    std::string oldDirectory, oldName;
    splitPath(olds[k], oldDirectory, oldName);
    if (!plainName(oldName)) {
      fail(ENAMETOOLONG, olds[k], true);
      break;
    }
    char aside[kHiddenNameLength + 1];
    unsigned attempt = 0;
    do {
      fillHiddenName(aside, attempt + 7u * static_cast<unsigned>(k));
    } while (::faccessat(s.directoryFd, aside, F_OK, AT_SYMLINK_NOFOLLOW) == 0 && ++attempt < 100);
    journal.olds.push_back({aside, oldName});
    TerminatingSignalsBlocked blocked;
    std::memcpy(s.oldName[k], oldName.c_str(), oldName.size() + 1);
    std::memcpy(s.asideName[k], aside, kHiddenNameLength + 1);
  }
  if (failure.err == 0) {
    if (const int err = writeJournal(directory, s.directoryFd, journalText(journal)); err != 0) {
      fail(err, directory + "/" + kSwapJournalName, false);
    }
  }
  if (failure.err != 0) {
    closeAll();
    return failure;
  }
  try {
    stepDone();
    for (size_t k = 0; k < news.size() && failure.err == 0; ++k) {
      const int err =
          takeMode(s.directoryFd, s.newTemp[k], news[k]->mode, news[k]->kind == FileKind::Work);
      if (err != 0) fail(err, news[k]->path, false);
    }
    for (size_t k = 0; k < olds.size() && failure.err == 0; ++k) {
      const int lockFd = ::openat(s.directoryFd, s.oldName[k], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (lockFd >= 0) {
        ::flock(lockFd, LOCK_EX | LOCK_NB);
        oldLocks.push_back(lockFd);
      }
      {
        TerminatingSignalsBlocked blocked;
        s.aside[k] = 1;
      }
      if (::linkat(s.directoryFd, s.oldName[k], s.directoryFd, s.asideName[k], 0) != 0) {
        const int err = errno;
        s.aside[k] = 0;
        fail(err, olds[k], true);
        break;
      }
      stepDone();
    }
    for (size_t k = 0; k < news.size() && failure.err == 0; ++k) {
      {
        TerminatingSignalsBlocked blocked;
        s.placing[k] = 1;
      }
      if (::renameat(s.directoryFd, s.newTemp[k], s.directoryFd, s.newName[k]) != 0) {
        fail(errno, news[k]->path, false);
        break;
      }
      stepDone();
    }
    // The new names durable before anything of the old set goes.
    if (failure.err == 0 && ::fsync(s.directoryFd) != 0 && errno != EINVAL) {
      fail(errno, directory, false);
    }
    if (failure.err == 0) stepDone();
  } catch (...) {
    {
      TerminatingSignalsBlocked blocked;
      undoSwapRaw();
    }
    closeAll();
    throw;
  }
  {
    TerminatingSignalsBlocked blocked;
    if (failure.err != 0) {
      undoSwapRaw();
    } else {
      s.switched = 1;
      finishSwitchRaw();
      ::unlinkat(s.directoryFd, kSwapJournalName, 0);
      s.journal = 0;
      for (ReplaceFile* f : news) {
        releaseTemp(f->entry);
        f->tempPath.clear();
      }
    }
  }
  if (failure.err == 0) ::fsync(s.directoryFd);
  closeAll();
  return failure;
}

namespace {

double monotonicSeconds() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string namesOf(const SwapJournal& j) {
  std::string names;
  for (size_t k = 0; k < j.news.size(); ++k)
    names += (k == 0 ? "" : k + 1 == j.news.size() ? " and " : ", ") + j.news[k].name;
  return names;
}

}  // namespace

// Polled rather than waited for, so that the wait is bounded and a stop
// ends it at once.
bool DirectoryLock::waitFor(int operation) {
  if (::flock(fd_, operation | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return true;  // no locks here (ENOLCK): not held
  const double deadline = monotonicSeconds() + lockWaitSeconds;
  long pause = 1000000;  // ns, doubled up to 50 ms
  for (;;) {
    if (lockStopFlag != nullptr && *lockStopFlag) {
      state_ = State::Stopped;
      break;
    }
    if (monotonicSeconds() >= deadline) {
      state_ = State::Busy;
      break;
    }
    const struct timespec ts { 0, pause };
    ::nanosleep(&ts, nullptr);  // a signal ends it early
    pause = std::min(pause * 2, 50000000L);
    if (lockStopFlag != nullptr && *lockStopFlag) continue;
    if (::flock(fd_, operation | LOCK_NB) == 0) return true;
  }
  ::close(fd_);
  fd_ = -1;
  return false;
}

DirectoryLock::DirectoryLock(const std::string& directory, bool exclusive) {
  const std::string folder = directory.empty() ? "." : directory;
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  if (!waitFor(exclusive ? LOCK_EX : LOCK_SH)) return;
  state_ = State::Held;
  // The ordinary case: no swap was left half done.
  if (::faccessat(fd_, kSwapJournalName, F_OK, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!exclusive && !waitFor(LOCK_EX)) return;
  SwapJournal journal;
  if (readJournal(fd_, journal) == 0) {
    bool forward = false;
    const int err = mendSwap(fd_, journal, forward);
    std::string note = "an import that was stopped left " + namesOf(journal) + " half replaced; ";
    if (err == 0) {
      note += forward ? "the new files were put in place" : "the old files were put back";
    } else if (oneGenerationLeft(fd_, journal)) {
      note += std::string("they could not be mended here (") + std::strerror(err) +
              "), and are read as they are";
    } else {
      state_ = State::HalfReplaced;
      note.clear();
    }
    if (!note.empty() && repairTeller()) repairTeller()(folder, note);
  }
  if (!exclusive && state_ == State::Held && !waitFor(LOCK_SH)) return;
}

void DirectoryLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void stopLockWaitsOn(const volatile std::sig_atomic_t* flag) {
  lockStopFlag = flag;
}

void tellSetRepairs(RepairTeller tell) {
  repairTeller() = std::move(tell);
}

void forgetSweptDirectories() {
  sweptDirectories().clear();
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void HeldFile::hold(const std::string& path) {
  release();
  // Non-blocking: a FIFO of that name must not stop the program here.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void HeldFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HeldFile::replacedAt(const std::string& path) const {
  struct stat held, named;
  if (fd_ < 0 || ::fstat(fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

bool namesOneOf(const std::string& output, const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  struct stat out;
  const bool outExists = ::stat(output.c_str(), &out) == 0;
  const fs::path outName = fs::path(output).filename();
  std::error_code ec;
  for (const std::string& input : inputs) {
    struct stat in;
    if (outExists && ::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino) {
      return true;
    }
    // The folders are compared only for a name that matches: a run that
    // asks this once a file (a split) then costs a stat, not a walk of its
    // path.
    if (::strcasecmp(fs::path(input).filename().c_str(), outName.c_str()) != 0) continue;
    if (::stat(input.c_str(), &in) != 0) continue;
    const fs::path inPath = fs::absolute(input, ec);
    const fs::path outPath = fs::absolute(output, ec);
    if (::strcasecmp(inPath.filename().c_str(), outPath.filename().c_str()) == 0 &&
        fs::weakly_canonical(inPath.parent_path(), ec) ==
            fs::weakly_canonical(outPath.parent_path(), ec)) {
      return true;
    }
  }
  return false;
}

void removeTemporaryFiles() {
  if (state.swap.switched) {
    finishSwitchRaw();
  } else {
    rollBackRaw();
  }
  if (state.swap.journal) {
    ::unlinkat(state.swap.directoryFd, kSwapJournalName, 0);
    state.swap.journal = 0;
  }
  for (TempRow& row : state.temps) {
    if (row.used) ::unlinkat(row.directoryFd, row.name, 0);
  }
}

void cleanUpOnTerminatingSignals() {
  struct sigaction sa {};
  sa.sa_handler = onTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signo : signals)
    sigaddset(&sa.sa_mask, signo);
  for (int signo : signals)
    ::sigaction(signo, &sa, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tabulon
