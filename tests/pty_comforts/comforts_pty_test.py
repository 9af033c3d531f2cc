#!/usr/bin/env python3
"""The real tabulon binary in a tmux pane: a paste, a locale that is not
UTF-8, the way out of a screen run, and a terminal type that cannot place
the cursor.

Usage: comforts_pty_test.py PATH_TO_TABULON [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when tmux is missing.
"""

import os
import shlex
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
import tmux_driver as td  # noqa: E402
from tmux_driver import Session, check, wait_until  # noqa: E402

td.TIMEOUT = 15.0


def start(workdir, command):
    """The command in an 80x25 pane, TERM=xterm for the tmux commands."""
    return Session(command, cwd=workdir, env={"TERM": "xterm"})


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
    pane = start(workdir, command(binary) + "; cat > after.txt")
    pane.wait_for("Enter your selection:")
    # Without brackets its "0" would end the program.
    pane.paste("Quality books since 1952, yes\n0\n")
    wait_until("one bell", lambda: pane.bells() >= 1)
    time.sleep(0.3)
    check(pane.bells() == 1, "%d bells for one paste" % pane.bells())
    check(pane.find("EXIT=") == 0, "the paste answered the menu:\n" + pane.dump())
    pane.send("0")
    pane.wait_for("EXIT=0")


def test_paste_off_after_exit(binary, workdir):
    pane = start(workdir, command(binary).replace("exec sleep 600", "exec cat -v > after.txt"))
    pane.wait_for("Enter your selection:")
    pane.send("0")
    pane.wait_for("EXIT=0")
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
    pane = start(workdir, command(binary, "LC_ALL=C LANG=C"))
    pane.wait_for("Enter your selection:")
    for key in SCREEN_JOB:
        pane.send(key) if key == "Enter" else pane.type(key)
        time.sleep(0.05)
    pane.wait_for("Line 23")  # the reading pause: the letter's first 23 lines
    rows = pane.raw_screen()
    for i, r in enumerate(rows, 1):
        check(all(b < 128 for b in r), "row %d is not ASCII: %r" % (i, r))
    check(pane.find("+--+ ### |"), "no stand-ins for the box and shades:\n" + pane.dump())
    check(pane.find("Dear Agnes"), "the name is not its plain letters:\n" + pane.dump())


def test_clean_exit(binary, workdir):
    names_data_set(workdir)
    for how, status in (("break", 0), ("SIGTERM", 143)):
        with start(workdir, command(binary)) as pane:
            pane.wait_for("Enter your selection:")
            for key in SCREEN_JOB:
                pane.send(key) if key == "Enter" else pane.type(key)
                time.sleep(0.05)
            # During the reading pause after line 23, the status line on row
            # 25 in reverse video.
            pane.wait_for("Line 23")
            check(pane.reverse_cells(25), "no status line:\n" + pane.dump())
            if how == "break":
                pane.send("C-c")
            else:
                os.kill(pane.pid_of(binary), signal.SIGTERM)
            exit_row = pane.wait_for("EXIT=%d" % status)
            rows = pane.screen()
            check(rows[exit_row - 1] == "EXIT=%d" % status,
                  "%s: the prompt does not start a clean line:\n%s" % (how, pane.dump()))
            last_text = max(i for i, r in enumerate(rows[:exit_row - 1], 1) if r)
            check(last_text == exit_row - 1 or how == "break",
                  "%s: not right below the last text:\n%s" % (how, pane.dump()))
            check("SPACE BAR" not in "".join(rows), "%s: the status line stayed:\n%s" %
                  (how, pane.dump()))
            check(not pane.reverse_cells(25), "%s: reverse video left on row 25" % how)


def test_dumb_terminal(binary, workdir):
    pane = start(workdir, command(binary, "TERM=dumb"))
    pane.wait_for("EXIT=1")
    check(pane.find('the terminal type "dumb" cannot place the cursor'),
          "no clear message:\n" + pane.dump())


TESTS = [test_paste, test_paste_off_after_exit, test_locale_c, test_clean_exit,
         test_dumb_terminal]

if __name__ == "__main__":
    sys.exit(td.run_tests(TESTS))
