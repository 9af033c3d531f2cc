#!/usr/bin/env python3
"""The real tabulon binary in a tmux pane, for what happens to files when the
program is ended from outside or the system refuses a write.

- A signal or a closed window during a print-file run leaves no hidden
  temporary file and the old print file whole; a temporary file that an
  earlier, killed run left behind is removed.
- Under a file-size limit (ulimit -f) Store fails with "...Disk full"
  instead of the program dying, the old form file stays whole and Store can
  be repeated.

Usage: files_pty_test.py PATH_TO_TABULON [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when tmux is missing.
"""

import os
import shlex
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
import tmux_driver as td  # noqa: E402
from tmux_driver import Failed, Session, wait_until  # noqa: E402

td.TIMEOUT = 15.0
OLD_PRINT_FILE = b"the old print file, which must stay whole\r\n\x1a"
STALE = ".tabulon-Stale1"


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
    """A hidden file as a run killed long ago left it, with the mark of
    our temporaries (the sticky bit)."""
    path = os.path.join(workdir, STALE)
    write(path, b"x" * 4096)
    os.chmod(path, 0o1600)
    old = time.time() - 3600
    os.utime(path, (old, old))


def start_disk_run(workdir, binary, form_lines):
    write(os.path.join(workdir, "F.FRM"), b"|1\\\r\n" * form_lines + b"\\\r\n\x1a")
    write(os.path.join(workdir, "OUT.PRF"), OLD_PRINT_FILE)
    leave_stale_temp(workdir)
    pane = Session("exec " + shlex.quote(binary), cwd=workdir)
    pane.wait_for("Enter your selection:")
    pane.type("2")
    pane.wait_for("Enter name of data file")
    pane.type("D")
    pane.send("Enter")
    pane.wait_for("Enter name of form.")
    pane.type("F")
    pane.send("Enter")
    pane.wait_for("Send form to Printer, Screen or Disk?")
    pane.type("d")
    pane.wait_for("Enter a name for the disk file.")
    pane.type("OUT")
    pane.send("Enter")
    pane.wait_for("Output All or Selected records?")
    return pane


def expect_clean_end(pid, workdir, how):
    wait_until("the program to end after %s" % how, lambda: not td.running(pid))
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
            pane.type("a ")
            pane.wait_for("PAUSED")
            temps = hidden(workdir)
            if STALE in temps or len(temps) != 1:
                raise Failed("while the run is paused the folder holds %s" % temps)
            pid = pane.pane_pid()  # the program: the pane's shell exec'd it
            if signo is None:
                pane.tmux("kill-session", "-t", pane.target)
            else:
                os.kill(pid, signo)
            expect_clean_end(pid, workdir, how)
        finally:
            pane.kill()


def test_sighup_during_a_long_disk_run(binary, workdir):
    """SIGHUP while a run of about 240 MB is being written to the disk."""
    write_data_set(workdir, 9999, 800)
    pane = start_disk_run(workdir, binary, 30)
    try:
        pane.type("a")

        def writing():
            for name in hidden(workdir):
                try:
                    if os.path.getsize(os.path.join(workdir, name)) > 0:
                        return True
                except FileNotFoundError:
                    pass
            return False

        wait_until("the print file to reach the disk", writing, interval=0.01)
        pid = pane.pane_pid()
        os.kill(pid, signal.SIGHUP)
        expect_clean_end(pid, workdir, "SIGHUP")
        if STALE in os.listdir(workdir):
            raise Failed("the temporary file of an earlier run is still there")
    finally:
        pane.kill()


def test_file_size_limit_at_store(binary, workdir):
    write_data_set(workdir, 1, 20)
    form = b"".join(b"Line %02d of a form too long for the limit .........................\r\n"
                    % n for n in range(40)) + b"\\\r\n\x1a"
    write(os.path.join(workdir, "BIG.FRM"), form)
    # 2 blocks: 1 or 2 KiB, whichever unit the shell counts in.
    pane = Session("ulimit -f 2; %s; echo EXIT=$? > status" % shlex.quote(binary),
                   cwd=workdir)
    try:
        pane.wait_for("Enter your selection:")
        pane.type("1")
        for heading in ("of 76 characters.", "INSERT", "STORE"):
            pane.wait_for(heading)
            pane.send("Space")
        pane.wait_for("Enter name of data file EXCLUDING extension:")
        pane.type("D")
        pane.send("Enter")
        pane.wait_for("Name of form EXCLUDING extension or ENTER for new form:")
        pane.type("BIG")
        pane.send("Enter")
        for attempt in (1, 2):
            pane.wait_for("(I,M,D,L,S,Q,H,?):")
            pane.tmux("clear-history", "-t", pane.target)
            pane.type("S")
            pane.wait_for("Name for this form EXCLUDING extension (BIG):")
            pane.type("BIG")
            pane.send("Enter")
            pane.wait_for("...Disk full")
            if read(os.path.join(workdir, "BIG.FRM")) != form:
                raise Failed("Store %d under the limit changed the old form file" % attempt)
            # The message goes before the next prompt (the form is kept).
            pane.send("Enter")
        pane.wait_for("(I,M,D,L,S,Q,H,?):")
        pane.type("Q")
        pane.wait_for("Do you want to quit? (Y,N):")
        pane.type("Y")
        pane.wait_for("Enter your selection:")
        pane.type("0")
        status = os.path.join(workdir, "status")
        wait_until("the exit status", lambda: os.path.exists(status) and read(status))
        if read(status) != b"EXIT=0\n":
            raise Failed("the program ended with %r" % read(status))
        if hidden(workdir):
            raise Failed("the folder holds %s" % hidden(workdir))
    finally:
        pane.kill()


TESTS = [test_signals_during_a_disk_run, test_sighup_during_a_long_disk_run,
         test_file_size_limit_at_store]

if __name__ == "__main__":
    sys.exit(td.run_tests(TESTS))
