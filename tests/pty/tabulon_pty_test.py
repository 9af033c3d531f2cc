#!/usr/bin/env python3
"""Runs the real tabulon binary in a tmux pane and reads the screen back.

Proves what unit tests cannot: the presenter's output as a terminal shows
it, keys as a terminal sends them, and the terminal put back on every way
out (menu 0, the break key, Ctrl-Z, SIGTERM, SIGHUP), and the notice in a
window that is too small.

Usage: tabulon_pty_test.py PATH_TO_TABULON [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when tmux is missing.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 10.0

# The main menu as the screen shows it (1-based rows; other rows are empty).
MENU = {
    1: " " * 16 + "*** TABULON FORM GENERATOR ***",
    2: " " * 25 + "Version 1.1",
    9: " " * 27 + "- MENU -",
    11: " " * 15 + "0. EXIT",
    12: " " * 15 + "1. CREATE/EDIT A FORM",
    13: " " * 15 + "2. OUTPUT A FORM",
    15: " " * 18 + "Enter your selection:",
}
FIELD = (15, 41)  # the one-cell input field, in reverse video


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(what, probe, timeout=TIMEOUT):
    """Polls probe() until it returns a true value; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.05)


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


class Tmux:
    """A private tmux server (its own socket, no user configuration)."""

    def __init__(self, workdir):
        # A socket of its own inside the working directory, which goes away
        # with it; -L names one in tmux's directory if that path is too long.
        path = os.path.join(workdir, "tmux.sock")
        self.socket = ["-S", path] if len(path) < 100 else ["-L", "tabulon-pty-%d" % os.getpid()]
        self.workdir = workdir
        self.bell_file = os.path.join(workdir, "bells")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        self.started = False

    def run(self, *args, check_rc=True):
        proc = subprocess.run(
            ["tmux", "-u", *self.socket, "-f", "/dev/null", *args],
            env=self.env, capture_output=True, text=True, timeout=30)
        if check_rc and proc.returncode != 0:
            raise Failed("tmux %s: %s" % (" ".join(args), proc.stderr.strip()))
        return proc.stdout

    def start(self, name, command, width=80, height=25):
        # The bell hook counts every bell the pane rings.
        hook = "run-shell 'echo bell >> %s'" % shlex.quote(self.bell_file)
        self.run("new-session", "-d", "-s", name, "-x", str(width), "-y", str(height),
                 "-c", self.workdir, command, ";",
                 "set-option", "-g", "bell-action", "any", ";",
                 "set-option", "-g", "monitor-bell", "on", ";",
                 "set-hook", "-g", "alert-bell", hook)
        self.started = True
        return Pane(self, name, height)

    def stop(self):
        if self.started:
            self.run("kill-server", check_rc=False)
            self.started = False

    def bells(self):
        try:
            with open(self.bell_file) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0


class Pane:
    def __init__(self, tmux, name, height):
        self.tmux, self.name, self.height = tmux, name, height

    def rows(self):
        out = self.tmux.run("capture-pane", "-p", "-t", self.name)
        rows = out.split("\n")[: self.height]
        return [r.rstrip() for r in rows] + [""] * (self.height - len(rows))

    def reverse_cells(self):
        out = self.tmux.run("capture-pane", "-p", "-e", "-N", "-t", self.name)
        cells = []
        for r, line in enumerate(out.split("\n")[: self.height], start=1):
            cells += [(r, c) for c in reverse_columns(line)]
        return cells

    def cursor(self):
        x, y = self.tmux.run("display-message", "-p", "-t", self.name,
                             "#{cursor_x} #{cursor_y}").split()
        return int(y) + 1, int(x) + 1

    def send(self, *keys):
        self.tmux.run("send-keys", "-t", self.name, *keys)

    def type(self, text):
        self.tmux.run("send-keys", "-t", self.name, "-l", text)

    def pid_of(self, program):
        """The pid of the running program: a child of the pane's shell."""
        shell = int(self.tmux.run("display-message", "-p", "-t", self.name,
                                  "#{pane_pid}").strip())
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

        return wait_until("the program's process", find)

    def wait_row(self, row, text, exact=False):
        def probe():
            got = self.rows()[row - 1]
            return got == text if exact else text in got
        try:
            wait_until("row %d to read %r" % (row, text), probe)
        except Failed:
            raise Failed("row %d is %r, expected %r\n%s" %
                         (row, self.rows()[row - 1], text, self.dump()))

    def dump(self):
        return "\n".join("%2d|%s" % (i, r) for i, r in enumerate(self.rows(), 1))


def menu_rows(height=25):
    return [MENU.get(r, "") for r in range(1, height + 1)]


def expect_menu(pane):
    """The menu at its exact positions, the field in reverse video and the
    cursor on it."""
    try:
        wait_until("the main menu", lambda: pane.rows() == menu_rows())
    except Failed:
        raise Failed("the screen is not the main menu:\n" + pane.dump())
    check(pane.reverse_cells() == [FIELD],
          "reverse video at %s, expected only the field %s" % (pane.reverse_cells(), FIELD))
    wait_until("the cursor on the field", lambda: pane.cursor() == FIELD)


def program_command(binary, workdir):
    """The pane's command: the program between two snapshots of the
    terminal modes, then its exit status."""
    q = shlex.quote
    return ("stty -g > %s; %s; echo EXIT=$?; stty -g > %s; exec sleep 600" %
            (q(os.path.join(workdir, "modes.before")), q(binary),
             q(os.path.join(workdir, "modes.after"))))


def expect_modes_restored(workdir, name="modes.after"):
    after = os.path.join(workdir, name)
    wait_until(name, lambda: os.path.exists(after) and os.path.getsize(after) > 0)
    with open(os.path.join(workdir, "modes.before")) as f:
        before = f.read()
    with open(after) as f:
        got = f.read()
    check(got == before, "terminal modes not restored:\nbefore: %s\nafter:  %s" % (before, got))


def expect_bells(tmux, n):
    wait_until("%d bells" % n, lambda: tmux.bells() >= n)
    time.sleep(0.2)  # a bell too many would show by now
    check(tmux.bells() == n, "%d bells, expected %d" % (tmux.bells(), n))


# --- The tests. Each gets a fresh tmux server and working directory.

def test_main_menu(binary, tmux, workdir):
    pane = tmux.start("menu", program_command(binary, workdir))
    expect_menu(pane)
    pane.send("3")
    expect_bells(tmux, 1)
    check(pane.rows() == menu_rows(), "3 changed the screen:\n" + pane.dump())
    check(pane.cursor() == FIELD, "the field is no longer waiting after 3")
    # Escape, cursor and function keys are ignored without a sound; Backspace
    # on the empty field beeps.
    pane.send("Escape")
    time.sleep(0.1)
    pane.send("Left", "Up", "F1", "End", "PageDown", "M-Left", "9")
    expect_bells(tmux, 2)
    pane.send("BSpace")
    expect_bells(tmux, 3)
    check(pane.rows() == menu_rows(), "ignored keys changed the screen:\n" + pane.dump())
    pane.send("0")
    pane.wait_row(17, "EXIT=0", exact=True)
    rows = pane.rows()
    check(rows[14] == MENU[15] + " 0", "row 15 after 0 is %r" % rows[14])
    check(rows[15] == "", "row 16 after 0 is %r" % rows[15])
    check(rows[:14] == menu_rows()[:14], "the menu did not stay:\n" + pane.dump())
    expect_modes_restored(workdir)


def test_break(binary, tmux, workdir):
    pane = tmux.start("break", program_command(binary, workdir))
    expect_menu(pane)
    pane.send("C-c")
    pane.wait_row(16, "EXIT=0", exact=True)
    check(pane.rows()[14] == MENU[15] + " *Break*",
          "row 15 after Ctrl-C is %r" % pane.rows()[14])
    expect_modes_restored(workdir)


def test_small_window(binary, tmux, workdir):
    pane = tmux.start("small", program_command(binary, workdir), height=24)
    pane.wait_row(1, "needs a window of at least 80 columns and 25 rows")
    # Keys typed blind are not taken.
    pane.send("2")
    time.sleep(0.2)
    tmux.run("resize-window", "-t", "small", "-x", "80", "-y", "25")
    pane.height = 25
    expect_menu(pane)
    pane.send("0")
    pane.wait_row(17, "EXIT=0", exact=True)
    expect_modes_restored(workdir)


def test_signals(binary, tmux, workdir):
    for signame, status in (("SIGTERM", 143), ("SIGHUP", 129)):
        for f in ("modes.before", "modes.after"):
            if os.path.exists(os.path.join(workdir, f)):
                os.remove(os.path.join(workdir, f))
        name = signame.lower()
        pane = tmux.start(name, program_command(binary, workdir))
        expect_menu(pane)
        os.kill(pane.pid_of(binary), getattr(__import__("signal"), signame))
        # The cursor stood behind the question: the shell goes on below it.
        pane.wait_row(16, "EXIT=%d" % status, exact=True)
        check(pane.rows()[:15] == menu_rows()[:15], "the menu did not stay:\n" + pane.dump())
        expect_modes_restored(workdir)
        tmux.run("kill-session", "-t", name)


def test_suspend(binary, tmux, workdir):
    bash = shutil.which("bash")
    if not bash:
        print("  (no bash for job control: Ctrl-Z not checked)")
        return
    q = shlex.quote
    shell = "env -i PATH=%s TERM=screen LANG=C.UTF-8 PS1='$ ' %s --norc --noprofile -i" % (
        q(os.environ.get("PATH", "/usr/bin:/bin")), q(bash))
    pane = tmux.start("suspend", shell)
    pane.wait_row(1, "$")
    pane.type("stty -g > modes.before; %s" % q(binary))
    pane.send("Enter")
    expect_menu(pane)
    pane.send("C-z")
    wait_until("the job to stop", lambda: any("Stopped" in r for r in pane.rows()))
    pane.type("stty -g > modes.stopped; fg")
    pane.send("Enter")
    expect_modes_restored(workdir, "modes.stopped")
    expect_menu(pane)  # repainted whole, the shell's lines gone
    pane.send("0")
    pane.wait_row(17, "$")


TESTS = [test_main_menu, test_break, test_small_window, test_signals, test_suspend]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        print("SKIP: tmux is not installed")
        return SKIP
    if not os.access(binary, os.X_OK):
        print("FAIL: no program at " + binary)
        return 1
    wanted = set(sys.argv[2:])
    failures = 0
    for test in TESTS:
        if wanted and test.__name__ not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="tabulon-pty-") as workdir:
            tmux = Tmux(workdir)
            try:
                test(binary, tmux, workdir)
                print("ok   " + test.__name__)
            except (Failed, subprocess.TimeoutExpired) as e:
                failures += 1
                print("FAIL " + test.__name__ + ": " + str(e))
            finally:
                tmux.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
