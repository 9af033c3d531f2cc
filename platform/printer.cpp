#include "platform/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/failure.h"
#include "platform/host.h"

extern char** environ;

namespace tabulon {

namespace {

// How long the end of a job waits for its command, and how long a command
// that stopped reading is given to report why.
constexpr long kEndWaitMs = 5000;
constexpr long kExitReportMs = 200;

struct PrinterState {
  int fd = -1;
  pid_t command = -1;  // the command reading the printer stream, or -1
  // Commands whose input has ended and that have not been waited for yet.
  std::vector<pid_t> finishing;
};

PrinterState& printer() {
  static PrinterState s;
  return s;
}

long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&ts, nullptr);
}

// Waits for `pid` up to `ms` milliseconds, the screen and the keys looked
// after meanwhile when `ticking`. The exit status, or -1 while it still runs.
int waitForCommand(pid_t pid, long ms, bool ticking) {
  const long until = nowMs() + ms;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;  // not ours to wait for any more
    if (nowMs() >= until) return -1;
    if (ticking) waitTickOrWritable(-1);
    sleepMs(1);  // the scripted host's ticks take no time
  }
}

void reapFinished() {
  std::vector<pid_t>& f = printer().finishing;
  f.erase(std::remove_if(f.begin(), f.end(),
                         [](pid_t pid) {
                           int status = 0;
                           pid_t r = waitpid(pid, &status, WNOHANG);
                           return r != 0;
                         }),
          f.end());
}

bool couldNotStart(int status) {
  return status >= 0 && WIFEXITED(status) &&
         (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
}

// Starts the command with the printer stream on its standard input. Its own
// output is dropped: it would write over the screen. Signals that this
// program ignores are the default again for it.
int startCommand(const std::string& command) {
  PrinterState& s = printer();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kErrDeviceUnavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (err != 0) {
    close(fds[1]);
    return kErrDeviceUnavailable;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  s.fd = fds[1];
  s.command = pid;
  return 0;
}

int openPrinter() {
  PrinterState& s = printer();
  reapFinished();
  const std::string name = printerName();
  if (name[0] == '|') return startCommand(name.substr(1));
  // A file named as the printer collects the bytes of every run.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (name.compare(0, 5, "/dev/") != 0) flags |= O_CREAT;
  s.fd = ::open(name.c_str(), flags, 0666);
  if (s.fd >= 0) return 0;
  const int err = errno;
  struct stat st;
  // A named pipe that nobody reads yet does not answer.
  if (err == ENXIO && ::stat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return kErrDeviceTimeout;
  }
  return err == EBUSY || err == EAGAIN || err == EINTR ? kErrDeviceTimeout : kErrDeviceUnavailable;
}

// Closes the printer; a command's input ends and the command is waited for
// up to `waitMs`. Its exit status, -1 while it still runs, 0 for no command.
int closePrinter(long waitMs, bool ticking) {
  PrinterState& s = printer();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  int status = 0;
  if (s.command > 0) {
    status = waitForCommand(s.command, waitMs, ticking);
    if (status < 0) s.finishing.push_back(s.command);
    s.command = -1;
  }
  reapFinished();
  return status;
}

}  // namespace

std::string printerName() {
  const char* p = std::getenv("TABULON_PRINTER");
  return p != nullptr && *p != '\0' ? p : "/dev/lp0";
}

int printerFailureCode(int err) {
  switch (err) {
    case EAGAIN:
    case EBUSY:
    case ETIMEDOUT:
    case EINTR:
      return kErrDeviceTimeout;
    // A printer file that can take no more (a full disk, a quota, a size
    // limit) runs out of paper, as it were.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrOutOfPaper;
    default:
      return kErrDeviceFault;
  }
}

PrinterSend printerSend(std::string_view bytes) {
  PrinterState& s = printer();
  PrinterSend result;
  if (s.fd < 0) {
    result.code = openPrinter();
    if (result.code != 0) return result;
  }
  while (result.taken < bytes.size()) {
    ssize_t w = ::write(s.fd, bytes.data() + result.taken, bytes.size() - result.taken);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      result.code = printerFailureCode(errno);
      break;
    }
    result.taken += static_cast<size_t>(w);
  }
  if (result.code == kErrDeviceFault || result.code == kErrOutOfPaper) {
    // The command that went away may say that it never ran.
    if (couldNotStart(closePrinter(kExitReportMs, false))) result.code = kErrDeviceUnavailable;
  }
  return result;
}

bool printerWait(bool mayWakeEarly) {
  return waitTickOrWritable(mayWakeEarly ? printer().fd : -1);
}

int printerEnd() {
  return couldNotStart(closePrinter(kEndWaitMs, true)) ? kErrDeviceUnavailable : 0;
}

void printerClose() {
  closePrinter(0, false);
}

}  // namespace tabulon
