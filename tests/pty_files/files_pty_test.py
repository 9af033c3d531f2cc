#!/usr/bin/env python3
"""The real tabulon binary in a tmux pane, for what happens to files when the
program is ended from outside or the system refuses a write.

- A signal or a closed window during a print-file run leaves no hidden
  temporary file and the old print file whole; a temporary file that an
  earlier, killed run left behind is removed.
- Under a file-size limit (ulimit -f) Store fails with "...Disk full"
  instead of the program dying, the old form file stays whole and Store can
  be repeated.

Usage: files_pty_test.py PATH_TO_TABULON TEST_NAME
Exit status 0 on a pass, 1 on a failure, 77 when tmux is missing.
"""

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
OLD_PRINT_FILE = b"the old print file, which must stay whole\r\n\x1a"
STALE = ".tabulon-Stale1"


class Failed(Exception):
    pass


def wait_until(what, probe, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.01)


class Pane:
    """The program alone in a private tmux server's 80x25 pane."""

    def __init__(self, workdir, command):
        path = os.path.join(workdir, "tmux.sock")
        self.socket = ["-S", path] if len(path) < 100 else ["-L", "tabulon-files-%d" % os.getpid()]
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        self.tmux("new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", workdir, command)
        self.pid = int(self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip())

    def tmux(self, *args, check=True):
        proc = subprocess.run(["tmux", *self.socket, "-f", "/dev/null", *args], env=self.env,
                              capture_output=True, text=True, timeout=30)
        if check and proc.returncode != 0:
            raise Failed("tmux %s: %s" % (" ".join(args), proc.stderr.strip()))
        return proc.stdout

    def rows(self):
        return self.tmux("capture-pane", "-p", "-t", "t").split("\n")[:25]

    def shows(self, text):
        return any(text in row for row in self.rows())

    def wait_text(self, text):
        try:
            wait_until(repr(text), lambda: self.shows(text))
        except Failed:
            raise Failed("the screen never showed %r:\n%s" % (text, "\n".join(self.rows())))

    def keys(self, *names):
        self.tmux("send-keys", "-t", "t", *names)

    def text(self, text):
        self.tmux("send-keys", "-t", "t", "-l", text)

    def alive(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().split(") ")[1][0] != "Z"
        except (FileNotFoundError, IndexError):
            return False

    def stop(self):
        self.tmux("kill-server", check=False)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def hidden(workdir):
    return sorted(n for n in os.listdir(workdir) if n.startswith(".tabulon-"))


def write_data_set(workdir, records, length):
    """D: one field of `length` bytes, `records` records in an index in file
    order; F.FRM prints the field on `lines` lines."""
    write(os.path.join(workdir, "D.HDR"), b"TEXT\r\n%d\r\n\x1a" % length)
    value = (b"Lorem ipsum dolor sit amet " * (length // 27 + 1))[:length]
    write(os.path.join(workdir, "D.DTA"), (value + b" ") * records)
    write(os.path.join(workdir, "D.INX"),
          b"".join(b" .%4d" % n for n in range(1, records + 1)) + b"\\     ")


def leave_stale_temp(workdir):
    """A hidden file as a run killed long ago left it."""
    path = os.path.join(workdir, STALE)
    write(path, b"x" * 4096)
    old = time.time() - 3600
    os.utime(path, (old, old))


def start_disk_run(workdir, binary, form_lines):
    write(os.path.join(workdir, "F.FRM"), b"|1\\\r\n" * form_lines + b"\\\r\n\x1a")
    write(os.path.join(workdir, "OUT.PRF"), OLD_PRINT_FILE)
    leave_stale_temp(workdir)
    pane = Pane(workdir, "exec " + shlex.quote(binary))
    pane.wait_text("Enter your selection:")
    pane.text("2")
    pane.wait_text("Enter name of data file")
    pane.text("D")
    pane.keys("Enter")
    pane.wait_text("Enter name of form.")
    pane.text("F")
    pane.keys("Enter")
    pane.wait_text("Send form to Printer, Screen or Disk?")
    pane.text("d")
    pane.wait_text("Enter a name for the disk file.")
    pane.text("OUT")
    pane.keys("Enter")
    pane.wait_text("Output All or Selected records?")
    return pane


def expect_clean_end(pane, workdir, how):
    wait_until("the program to end after %s" % how, lambda: not pane.alive())
    if hidden(workdir):
        raise Failed("after %s the folder holds %s" % (how, hidden(workdir)))
    if read(os.path.join(workdir, "OUT.PRF")) != OLD_PRINT_FILE:
        raise Failed("after %s the old print file is not whole" % how)


def test_signals_during_a_disk_run(binary, workdir):
    """Each way of ending the program from outside, during a run paused
    after its first record (the print file open and written to)."""
    write_data_set(workdir, 50, 60)
    ways = [("SIGHUP", signal.SIGHUP), ("SIGTERM", signal.SIGTERM),
            ("SIGINT", signal.SIGINT), ("SIGQUIT", signal.SIGQUIT), ("closing the window", None)]
    for how, signo in ways:
        pane = start_disk_run(workdir, binary, 10)
        try:
            # A space typed with the answer pauses the run after a record.
            pane.text("a ")
            pane.wait_text("PAUSED")
            temps = hidden(workdir)
            if STALE in temps or len(temps) != 1:
                raise Failed("while the run is paused the folder holds %s" % temps)
            if signo is None:
                pane.tmux("kill-session", "-t", "t")
            else:
                os.kill(pane.pid, signo)
            expect_clean_end(pane, workdir, how)
        finally:
            pane.stop()


def test_sighup_during_a_long_disk_run(binary, workdir):
    """SIGHUP while a run of about 240 MB is being written to the disk."""
    write_data_set(workdir, 9999, 800)
    pane = start_disk_run(workdir, binary, 30)
    try:
        pane.text("a")

        def writing():
            for name in hidden(workdir):
                try:
                    if os.path.getsize(os.path.join(workdir, name)) > 0:
                        return True
                except FileNotFoundError:
                    pass
            return False

        wait_until("the print file to reach the disk", writing)
        os.kill(pane.pid, signal.SIGHUP)
        expect_clean_end(pane, workdir, "SIGHUP")
        if STALE in os.listdir(workdir):
            raise Failed("the temporary file of an earlier run is still there")
    finally:
        pane.stop()


def test_file_size_limit_at_store(binary, workdir):
    write_data_set(workdir, 1, 20)
    form = b"".join(b"Line %02d of a form too long for the limit .........................\r\n"
                    % n for n in range(40)) + b"\\\r\n\x1a"
    write(os.path.join(workdir, "BIG.FRM"), form)
    # 2 blocks: 1 or 2 KiB, whichever unit the shell counts in.
    pane = Pane(workdir, "ulimit -f 2; %s; echo EXIT=$? > status" % shlex.quote(binary))
    try:
        pane.wait_text("Enter your selection:")
        pane.text("1")
        for heading in ("of 76 characters.", "INSERT", "STORE"):
            pane.wait_text(heading)
            pane.keys("Space")
        pane.wait_text("Enter name of data file EXCLUDING extension:")
        pane.text("D")
        pane.keys("Enter")
        pane.wait_text("Name of form EXCLUDING extension or ENTER for new form:")
        pane.text("BIG")
        pane.keys("Enter")
        for attempt in (1, 2):
            pane.wait_text("(I,M,D,L,S,Q,H,?):")
            pane.tmux("clear-history", "-t", "t")
            pane.text("S")
            pane.wait_text("Name for this form EXCLUDING extension (BIG):")
            pane.text("BIG")
            pane.keys("Enter")
            pane.wait_text("...Disk full")
            if read(os.path.join(workdir, "BIG.FRM")) != form:
                raise Failed("Store %d under the limit changed the old form file" % attempt)
            # The message goes before the next prompt (the form is kept).
            pane.keys("Enter")
        pane.wait_text("(I,M,D,L,S,Q,H,?):")
        pane.text("Q")
        pane.wait_text("Do you want to quit? (Y,N):")
        pane.text("Y")
        pane.wait_text("Enter your selection:")
        pane.text("0")
        status = os.path.join(workdir, "status")
        wait_until("the exit status", lambda: os.path.exists(status) and read(status))
        if read(status) != b"EXIT=0\n":
            raise Failed("the program ended with %r" % read(status))
        if hidden(workdir):
            raise Failed("the folder holds %s" % hidden(workdir))
    finally:
        pane.stop()


TESTS = {name: f for name, f in globals().items() if name.startswith("test_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in TESTS:
        print(__doc__.strip())
        return 1
    binary = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None or not os.access(binary, os.X_OK):
        print("SKIP: tmux or %s missing" % binary)
        return SKIP
    workdir = tempfile.mkdtemp(prefix="tabulon-files-pty-")
    try:
        TESTS[sys.argv[2]](binary, workdir)
    except Failed as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("PASS: " + sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
