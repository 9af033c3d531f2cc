#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace tabulon {

std::function<void(int)> replaceSetStepHook;

namespace {

// Files written at the same time (the program needs two at most, an import
// three, tabulon-print's split files a batch).
constexpr int kMaxTemps = kMaxReplacing;
// A hidden file of a run that ended without cleaning up, recognised by its
// name and by no process holding its lock, is removed once it is this old
// (a fresh one may still be on its way to being locked).
constexpr time_t kStaleSeconds = 60;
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

// Six letters or digits from the clock and the process, for a name that
// mkstemp cannot make (a link).
void fillHiddenName(char (&name)[kHiddenNameLength + 1], unsigned salt) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) * 2654435761u ^
                         static_cast<unsigned long long>(::getpid()) << 20 ^ salt * 40503u;
  std::memcpy(name, kHiddenPrefix, sizeof kHiddenPrefix - 1);
  for (size_t i = sizeof kHiddenPrefix - 1; i < kHiddenNameLength; ++i) {
    name[i] = kChars[v % (sizeof kChars - 1)];
    v /= sizeof kChars - 1;
  }
  name[kHiddenNameLength] = '\0';
}

// Removes the hidden files of runs that ended without cleaning up: each was
// locked by its writer for as long as it lived.
void removeStaleTemps(const std::string& directory) {
  // A left-over is removed only once a minute old, so a directory swept
  // less than a minute ago has none that the sweep then missed and that a
  // new one would remove: a run writing many files sweeps each directory
  // once, not once a file.
  static std::map<std::string, time_t> swept;
  const time_t started = ::time(nullptr);
  if (auto at = swept.find(directory); at != swept.end() && started - at->second < kStaleSeconds)
    return;
  swept[directory] = started;
  DIR* d = ::opendir(directory.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    if (std::strlen(e->d_name) != kHiddenNameLength ||
        std::strncmp(e->d_name, kHiddenPrefix, sizeof kHiddenPrefix - 1) != 0) {
      continue;
    }
    int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + kStaleSeconds < now &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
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
// names, if any.
bool namesDescriptor(std::string path, int& fd) {
  fd = -1;
  for (int hop = 0; hop < 40; ++hop) {
    fd = ownDescriptor(path);
    if (fd >= 0) return true;
    if (path.rfind("/dev/fd/", 0) == 0) return true;
    if (path.rfind("/proc/", 0) == 0 && path.find("/fd/") != std::string::npos) return true;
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
std::map<std::string, HeldDirectory>& heldDirectories() {
  static std::map<std::string, HeldDirectory> held;
  return held;
}
using HeldAt = std::map<std::string, HeldDirectory>::iterator;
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

// Takes a row for the temporary `name` in `directory`: 0, or the errno
// (EMFILE when the table is full).
int registerTemp(const std::string& directory, const char* name, int& entry) {
  const int i = takeRow();
  if (i < 0) return EMFILE;
  auto& held = heldDirectories();
  auto at = held.find(directory);
  if (at == held.end()) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      freeRows().push_back(i);
      return err;
    }
    at = held.emplace(directory, HeldDirectory{fd, 0}).first;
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

}  // namespace

int beginReplace(const std::string& path, ReplaceFile& out, const std::string& modeFrom,
                 FileKind kind) {
  out = ReplaceFile{};
  out.path = path;
  out.kind = kind;
  struct stat old;
  const bool hadOld = ::stat(path.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) return EISDIR;
  int ownFd = -1;
  const bool descriptor = namesDescriptor(path, ownFd);
  if (descriptor || (hadOld && !S_ISREG(old.st_mode))) {
    return openStraight(path, ownFd, hadOld && S_ISREG(old.st_mode), out);
  }
  if (hadOld && ::access(path.c_str(), W_OK) != 0) return errno;
  struct stat source = old;
  bool haveSource = hadOld;
  if (!modeFrom.empty() && ::stat(modeFrom.c_str(), &source) == 0) haveSource = true;

  std::string directory, name;
  splitPath(path, directory, name);
  removeStaleTemps(directory);
  std::string temp = directory + "/" + kHiddenPrefix + "XXXXXX";
  {
    TerminatingSignalsBlocked blocked;
    out.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out.fd < 0) return errno;
    const int err =
        registerTemp(directory, temp.c_str() + temp.size() - kHiddenNameLength, out.entry);
    if (err != 0) {
      ::close(out.fd);
      ::unlink(temp.c_str());
      out.fd = -1;
      return err;
    }
  }
  out.tempPath = temp;
  // Held while the file lives: a later run removes it only once no process
  // holds it.
  ::flock(out.fd, LOCK_EX | LOCK_NB);
  if (haveSource) {
    // The group first: a change of owner clears the set-id bits.
    if (::fchown(out.fd, static_cast<uid_t>(-1), source.st_gid) != 0) {
      // Not a member of that group: the file keeps ours.
    }
    ::fchmod(out.fd, source.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(out.fd, 0666 & ~mask);
  }
  return 0;
}

// The sync rule (FileKind): a temporary of Work is synced before it takes
// the target's name and the directory after, so that after a crash the name
// holds the old bytes or the new ones, never an empty file.
int closeReplace(ReplaceFile& f, bool sync) {
  if (f.fd < 0) return 0;
  int err = 0;
  if (sync && f.kind == FileKind::Work && !f.direct() && ::fsync(f.fd) != 0 && errno != EINVAL) {
    err = errno;
  }
  if (::close(f.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  f.fd = -1;
  if (err != 0) abandonReplace(f);
  return err;
}

int commitReplace(ReplaceFile& f) {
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
    if (f.fd >= 0) closeReplace(f, false);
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
      if (::rename(f.tempPath.c_str(), f.path.c_str()) != 0) {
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
  if (!f.tempPath.empty()) ::unlink(f.tempPath.c_str());
  f.tempPath.clear();
  // Only now: a signal before this point still finds the name to remove.
  TerminatingSignalsBlocked blocked;
  releaseTemp(f.entry);
}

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
  SetSwap& s = state.swap;
  s.directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.directoryFd < 0) {
    failure.err = errno;
    failure.path = directory;
    return failure;
  }
  DirectoryLock lock(directory, true);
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
  try {
    for (size_t k = 0; k < olds.size() && failure.err == 0; ++k) {
      std::string oldDirectory, oldName;
      splitPath(olds[k], oldDirectory, oldName);
      if (oldName.size() >= kNameMax) {
        fail(ENAMETOOLONG, olds[k], true);
        break;
      }
      const int lockFd = ::open(olds[k].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (lockFd >= 0) {
        ::flock(lockFd, LOCK_EX | LOCK_NB);
        oldLocks.push_back(lockFd);
      }
      std::memcpy(s.oldName[k], oldName.c_str(), oldName.size() + 1);
      for (unsigned attempt = 0;; ++attempt) {
        {
          TerminatingSignalsBlocked blocked;
          fillHiddenName(s.asideName[k], attempt + 7u * static_cast<unsigned>(k));
          s.aside[k] = 1;
        }
        if (::linkat(s.directoryFd, s.oldName[k], s.directoryFd, s.asideName[k], 0) == 0) break;
        const int err = errno;
        s.aside[k] = 0;
        if (err != EEXIST || attempt == 100) {
          fail(err, olds[k], true);
          break;
        }
      }
      if (failure.err == 0) stepDone();
    }
    for (size_t k = 0; k < news.size() && failure.err == 0; ++k) {
      std::string newDirectory, newName;
      splitPath(news[k]->path, newDirectory, newName);
      if (newName.size() >= kNameMax || news[k]->direct()) {
        fail(ENAMETOOLONG, news[k]->path, false);
        break;
      }
      {
        TerminatingSignalsBlocked blocked;
        std::memcpy(s.newName[k], newName.c_str(), newName.size() + 1);
        std::memcpy(s.newTemp[k],
                    news[k]->tempPath.c_str() + news[k]->tempPath.size() - kHiddenNameLength,
                    kHiddenNameLength + 1);
        s.placing[k] = 1;
      }
      if (::renameat(s.directoryFd, s.newTemp[k], s.directoryFd, s.newName[k]) != 0) {
        fail(errno, news[k]->path, false);
        break;
      }
      stepDone();
    }
  } catch (...) {
    rollBackRaw();
    for (int fd : oldLocks)
      ::close(fd);
    ::close(s.directoryFd);
    s.directoryFd = -1;
    throw;
  }
  {
    TerminatingSignalsBlocked blocked;
    if (failure.err != 0) {
      rollBackRaw();
    } else {
      s.switched = 1;
      finishSwitchRaw();
      for (ReplaceFile* f : news) {
        releaseTemp(f->entry);
        f->tempPath.clear();
      }
    }
  }
  for (int fd : oldLocks)
    ::close(fd);
  if (failure.err == 0) ::fsync(s.directoryFd);
  ::close(s.directoryFd);
  s.directoryFd = -1;
  return failure;
}

DirectoryLock::DirectoryLock(const std::string& directory, bool exclusive) {
  fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
}

void DirectoryLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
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
