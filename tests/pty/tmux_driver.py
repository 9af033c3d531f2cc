"""Runs a program in a private tmux server and reads its screen back.

The pseudo-terminal tests use this module to drive the real binary as a
terminal user would. Each Session is a fresh tmux server of its own (its own
socket, no user configuration) holding one pane of the size asked for, so
tests never share state and a user's own tmux is never touched.

    import tmux_driver as td

    def test_menu(binary, workdir):
        with td.Session([binary], cwd=workdir) as s:   # 80x25 by default
            s.wait_for("Enter your selection:")
            s.type("2")                 # literal text
            s.send("Enter")             # tmux key names: Enter Escape Space
                                        # BSpace Left Up End IC DC F1 C-c C-z
            s.wait_row(3, "Enter name of data file")
            rows = s.screen()           # 25 rows, trailing blanks dropped
            td.check(s.cursor()[:2] == (3, 48), "cursor at %s" % (s.cursor(),))

    if __name__ == "__main__":
        sys.exit(td.run_tests([test_menu]))

Session(command, width=80, height=25, env=None, cwd=None)
    command is an argument list, or a string that the pane's shell runs.
    env adds to (or, with a value of None, removes from) the caller's
    environment; LANG and LC_ALL are C.UTF-8 unless env says otherwise.
    Every Session has a socket of its own, never one used before, so a
    server still shutting down never meets the next.
  send(*keys)          tmux key names, one key each
  type(text)           text typed literally
  paste(text)          pasted as a terminal pastes: through a tmux buffer,
                       bracketed when the program asked for it
  screen()             the rows as a list of strings
  raw_screen()         the rows as bytes, as the pane holds them
  text()               the rows joined by newlines
  find(text)           the first row (1-based) that holds text, or 0
  dump()               the rows numbered, for failure messages
  cursor()             (row, column, visible), 1-based
  reverse_cells(row=None)
                       [(row, column)] of cells shown in reverse video (on
                       that row only, with row)
  wait_for(text)       until some row holds text; returns that row
  wait_row(r, text, exact=False)
  wait_until(what, probe)
                       until probe() is true; every wait fails with Failed
                       (and the screen) after timeout= seconds, TIMEOUT by
                       default (a test file may set td.TIMEOUT)
  resize(width, height)
  bells()              bells the pane has rung so far
  pane_pid()           the pid of the pane's command (the program itself
                       when the command execs it)
  pid_of(program)      the pid of a program the pane's shell started
  tmux(*args)          any other tmux command; the pane is target "main"
  kill()               ends the server and everything in it (also on
                       leaving a with block, and after each test of
                       run_tests)

running(pid) is true while the process lives and is not a zombie.

run_tests(tests) runs each test(binary, workdir) in a fresh temporary
directory: argv is PATH_TO_BINARY [TEST_NAME ...]. It returns the exit
status: 0 when all pass, 1 on a failure (or no binary, or a name that is
no test), SKIP (77, ctest's SKIP_RETURN_CODE) when tmux is missing.
"""

import itertools
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 10.0


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(what, probe, timeout=None, interval=0.05):
    """Polls probe() every interval seconds until it returns a true value,
    and returns that value; fails after timeout seconds (TIMEOUT)."""
    end = time.monotonic() + (TIMEOUT if timeout is None else timeout)
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(interval)


def available():
    return shutil.which("tmux") is not None


def running(pid):
    """The process lives and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] != "Z"
    except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
        return False


def reverse_columns(line):
    """1-based columns shown in reverse video in a capture-pane -e line."""
    cols, col, rev, i = [], 1, False, 0
    while i < len(line):
        if line[i] == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
            j = i + 2
            while j < len(line) and not ("@" <= line[j] <= "~"):
                j += 1
            if j < len(line) and line[j] == "m":
                for p in (line[i + 2:j] or "0").split(";"):
                    if p in ("", "0", "27"):
                        rev = False
                    elif p == "7":
                        rev = True
            i = j + 1
            continue
        if rev:
            cols.append(col)
        col += 1
        i += 1
    return cols


_live = []  # sessions not yet killed, ended by run_tests after each test
_started = itertools.count(1)  # numbers the sockets of the -L fallback


class Session:
    """One pane in a tmux server of its own."""

    def __init__(self, command, width=80, height=25, env=None, cwd=None):
        self._home = tempfile.mkdtemp(prefix="tmux-driver-")
        # -L names a socket in tmux's own directory if the path is too long.
        path = os.path.join(self._home, "tmux.sock")
        self._socket = ["-S", path] if len(path) < 100 else [
            "-L", "tmux-driver-%d-%d" % (os.getpid(), next(_started))]
        self._bell_file = os.path.join(self._home, "bells")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.width, self.height = width, height
        if not isinstance(command, str):
            command = shlex.join(command)
        # The bell hook counts every bell the pane rings.
        hook = "run-shell 'echo bell >> %s'" % shlex.quote(self._bell_file)
        self._alive = True
        _live.append(self)
        try:
            self.tmux("new-session", "-d", "-s", "main", "-x", str(width), "-y", str(height),
                      "-c", cwd or os.getcwd(), command, ";",
                      "set-option", "-g", "bell-action", "any", ";",
                      "set-option", "-g", "monitor-bell", "on", ";",
                      "set-hook", "-g", "alert-bell", hook)
        except BaseException:
            self.kill()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        return False

    target = "main"  # the one session, window and pane

    def tmux(self, *args, check_rc=True, raw=False):
        """Runs one tmux command against this server; returns its output,
        as bytes when raw."""
        proc = subprocess.run(["tmux", "-u", *self._socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, timeout=30)
        if check_rc and proc.returncode != 0:
            raise Failed("tmux %s: %s" % (" ".join(args),
                                          proc.stderr.decode("utf-8", "replace").strip()))
        return proc.stdout if raw else proc.stdout.decode("utf-8", "replace")

    def kill(self):
        if self._alive:
            self._alive = False
            self.tmux("kill-server", check_rc=False)
            shutil.rmtree(self._home, ignore_errors=True)
        if self in _live:
            _live.remove(self)

    # --- keys

    def send(self, *keys):
        self.tmux("send-keys", "-t", "main", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "main", "-l", text)

    def paste(self, text):
        self.tmux("set-buffer", "-b", "paste", text)
        self.tmux("paste-buffer", "-p", "-b", "paste", "-t", "main")

    # --- the screen

    def screen(self):
        out = self.tmux("capture-pane", "-p", "-t", "main").split("\n")[: self.height]
        return [r.rstrip() for r in out] + [""] * (self.height - len(out))

    def raw_screen(self):
        out = self.tmux("capture-pane", "-p", "-t", "main", raw=True).split(b"\n")[: self.height]
        return [r.rstrip() for r in out] + [b""] * (self.height - len(out))

    def text(self):
        return "\n".join(self.screen())

    def find(self, text):
        for i, r in enumerate(self.screen(), 1):
            if text in r:
                return i
        return 0

    def dump(self):
        return "\n".join("%2d|%s" % (i, r) for i, r in enumerate(self.screen(), 1))

    def cursor(self):
        x, y, flag = self.tmux("display-message", "-p", "-t", "main",
                               "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def reverse_cells(self, row=None):
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "main")
        cells = []
        for r, line in enumerate(out.split("\n")[: self.height], start=1):
            if row is None or r == row:
                cells += [(r, c) for c in reverse_columns(line)]
        return cells

    # --- waiting

    def wait_until(self, what, probe, timeout=None):
        try:
            return wait_until(what, probe, timeout)
        except Failed as e:
            raise Failed("%s\n%s" % (e, self.dump())) from None

    def wait_for(self, text, timeout=None):
        return self.wait_until(repr(text), lambda: self.find(text), timeout)

    def wait_row(self, row, text, exact=False, timeout=None):
        def probe():
            got = self.screen()[row - 1]
            return got == text if exact else text in got
        self.wait_until("row %d to read %r" % (row, text), probe, timeout)

    # --- the pane

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "main", "-x", str(width), "-y", str(height))
        self.width, self.height = width, height

    def bells(self):
        try:
            with open(self._bell_file) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def pane_pid(self):
        return int(self.tmux("display-message", "-p", "-t", "main", "#{pane_pid}").strip())

    def pid_of(self, program, timeout=None):
        """The pid of the running program: a child of the pane's shell."""
        shell = self.pane_pid()
        comm = os.path.basename(program)[:15]

        def find():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                name = stat[stat.index("(") + 1: stat.rindex(")")]
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
                if ppid == shell and name == comm:
                    return int(entry)
            return None

        return self.wait_until("the process of " + program, find, timeout)


def run_tests(tests, argv=None):
    """Runs test(binary, workdir) for each test (or those named in argv)."""
    argv = sys.argv if argv is None else argv
    if len(argv) < 2:
        print(sys.modules["__main__"].__doc__ or "usage: TEST PATH_TO_BINARY [TEST_NAME ...]")
        return 2
    binary = os.path.abspath(argv[1])
    if not available():
        print("SKIP: tmux is not installed")
        return SKIP
    if not os.access(binary, os.X_OK):
        print("FAIL: no program at " + binary)
        return 1
    wanted = set(argv[2:])
    unknown = wanted - {test.__name__ for test in tests}
    if unknown:
        print("FAIL: no test named " + ", ".join(sorted(unknown)))
        return 1
    failures = 0
    for test in tests:
        if wanted and test.__name__ not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="tabulon-pty-") as workdir:
            try:
                test(binary, workdir)
                print("ok   " + test.__name__)
            except (Failed, subprocess.TimeoutExpired) as e:
                failures += 1
                print("FAIL " + test.__name__ + ": " + str(e))
            finally:
                for session in list(_live):
                    session.kill()
    return 1 if failures else 0
