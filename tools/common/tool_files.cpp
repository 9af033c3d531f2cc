/*
 * Writes files under temporary names and renames them into place, alone or as a set, and holds the
 * tools' terminal text and progress line. A TempFile is written, then finished, then handed to
 * commit or replaceFileSet, neither of which flushes the buffer. The paths in use are mirrored in
 * fixed global arrays, from which the signal handler cleans up once installSignalCleanup has run.
 * A set is undone up to the moment gSwitched is set and completed after it, by the normal path and
 * the handler with the same two functions.
 */
#include "tools/common/tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/cp437.h"

namespace tabulon::tools {

// Called after each file set aside or placed, counting from 1: two old files and one new give 1,
// 2, 3. It runs inside the try block, so a throw from it rolls the set back.
std::function<void(int)> replaceStepHook;

namespace {

constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kPathMax = 4096;

// --- what the signal handler may touch -----------------------------------
//
// Plain arrays and sig_atomic_t flags only: each path is written before its
// flag is set, and the handler calls nothing but unlink, rename, access and
// stat.

constexpr int kTempSlots = 8;
char gTempPath[kTempSlots][kPathMax];
volatile std::sig_atomic_t gTempUsed[kTempSlots] = {};

// A replacement in progress: per old file the hidden link it has been put
// aside under; per new file its final path and temporary slot.
constexpr int kSetSlots = 16;
char gOldPath[kSetSlots][kPathMax];
char gAsidePath[kSetSlots][kPathMax];
volatile std::sig_atomic_t gAside[kSetSlots] = {};
char gFinalPath[kSetSlots][kPathMax];
int gNewSlot[kSetSlots];
volatile std::sig_atomic_t gPlacing[kSetSlots] = {};
volatile std::sig_atomic_t gSwitched = 0;

// Compares device and inode, so two spellings of one file are equal; false when either path cannot
// be read.
bool sameFileRaw(const char* a, const char* b) {
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Before the switch is complete: the new files go, the old ones come back.
void rollBackRaw() {
  // The new files must go first. A final path may also be an old file's path, and removing it
  // after the old file came back would delete the old one.
  for (int k = 0; k < kSetSlots; ++k) {
    if (!gPlacing[k]) continue;
    // Still under its temporary name: the rename never happened.
    if (::access(gTempPath[gNewSlot[k]], F_OK) != 0) ::unlink(gFinalPath[k]);
    gPlacing[k] = 0;
  }
  for (int k = 0; k < kSetSlots; ++k) {
    if (!gAside[k]) continue;
    ::rename(gAsidePath[k], gOldPath[k]);
    ::unlink(gAsidePath[k]);  // left when both names were one file
    gAside[k] = 0;
  }
}

// After the switch: the old files' other spellings and the links aside go.
void finishSwitchRaw() {
  for (int k = 0; k < kSetSlots; ++k) {
    if (!gAside[k]) continue;
    bool isNew = false;
    for (int j = 0; j < kSetSlots; ++j) {
      // An old path that now leads to a new file, by the same or another spelling, must stay; only
      // the others are removed.
      if (gPlacing[j] && sameFileRaw(gOldPath[k], gFinalPath[j])) isNew = true;
    }
    if (!isNew) ::unlink(gOldPath[k]);
    ::unlink(gAsidePath[k]);
    gAside[k] = 0;
  }
  // By now no aside flag is left, and gSwitched falls last: if it fell while gPlacing was still
  // set, a signal would roll back and delete the new files.
  for (int j = 0; j < kSetSlots; ++j)
    gPlacing[j] = 0;
  gSwitched = 0;
}

extern "C" void onTerminatingSignal(int sig) {
  if (gSwitched) {
    finishSwitchRaw();
  } else {
    rollBackRaw();
  }
  // After a completed switch the temporary names of the set no longer exist, and unlink merely
  // fails on them.
  for (int i = 0; i < kTempSlots; ++i) {
    if (gTempUsed[i]) ::unlink(gTempPath[i]);
  }
  // The signal is blocked while its handler runs, so the raised one waits until the return and
  // then ends the process by its default action. The parent thus sees a death by signal.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void copyPath(char (&to)[kPathMax], const std::string& from) {
  // The terminating zero needs a place too, so 4095 bytes is the longest path that fits.
  if (from.size() >= kPathMax) throw ToolError("the path " + from + " is too long");
  std::memcpy(to, from.c_str(), from.size() + 1);
}

}  // namespace

std::string systemError(std::string_view what, const std::string& path, int err) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(err);
}

// Control characters, line feed and escape among them, and the marks that change the direction of
// text.
bool isUnsafeOnTerminal(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Undecodable bytes and unsafe characters become visible text: a byte FF turns into "\xFF", an
// escape character into "U+001B". Other characters are copied unchanged.
std::string terminalSafe(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  char buf[16];
  for (size_t i = 0; i < utf8.size();) {
    Utf8Char c = decodeUtf8(utf8, i);
    if (c.size == 0) {
      // The cast matters where char is signed: FF would otherwise be widened to a negative int and
      // print as FFFFFFFF.
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(utf8[i]));
      out += buf;
      ++i;
      continue;
    }
    if (isUnsafeOnTerminal(c.codePoint)) {
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c.codePoint));
      out += buf;
    } else {
      out.append(utf8.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

// --- temporary files --------------------------------------------------------

TempFile::TempFile(const std::filesystem::path& directory, const std::string& finalName) {
  // The file lies in the final directory because rename cannot move a file to another file system.
  std::string pattern = (directory / ("." + finalName + "-XXXXXX")).string();
  for (int i = 0; i < kTempSlots; ++i) {
    if (!gTempUsed[i] && pattern.size() < kPathMax) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) throw ToolError("too many files at once for " + finalName);
  // mkstemp writes the chosen name over the X's in `pattern`, which is the real path from here on.
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) throw ToolError(systemError("cannot create a file in", directory.string(), errno));
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  path_ = pattern;
  shownName_ = (directory / finalName).string();
  std::memcpy(gTempPath[slot_], path_.c_str(), path_.size() + 1);
  gTempUsed[slot_] = 1;
  // The mask can be read only by setting it, so it is put back at once. mkstemp creates the file
  // with mode 0600; a mask of 022 makes it 0666 & ~022 = 0644, as for an ordinary new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

// A file that was not committed is removed. After forget the path is empty, so a file already in
// place is not touched.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  forget();
}

void TempFile::forget() {
  if (slot_ >= 0) gTempUsed[slot_] = 0;
  slot_ = -1;
  path_.clear();
}

void TempFile::flush() {
  const char* p = buffer_.data();
  size_t n = buffer_.size();
  // write may take only part of the bytes or be interrupted before any, so the loop goes on from
  // where it stopped.
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw ToolError(systemError("cannot write", shownName_, errno));
    p += w;
    n -= static_cast<size_t>(w);
  }
  buffer_.clear();
}

void TempFile::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= kWriteChunk) flush();
}

void TempFile::finish() {
  flush();
  // EINVAL means that the file does not support syncing, which is no failure of the output.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    throw ToolError(systemError("cannot write", shownName_, errno));
  }
  int f = fd_;
  // Cleared before the close, so that the destructor does not close the descriptor again when
  // close reports an error.
  fd_ = -1;
  if (::close(f) != 0) throw ToolError(systemError("cannot write", shownName_, errno));
}

void TempFile::commit(const std::filesystem::path& finalPath) {
  if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
    throw ToolError(systemError("cannot create", finalPath.string(), errno));
  }
  // Only after the rename succeeded; on a throw the destructor still knows the temporary file and
  // removes it.
  forget();
}

// --- a set replaced at once -------------------------------------------------

void replaceFileSet(const std::vector<TempFile*>& news,
                    const std::vector<std::filesystem::path>& finalPaths,
                    const std::vector<std::filesystem::path>& olds) {
  // Each index k below is also a slot in the global arrays. `finalPaths` must have an entry for
  // every file in `news`.
  if (news.size() > kSetSlots || olds.size() > kSetSlots) {
    throw ToolError("too many files to replace at once");
  }
  int step = 0;
  auto stepDone = [&] {
    if (replaceStepHook) replaceStepHook(++step);
  };
  try {
    for (size_t k = 0; k < olds.size(); ++k) {
      copyPath(gOldPath[k], olds[k].string());
      // A taken name moves on to the next number, from "-0" up to "-100"; any other error ends the
      // attempt at once.
      for (int attempt = 0;; ++attempt) {
        std::string aside =
            (olds[k].parent_path() / ("." + olds[k].filename().string() + "-old-" +
                                      std::to_string(::getpid()) + "-" + std::to_string(attempt)))
                .string();
        copyPath(gAsidePath[k], aside);
        // Set before the link is made, so that a signal right after it finds the link recorded.
        gAside[k] = 1;
        // A hard link leaves the old file under its own name too, until a new file is renamed over
        // it or the switch removes it.
        if (::link(olds[k].c_str(), aside.c_str()) == 0) break;
        int err = errno;
        gAside[k] = 0;
        if (err != EEXIST || attempt == 100) {
          throw ToolError(systemError("cannot set aside", olds[k].string(), err));
        }
      }
      stepDone();
    }
    for (size_t k = 0; k < news.size(); ++k) {
      copyPath(gFinalPath[k], finalPaths[k].string());
      gNewSlot[k] = news[k]->slot();
      // Set before the rename; a rollback tells from the temporary name whether the rename took
      // place.
      gPlacing[k] = 1;
      if (::rename(news[k]->path().c_str(), finalPaths[k].c_str()) != 0) {
        throw ToolError(systemError("cannot create", finalPaths[k].string(), errno));
      }
      stepDone();
    }
  } catch (...) {
    rollBackRaw();
    throw;
  }
  // From here on the new set stands, and a signal completes the switch instead of undoing it.
  gSwitched = 1;
  finishSwitchRaw();
  for (TempFile* f : news)
    f->forget();
  if (!finalPaths.empty()) syncDirectory(finalPaths.front().parent_path());
}

void installSignalCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  // Each handler blocks all four signals, so a second one cannot interrupt the cleanup halfway.
  for (int sig : signals)
    sigaddset(&sa.sa_mask, sig);
  for (int sig : signals)
    ::sigaction(sig, &sa, nullptr);
}

// Best effort: errors are ignored. A bare file name has an empty parent path, which stands for the
// current directory.
void syncDirectory(const std::filesystem::path& directory) {
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// --- progress ---------------------------------------------------------------

Progress::Progress(std::ostream& err, std::string_view tool, std::string_view what,
                   const ProgressSettings& settings)
    : err_(err), label_(std::string(what)), settings_(settings) {
  // The label is a format string: tool "t" and what "rows" give "t: %lld rows", and update fills
  // in the count.
  label_ = std::string(tool) + ": %lld " + label_;
  start_ = now();
}

Progress::~Progress() {
  erase();
}

double Progress::now() const {
  if (settings_.seconds) return settings_.seconds();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Nothing appears in the first second, so short runs stay quiet; then at least 0.1 seconds lie
// between two lines. With a start at 0, calls at 0.5, 1.0, 1.05 and 1.2 show the second and the
// fourth.
void Progress::update(long long done) {
  if (!settings_.terminal) return;
  double t = now();
  if (t - start_ < 1.0) return;
  if (lastShown_ >= 0 && t - lastShown_ < 0.1) return;
  lastShown_ = t;
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, label_.c_str(), done);
  if (n < 0) return;
  // snprintf returns the length it needed, which can exceed the buffer; then the 127 characters
  // that fit are used.
  std::string line(buf,
                   static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
  err_ << '\r' << line;
  // Spaces cover what a longer earlier line left behind; shownWidth_ keeps the widest line so far.
  if (line.size() < shownWidth_) err_ << std::string(shownWidth_ - line.size(), ' ');
  shownWidth_ = std::max(shownWidth_, line.size());
  err_.flush();
}

void Progress::erase() {
  if (shownWidth_ == 0) return;
  err_ << '\r' << std::string(shownWidth_, ' ') << '\r';
  err_.flush();
  // Makes a second call, such as the destructor's after an explicit erase, print nothing.
  shownWidth_ = 0;
}

}  // namespace tabulon::tools
