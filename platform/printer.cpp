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
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.h"
#include "platform/host.h"

extern char** environ;

namespace tabulon {

namespace {

// How long the end of a job waits for its command, how long a command that
// stopped reading is given to report why, and how long commands left at the
// program's end, then those asked to end, are given.
constexpr long kEndWaitMs = 5000;
constexpr long kExitReportMs = 200;
constexpr long kLeftOverWaitMs = 1000;
// How much of a command's standard error is kept, and how many of its last
// lines a message shows.
constexpr size_t kErrorKept = 4096;
constexpr int kErrorLines = 3;

// A command started for the printer: its process (the leader of its own
// session), the read end of its standard error, and the end of what it wrote
// there.
struct Command {
  pid_t pid = -1;
  int errorFd = -1;
  std::string errorText;
};

struct PrinterState {
  int fd = -1;
  Command command;  // the command reading the printer stream, or pid -1
  // Commands whose input has ended and that have not been waited for yet.
  std::vector<Command> finishing;
  // The sessions of every command started: what a command left running in
  // its session is ended at the program's end.
  std::vector<pid_t> sessions;
  // What the last command that was closed wrote to its standard error.
  std::string lastErrors;
};

// The sessions of the commands started, as the terminating signals' handler
// reads them: plain numbers in a ring, the newest kept.
constexpr int kSignalSessions = 64;
constinit volatile sig_atomic_t signalSessions[kSignalSessions] = {};
constinit volatile sig_atomic_t nextSignalSession = 0;

void recordSession(pid_t session) {
  signalSessions[nextSignalSession] = session;
  nextSignalSession = (nextSignalSession + 1) % kSignalSessions;
}

void forgetSessions() {
  for (int i = 0; i < kSignalSessions; ++i)
    signalSessions[i] = 0;
}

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

// Takes what the command wrote to its standard error, keeping the end; at
// its end the pipe is closed.
void drainErrors(Command& c) {
  char buf[4096];
  while (c.errorFd >= 0) {
    const ssize_t n = ::read(c.errorFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // nothing more now
    if (n == 0) {
      ::close(c.errorFd);
      c.errorFd = -1;
      return;
    }
    c.errorText.append(buf, static_cast<size_t>(n));
    if (c.errorText.size() > 2 * kErrorKept)
      c.errorText = std::string(c.errorText.end() - kErrorKept, c.errorText.end());
  }
}

void forget(Command& c) {
  if (c.errorFd >= 0) ::close(c.errorFd);
  c = Command{};
}

// Waits for the command up to `ms` milliseconds, the screen and the keys
// looked after meanwhile when `ticking`. The exit status, or -1 while it
// still runs.
int waitForCommand(Command& c, long ms, bool ticking) {
  const long until = nowMs() + ms;
  for (;;) {
    drainErrors(c);
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      drainErrors(c);  // what it wrote before it ended
      return status;
    }
    if (r < 0 && errno != EINTR) return 0;  // not ours to wait for any more
    if (nowMs() >= until) return -1;
    if (ticking) waitTickOrWritable(-1);
    sleepMs(1);  // the scripted host's ticks take no time
  }
}

void reapFinished() {
  std::vector<Command>& f = printer().finishing;
  f.erase(std::remove_if(f.begin(), f.end(),
                         [](Command& c) {
                           drainErrors(c);
                           int status = 0;
                           if (waitpid(c.pid, &status, WNOHANG) == 0) return false;
                           forget(c);
                           return true;
                         }),
          f.end());
}

// Asks a command and whatever it started in its session to end; one that
// does not within a moment is killed.
void endCommand(Command& c) {
  ::kill(-c.pid, SIGTERM);
  if (waitForCommand(c, kLeftOverWaitMs, false) < 0) {
    ::kill(-c.pid, SIGKILL);
    waitForCommand(c, kLeftOverWaitMs, false);
  }
  forget(c);
}

bool couldNotStart(int status) {
  return status >= 0 && WIFEXITED(status) &&
         (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
}

// Starts the command with the printer stream on its standard input, in a
// session of its own: it has no terminal to draw over the screen, and what it
// starts can be ended with it. Its output is dropped; its errors are kept.
// Signals that this program ignores are the default again for it.
int startCommand(const std::string& command) {
  PrinterState& s = printer();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return kErrDeviceUnavailable;
  int errs[2];
  if (pipe2(errs, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return kErrDeviceUnavailable;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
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
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  int err = posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  close(errs[1]);
  if (err != 0) {
    close(fds[1]);
    close(errs[0]);
    return kErrDeviceUnavailable;
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  fcntl(errs[0], F_SETFL, fcntl(errs[0], F_GETFL) | O_NONBLOCK);
  s.fd = fds[1];
  s.command = Command{pid, errs[0], {}};
  if (std::find(s.sessions.begin(), s.sessions.end(), pid) == s.sessions.end()) {
    s.sessions.push_back(pid);
    recordSession(pid);
  }
  return 0;
}

int openPrinter() {
  PrinterState& s = printer();
  reapFinished();
  s.lastErrors.clear();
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
// up to `waitMs` (one still running then is left finishing, or ended when
// not `leaveRunning`). Its exit status, -1 while it still runs, 0 for no
// command; `errors` gets the end of its standard error.
int closePrinter(long waitMs, bool ticking, bool leaveRunning = true,
                 std::string* errors = nullptr) {
  PrinterState& s = printer();
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  int status = 0;
  if (s.command.pid > 0) {
    status = waitForCommand(s.command, waitMs, ticking);
    s.lastErrors = s.command.errorText;
    if (errors != nullptr) *errors = s.command.errorText;
    if (status >= 0) {
      forget(s.command);
    } else if (leaveRunning) {
      s.finishing.push_back(std::move(s.command));
      s.command = Command{};
    } else {
      endCommand(s.command);
    }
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
  if (s.command.pid > 0) drainErrors(s.command);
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

PrinterEnd printerEnd(bool leaveRunning) {
  PrinterEnd end;
  const bool command = printer().command.pid > 0;
  std::string errors;
  const int status = closePrinter(kEndWaitMs, true, leaveRunning, &errors);
  if (!command) return end;
  end.errorTail = lastLines(errors, kErrorLines);
  if (couldNotStart(status)) {
    end.code = kErrDeviceUnavailable;
  } else if (status < 0) {
    end.running = true;
    end.status =
        "still running " + std::to_string(kEndWaitMs / 1000) + " seconds after its input ended";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    end.failed = true;
    end.status = commandStatusText(status);
  }
  return end;
}

std::string printerLastErrors() {
  return lastLines(printer().lastErrors, kErrorLines);
}

void printerClose() {
  closePrinter(0, false);
}

void printerCancel() {
  PrinterState& s = printer();
  if (s.command.pid > 0) ::kill(-s.command.pid, SIGTERM);
  closePrinter(0, false, false);
}

void printerEndAll() {
  PrinterState& s = printer();
  closePrinter(0, false);
  const long until = nowMs() + kLeftOverWaitMs;
  while (!s.finishing.empty() && nowMs() < until) {
    reapFinished();
    sleepMs(5);
  }
  for (Command& c : s.finishing)
    endCommand(c);
  s.finishing.clear();
  for (pid_t session : s.sessions)
    ::kill(-session, SIGTERM);
  s.sessions.clear();
  forgetSessions();
}

void printerEndAllOnSignal() {
  for (int i = 0; i < kSignalSessions; ++i) {
    if (signalSessions[i] > 0) ::kill(-static_cast<pid_t>(signalSessions[i]), SIGTERM);
  }
}

std::string commandStatusText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    const int sig = WTERMSIG(waitStatus);
    std::string text = "killed by signal " + std::to_string(sig);
    if (const char* name = ::sigabbrev_np(sig); name != nullptr)
      text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "wait status " + std::to_string(waitStatus);
}

std::string lastLines(std::string_view text, int lines) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  size_t from = text.size();
  for (int n = 0; n < lines; ++n) {
    const size_t nl = from == 0 ? std::string_view::npos : text.rfind('\n', from - 1);
    if (nl == std::string_view::npos) {
      from = 0;
      break;
    }
    from = nl;  // the line end before the line
  }
  if (from < text.size() && text[from] == '\n') ++from;
  std::string out(text.substr(from));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 && c != '\n') c = ' ';
    if (c == '\x7f') c = ' ';
  }
  return out;
}

}  // namespace tabulon
