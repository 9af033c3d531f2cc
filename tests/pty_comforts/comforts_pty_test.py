#!/usr/bin/env python3
"""The real tabulon binary in a tmux pane: a paste, a locale that is not
UTF-8, the way out of a screen run, and a terminal type that cannot place
the cursor.

Usage: comforts_pty_test.py PATH_TO_TABULON [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when tmux is missing.
"""

import glob
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 15.0


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_until(what, probe, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.05)


class Pane:
    """One tmux server of its own with one pane of 80x25."""

    started = 0

    def __init__(self, workdir, command):
        self.workdir = workdir
        # A socket per pane: a server still shutting down never meets the next.
        Pane.started += 1
        self.socket = os.path.join(workdir, "tmux-%d.sock" % Pane.started)
        self.bell_file = os.path.join(workdir, "bells")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
        self.env.pop("TMUX", None)
        hook = "run-shell 'echo bell >> %s'" % shlex.quote(self.bell_file)
        self.tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", workdir,
                  command, ";", "set-option", "-g", "bell-action", "any", ";",
                  "set-option", "-g", "monitor-bell", "on", ";",
                  "set-hook", "-g", "alert-bell", hook)

    def tmux(self, *args):
        proc = subprocess.run(["tmux", "-u", "-S", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, timeout=30)
        if proc.returncode != 0:
            raise Failed("tmux %s: %s" % (" ".join(args), proc.stderr.decode().strip()))
        return proc.stdout

    def stop(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       capture_output=True, timeout=30)

    def raw_rows(self):
        """The rows as bytes, as the pane shows them."""
        out = self.tmux("capture-pane", "-p", "-t", "t")
        rows = out.split(b"\n")[:25]
        return [r.rstrip() for r in rows] + [b""] * (25 - len(rows))

    def rows(self):
        return [r.decode("utf-8", "replace") for r in self.raw_rows()]

    def reverse_on_row(self, row):
        out = self.tmux("capture-pane", "-p", "-e", "-t", "t").decode("utf-8", "replace")
        return "\x1b[7m" in out.split("\n")[row - 1]

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def paste(self, text):
        """Pastes as a terminal does: bracketed when the program asked."""
        self.tmux("set-buffer", "-b", "p", text)
        self.tmux("paste-buffer", "-p", "-b", "p", "-t", "t")

    def bells(self):
        try:
            with open(self.bell_file) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def find(self, text):
        """The 1-based row that holds `text`, or 0."""
        for i, r in enumerate(self.rows(), 1):
            if text in r:
                return i
        return 0

    def wait_text(self, text):
        try:
            return wait_until(repr(text), lambda: self.find(text))
        except Failed:
            raise Failed("%r not shown:\n%s" % (text, self.dump()))

    def dump(self):
        return "\n".join("%2d|%s" % (i, r) for i, r in enumerate(self.rows(), 1))

    def program_pid(self, binary):
        shell = int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip())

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
                if ppid == shell and name == os.path.basename(binary)[:15]:
                    return int(entry)
            return None

        return wait_until("the program's process", find)


def command(binary, env=""):
    """The program, then its exit status, then a shell line left waiting."""
    return "%s %s; echo EXIT=$?; exec sleep 600" % (env, shlex.quote(binary))


def write(workdir, name, data):
    with open(os.path.join(workdir, name), "wb") as f:
        f.write(data)


def names_data_set(workdir):
    """NAMES: one field of 10, one record (Agnès), and the form BOX: a box
    line, shades and a letter with the name, 30 lines long, so that the
    screen run pauses after its first 23 lines."""
    write(workdir, "NAMES.HDR", b"NAME\r\n10\r\n\x1a")
    write(workdir, "NAMES.DTA", b"Agn\x8as     x")
    write(workdir, "NAMES.INX", b"A.   1\\.....")
    write(workdir, "BOX.FRM", b"\xda\xc4\xc4\xbf \xb0\xb1\xb2 \xb3\r\nDear |1\\~~~~~~~,\r\n" +
          b"".join(b"Line %d\r\n" % n for n in range(3, 31)) + b"\\\r\n\x1a")


SCREEN_JOB = ["2", "NAMES", "Enter", "BOX", "Enter", "s", "n", "a"]


# --- The tests.

def test_paste(binary, workdir):
    pane = Pane(workdir, command(binary) + "; cat > after.txt")
    pane.wait_text("Enter your selection:")
    # Without brackets its "0" would end the program.
    pane.paste("Quality books since 1952, yes\n0\n")
    wait_until("one bell", lambda: pane.bells() >= 1)
    time.sleep(0.3)
    check(pane.bells() == 1, "%d bells for one paste" % pane.bells())
    check(pane.find("EXIT=") == 0, "the paste answered the menu:\n" + pane.dump())
    pane.send("0")
    pane.wait_text("EXIT=0")


def test_paste_off_after_exit(binary, workdir):
    pane = Pane(workdir, command(binary).replace("exec sleep 600", "exec cat -v > after.txt"))
    pane.wait_text("Enter your selection:")
    pane.send("0")
    pane.wait_text("EXIT=0")
    time.sleep(0.2)
    pane.paste("plain\n")
    after = os.path.join(workdir, "after.txt")
    wait_until("the shell to read the paste",
               lambda: os.path.exists(after) and os.path.getsize(after) > 0)
    with open(after, "rb") as f:
        got = f.read()
    check(got == b"plain\n", "after the program a paste reads %r (brackets left on?)" % got)


def test_locale_c(binary, workdir):
    names_data_set(workdir)
    pane = Pane(workdir, command(binary, "LC_ALL=C LANG=C"))
    pane.wait_text("Enter your selection:")
    for key in SCREEN_JOB:
        pane.send(key) if key == "Enter" else pane.type(key)
        time.sleep(0.05)
    pane.wait_text("Line 23")  # the reading pause: the letter's first 23 lines
    rows = pane.raw_rows()
    for i, r in enumerate(rows, 1):
        check(all(b < 128 for b in r), "row %d is not ASCII: %r" % (i, r))
    check(pane.find("+--+ ### |"), "no stand-ins for the box and shades:\n" + pane.dump())
    check(pane.find("Dear Agnes") or pane.find("Dear Agn?s"),
          "the name is not readable:\n" + pane.dump())


def test_clean_exit(binary, workdir):
    names_data_set(workdir)
    for how, status in (("break", 0), ("SIGTERM", 143)):
        if os.path.exists(os.path.join(workdir, "bells")):
            os.remove(os.path.join(workdir, "bells"))
        pane = Pane(workdir, command(binary))
        try:
            pane.wait_text("Enter your selection:")
            for key in SCREEN_JOB:
                pane.send(key) if key == "Enter" else pane.type(key)
                time.sleep(0.05)
            # During the reading pause after line 23, the status line on row
            # 25 in reverse video.
            pane.wait_text("Line 23")
            check(pane.reverse_on_row(25), "no status line:\n" + pane.dump())
            if how == "break":
                pane.send("C-c")
            else:
                os.kill(pane.program_pid(binary), signal.SIGTERM)
            exit_row = pane.wait_text("EXIT=%d" % status)
            rows = pane.rows()
            check(rows[exit_row - 1] == "EXIT=%d" % status,
                  "%s: the prompt does not start a clean line:\n%s" % (how, pane.dump()))
            last_text = max(i for i, r in enumerate(rows[:exit_row - 1], 1) if r)
            check(last_text == exit_row - 1 or how == "break",
                  "%s: not right below the last text:\n%s" % (how, pane.dump()))
            check("SPACE BAR" not in "".join(rows), "%s: the status line stayed:\n%s" %
                  (how, pane.dump()))
            check(not pane.reverse_on_row(25), "%s: reverse video left on row 25" % how)
        finally:
            pane.stop()


def test_dumb_terminal(binary, workdir):
    pane = Pane(workdir, command(binary, "TERM=dumb"))
    pane.wait_text("EXIT=1")
    check(pane.find('the terminal type "dumb" cannot place the cursor'),
          "no clear message:\n" + pane.dump())


TESTS = [test_paste, test_paste_off_after_exit, test_locale_c, test_clean_exit,
         test_dumb_terminal]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        print("SKIP: tmux is not installed")
        return SKIP
    wanted = set(sys.argv[2:])
    failures = 0
    for test in TESTS:
        if wanted and test.__name__ not in wanted:
            continue
        with tempfile.TemporaryDirectory(prefix="tabulon-comforts-") as workdir:
            try:
                test(binary, workdir)
                print("ok   " + test.__name__)
            except (Failed, subprocess.TimeoutExpired) as e:
                failures += 1
                print("FAIL " + test.__name__ + ": " + str(e))
            finally:
                for sock in glob.glob(os.path.join(workdir, "tmux-*.sock")):
                    subprocess.run(["tmux", "-S", sock, "kill-server"], capture_output=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
