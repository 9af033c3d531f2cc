// The host on a real terminal: keys from the terminal in raw mode, the
// console shown through the presenter, and real clock ticks.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <exception>
#include <string>

#include "platform/code_page.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/key_decoder.h"
#include "platform/keys.h"
#include "platform/printer.h"
#include "platform/replace_file.h"
#include "platform/terminal.h"
#include "platform/write_all.h"

namespace tabulon {

namespace {

constexpr int kIn = STDIN_FILENO;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kFrameNs = 16 * kNsPerMs;  // about 60 frames a second
constexpr uint64_t kTickNs = 54945055;        // 1/18.2 s
constexpr uint64_t kReadEveryNs = kNsPerMs;   // pollKey reads the terminal at most this often

// What the signal handlers use. They read and write only these, so each is
// lock-free: flags and numbers of type sig_atomic_t, and the modes to put
// back, which are taken before any handler is installed and not changed
// while one is.
struct SignalShared {
  volatile sig_atomic_t running = 0;    // between hostStart and hostStop
  volatile sig_atomic_t rawActive = 0;  // the terminal is in raw mode now
  volatile sig_atomic_t resized = 0;
  volatile sig_atomic_t continued = 0;
  // Where the shell's prompt goes on the way out (rowBelowText); 0 while
  // no screen is shown.
  volatile sig_atomic_t exitRow = 0;
  volatile sig_atomic_t outFd = STDOUT_FILENO;
  volatile sig_atomic_t wakeRead = -1;  // the self-pipe that wakes poll()
  volatile sig_atomic_t wakeWrite = -1;
  struct termios savedModes = {};
};
SignalShared sig;

// The rest of the host: the normal context only.
struct HostState {
  KeyDecoder decoder;
  std::deque<std::string> keys;
  FrameState shown;
  TerminalCharset charset;
  bool tooSmall = false;
  uint64_t nextFrameNs = 0;
  uint64_t lastReadNs = 0;
};
HostState host;

uint64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// --- Async-signal-safe: used by the handlers as well.

size_t appendText(char* buf, size_t at, const char* text) {
  while (*text)
    buf[at++] = *text++;
  return at;
}

size_t appendInt(char* buf, size_t at, int n) {
  return at + formatDecimal(n, buf + at);
}

// Leaves raw mode: ends a frame that may have been cut off, bracketed paste
// off, default colours and scroll region, cursor shown; row 25 erased and the
// shell's prompt at the start of the row below the program's last text.
void leaveRawMode(int when) {
  if (!sig.rawActive) return;
  char buf[96];
  size_t n = appendText(buf, 0, "\x1b[?2026l\x1b[?2004l\x1b[r\x1b[0m\x1b[?25h");
  int row = sig.exitRow;
  if (row > 0) {
    n = appendText(buf, n, "\x1b[25H\x1b[2K\x1b[");
    n = appendInt(buf, n, row);
    n = appendText(buf, n, "H");
  } else {
    n = appendText(buf, n, "\r\n");
  }
  writeAll(sig.outFd, buf, n);
  tcsetattr(kIn, when, &sig.savedModes);
  sig.rawActive = 0;
}

void wake() {
  if (sig.wakeWrite >= 0) {
    ssize_t ignored = write(sig.wakeWrite, "", 1);
    (void)ignored;
  }
}

void onResize(int) {
  int saved = errno;
  sig.resized = 1;
  wake();
  errno = saved;
}

void onContinue(int) {
  int saved = errno;
  sig.continued = 1;
  wake();
  errno = saved;
}

void onTerminate(int signo) {
  removeTemporaryFiles();
  printerEndAllOnSignal();
  leaveRawMode(TCSANOW);
  _exit(128 + signo);
}

void installStopHandler();

// A stop from outside (kill -TSTP): give the terminal back, stop, and take
// it again on continuing.
void onStop(int) {
  int saved = errno;
  leaveRawMode(TCSANOW);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  installStopHandler();
  sig.continued = 1;
  wake();
  errno = saved;
}

// --- Normal context.

void setHandler(int signo, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signo, &sa, nullptr);
}

void installStopHandler() {
  setHandler(SIGTSTP, onStop);
}

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void enterRawMode() {
  struct termios raw = sig.savedModes;
  // No echo, no line editing, no signals from keys (Ctrl-C arrives as code
  // 3, Ctrl-Z as 26), no flow control, CR not turned into LF. Output
  // processing stays: frames hold no line ends.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;  // reads never block: poll() does the waiting
  raw.c_cc[VTIME] = 0;
  tcsetattr(kIn, TCSADRAIN, &raw);
  sig.rawActive = 1;
  // Pasted text comes bracketed, so that it cannot answer a question.
  writeAll(sig.outFd, "\x1b[?2004h", 8);
}

void showSizeNotice(const struct winsize& ws) {
  std::string text =
      "\x1b[?2026h\x1b[0m\x1b[H\x1b[2J" + sizeNotice(ws.ws_col, ws.ws_row) + "\x1b[?2026l";
  writeAll(sig.outFd, text.data(), text.size());
  sig.exitRow = 0;
}

// After a resize or a resume the terminal's screen is unknown: repaint all,
// or, in a window too small for the screen, show the notice instead.
void checkWindow() {
  host.shown.valid = false;
  struct winsize ws = {};
  if (ioctl(sig.outFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    host.tooSmall = false;  // size unknown: assume the screen fits
    return;
  }
  host.tooSmall = ws.ws_col < kScreenCols || ws.ws_row < kScreenRows;
  if (host.tooSmall) showSizeNotice(ws);
}

void askForScreenSize() {
  struct winsize ws = {};
  if (ioctl(sig.outFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return;
  if (ws.ws_col >= kScreenCols && ws.ws_row >= kScreenRows) return;
  // Terminals that allow it grow the window; a larger side is kept.
  std::string ask = "\x1b[8;" + std::to_string(std::max<int>(ws.ws_row, kScreenRows)) + ";" +
                    std::to_string(std::max<int>(ws.ws_col, kScreenCols)) + "t";
  writeAll(sig.outFd, ask.data(), ask.size());
}

void resumeAfterStop() {
  enterRawMode();
  checkWindow();
}

// Ctrl-Z: the program stops the way terminal programs do and repaints when
// it goes on.
void suspend() {
  leaveRawMode(TCSADRAIN);
  struct sigaction dfl = {};
  struct sigaction previous = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &previous);
  kill(0, SIGTSTP);  // the whole job; returns once continued
  sigaction(SIGTSTP, &previous, nullptr);
  sig.continued = 0;
  resumeAfterStop();
}

void serviceSignals(bool drainWakePipe) {
  if (drainWakePipe) {
    char buf[64];
    while (read(sig.wakeRead, buf, sizeof buf) > 0) {
    }
  }
  if (sig.continued) {
    sig.continued = 0;
    resumeAfterStop();
  }
  if (sig.resized) {
    sig.resized = 0;
    checkWindow();
  }
}

void hangUp() {
  removeTemporaryFiles();
  printerEndAllOnSignal();
  leaveRawMode(TCSANOW);
  _exit(128 + SIGHUP);
}

void takeDecodedKeys() {
  while (host.decoder.hasKey()) {
    std::string key = host.decoder.takeKey();
    if (key == std::string(1, kKeySuspend)) {
      suspend();  // no question takes code 26
      continue;
    }
    // Keys typed blind while the notice covers the screen are dropped; the
    // break key still ends the program.
    if (host.tooSmall && key != std::string(1, kKeyBreak)) continue;
    host.keys.push_back(std::move(key));
  }
}

void readInput(uint64_t now) {
  uint64_t ms = now / kNsPerMs;
  unsigned char buf[512];
  for (;;) {
    // Asking first means a read never blocks, even when a stop signal has
    // just put the terminal back in line mode.
    struct pollfd in = {kIn, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0 || !(in.revents & POLLIN)) break;
    ssize_t n = read(kIn, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) hangUp();
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      host.decoder.feed(buf[i], ms);
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  host.decoder.tick(ms);
  host.lastReadNs = now;
  takeDecodedKeys();
}

void presentNow(uint64_t now) {
  serviceSignals(false);
  host.nextFrameNs = now + kFrameNs;
  if (host.tooSmall) {
    // Beeps still sound while the notice covers the screen.
    std::string bells(console().beeps - host.shown.beeps, '\a');
    host.shown.beeps = console().beeps;
    writeAll(sig.outFd, bells.data(), bells.size());
    return;
  }
  std::string frame = buildFrame(console(), host.shown, host.charset);
  if (frame.empty()) return;
  writeAll(sig.outFd, frame.data(), frame.size());
  sig.exitRow = rowBelowText(host.shown);
}

std::string takeQueuedKey() {
  if (host.keys.empty()) return {};
  std::string key = std::move(host.keys.front());
  host.keys.pop_front();
  return key;
}

// Blocks until input, a signal, or `untilNs` (0: no limit), whichever is
// first; the decoder's Escape deadline also ends the wait, and so does
// `writableFd` (unless -1) once it can take bytes. True in that last case.
bool waitForInput(uint64_t now, uint64_t untilNs, int writableFd = -1) {
  uint64_t limit = untilNs;
  if (uint64_t deadline = host.decoder.deadlineMs()) {
    uint64_t d = deadline * kNsPerMs;
    if (limit == 0 || d < limit) limit = d;
  }
  int timeoutMs = -1;
  if (limit != 0) {
    timeoutMs = limit <= now ? 0 : static_cast<int>((limit - now + kNsPerMs - 1) / kNsPerMs);
  }
  struct pollfd fds[3] = {{kIn, POLLIN, 0}, {sig.wakeRead, POLLIN, 0}, {writableFd, POLLOUT, 0}};
  int r = poll(fds, writableFd >= 0 ? 3 : 2, timeoutMs);
  if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) hangUp();
  return r > 0 && writableFd >= 0 && fds[2].revents != 0;
}

std::terminate_handler previousTerminate = nullptr;

// An exception nobody caught: the terminal first, then the usual report.
void restoreAndAbort() {
  removeTemporaryFiles();
  restoreTerminalOnExit();
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

bool stdinIsTerminal() {
  return isatty(kIn) == 1;
}

void restoreTerminalOnExit() {
  if (!sig.running) return;
  sig.running = 0;
  leaveRawMode(TCSADRAIN);
  setHandler(SIGWINCH, SIG_DFL);
  setHandler(SIGCONT, SIG_DFL);
  setHandler(SIGTSTP, SIG_DFL);
  for (int signo : kTerminatingSignals)
    setHandler(signo, SIG_DFL);
}

void hostStart() {
  if (sig.running) return;
  sig.outFd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : kIn;
  if (tcgetattr(kIn, &sig.savedModes) != 0) return;
  int wakePipe[2];
  if (sig.wakeRead < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    sig.wakeRead = wakePipe[0];
    sig.wakeWrite = wakePipe[1];
  }
  host.charset = TerminalCharset(localeCodeset(), activeCodePage());
  host.decoder.setCharset(host.charset);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(restoreTerminalOnExit);
    previousTerminate = std::set_terminate(restoreAndAbort);
  }
  for (int signo : kTerminatingSignals)
    setHandler(signo, onTerminate);
  setHandler(SIGWINCH, onResize);
  setHandler(SIGCONT, onContinue);
  installStopHandler();
  // A printer whose reader went away is a printer fault, not the end.
  setHandler(SIGPIPE, SIG_IGN);
  sig.running = 1;
  enterRawMode();
  host.shown = FrameState{};
  host.shown.beeps = console().beeps;
  askForScreenSize();
  checkWindow();
  host.nextFrameNs = 0;
}

void hostStop() {
  if (!sig.running) return;
  present(true);
  restoreTerminalOnExit();
}

void present(bool force) {
  if (!sig.running) return;
  uint64_t now = nowNs();
  if (!force && now < host.nextFrameNs) return;
  presentNow(now);
}

std::string pollKey() {
  if (!sig.running) return {};
  uint64_t now = nowNs();
  if (host.keys.empty() && now - host.lastReadNs >= kReadEveryNs) {
    serviceSignals(false);
    readInput(now);
  }
  if (now >= host.nextFrameNs) presentNow(now);
  return takeQueuedKey();
}

std::string waitKey() {
  present(true);
  for (;;) {
    serviceSignals(true);
    uint64_t now = nowNs();
    readInput(now);
    if (!host.keys.empty()) return takeQueuedKey();
    presentNow(now);  // only what a resize or a resume changed
    waitForInput(now, 0);
  }
}

bool takePendingBreak() {
  if (!sig.running) return false;
  serviceSignals(false);
  readInput(nowNs());
  auto it = std::find(host.keys.begin(), host.keys.end(), std::string(1, kKeyBreak));
  if (it == host.keys.end()) return false;
  host.keys.erase(it);
  return true;
}

void waitTick() {
  waitTickOrWritable(-1);
}

bool waitTickOrWritable(int fd) {
  uint64_t end = nowNs() + kTickNs;
  for (;;) {
    serviceSignals(true);
    uint64_t now = nowNs();
    readInput(now);
    if (now >= host.nextFrameNs) presentNow(now);
    if (now >= end) return true;
    if (waitForInput(now, std::min(end, host.nextFrameNs), fd)) return false;
  }
}

}  // namespace tabulon
