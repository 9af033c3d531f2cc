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
import signal
import sys
import time

import tmux_driver as td
from tmux_driver import Failed, Session, check, wait_until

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


def menu_rows(height=25):
    return [MENU.get(r, "") for r in range(1, height + 1)]


def expect_menu(pane):
    """The menu at its exact positions, the field in reverse video and the
    cursor on it."""
    try:
        wait_until("the main menu", lambda: pane.screen() == menu_rows())
    except Failed:
        raise Failed("the screen is not the main menu:\n" + pane.dump()) from None
    check(pane.reverse_cells() == [FIELD],
          "reverse video at %s, expected only the field %s" % (pane.reverse_cells(), FIELD))
    pane.wait_until("the cursor on the field", lambda: pane.cursor()[:2] == FIELD)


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


def expect_bells(pane, n):
    wait_until("%d bells" % n, lambda: pane.bells() >= n)
    time.sleep(0.2)  # a bell too many would show by now
    check(pane.bells() == n, "%d bells, expected %d" % (pane.bells(), n))


# --- The tests. Each gets a fresh working directory, each pane a fresh
# tmux server.

def test_main_menu(binary, workdir):
    pane = Session(program_command(binary, workdir), cwd=workdir)
    expect_menu(pane)
    pane.send("3")
    expect_bells(pane, 1)
    check(pane.screen() == menu_rows(), "3 changed the screen:\n" + pane.dump())
    check(pane.cursor()[:2] == FIELD, "the field is no longer waiting after 3")
    # Escape, cursor and function keys are ignored without a sound; Backspace
    # on the empty field beeps.
    pane.send("Escape")
    time.sleep(0.1)
    pane.send("Left", "Up", "F1", "End", "PageDown", "M-Left", "9")
    expect_bells(pane, 2)
    pane.send("BSpace")
    expect_bells(pane, 3)
    check(pane.screen() == menu_rows(), "ignored keys changed the screen:\n" + pane.dump())
    pane.send("0")
    pane.wait_row(17, "EXIT=0", exact=True)
    rows = pane.screen()
    check(rows[14] == MENU[15] + " 0", "row 15 after 0 is %r" % rows[14])
    check(rows[15] == "", "row 16 after 0 is %r" % rows[15])
    check(rows[:14] == menu_rows()[:14], "the menu did not stay:\n" + pane.dump())
    expect_modes_restored(workdir)


def test_break(binary, workdir):
    pane = Session(program_command(binary, workdir), cwd=workdir)
    expect_menu(pane)
    pane.send("C-c")
    pane.wait_row(16, "EXIT=0", exact=True)
    check(pane.screen()[14] == MENU[15] + " *Break*",
          "row 15 after Ctrl-C is %r" % pane.screen()[14])
    expect_modes_restored(workdir)


def test_small_window(binary, workdir):
    pane = Session(program_command(binary, workdir), height=24, cwd=workdir)
    pane.wait_row(1, "needs a window of at least 80 columns and 25 rows")
    # Keys typed blind are not taken.
    pane.send("2")
    time.sleep(0.2)
    pane.resize(80, 25)
    expect_menu(pane)
    pane.send("0")
    pane.wait_row(17, "EXIT=0", exact=True)
    expect_modes_restored(workdir)


def test_signals(binary, workdir):
    for signame, status in (("SIGTERM", 143), ("SIGHUP", 129)):
        for f in ("modes.before", "modes.after"):
            if os.path.exists(os.path.join(workdir, f)):
                os.remove(os.path.join(workdir, f))
        pane = Session(program_command(binary, workdir), cwd=workdir)
        expect_menu(pane)
        os.kill(pane.pid_of(binary), getattr(signal, signame))
        # The cursor stood behind the question: the shell goes on below it.
        pane.wait_row(16, "EXIT=%d" % status, exact=True)
        check(pane.screen()[:15] == menu_rows()[:15], "the menu did not stay:\n" + pane.dump())
        expect_modes_restored(workdir)
        pane.kill()


def test_suspend(binary, workdir):
    bash = shutil.which("bash")
    if not bash:
        print("  (no bash for job control: Ctrl-Z not checked)")
        return
    q = shlex.quote
    shell = "env -i PATH=%s TERM=screen LANG=C.UTF-8 PS1='$ ' %s --norc --noprofile -i" % (
        q(os.environ.get("PATH", "/usr/bin:/bin")), q(bash))
    pane = Session(shell, cwd=workdir)
    pane.wait_row(1, "$")
    pane.type("stty -g > modes.before; %s" % q(binary))
    pane.send("Enter")
    expect_menu(pane)
    pane.send("C-z")
    pane.wait_for("Stopped")
    pane.type("stty -g > modes.stopped; fg")
    pane.send("Enter")
    expect_modes_restored(workdir, "modes.stopped")
    expect_menu(pane)  # repainted whole, the shell's lines gone
    pane.send("0")
    pane.wait_row(17, "$")


def test_code_page(binary, workdir):
    """A folder of code page 865: its bytes on the screen as that page's
    letters, a typed or pasted letter stored as its byte, and one that the
    page lacks refused with a bell."""
    def write(name, data):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    write("TABULON.CFG", b"codepage = 865\n")
    write("K.HDR", b"NAVN\r\n16\r\n\x1a")
    write("K.DTA", b"S\x9bren \x9dstergaard ")
    write("K.INX", b" .   1\\     ")
    write("F.FRM", b"K\x91re |1\\\r\n\\\r\n\x1a")
    pane = Session(program_command(binary, workdir), cwd=workdir)
    expect_menu(pane)
    for key in ("2", "K", "Enter", "F", "Enter", "s", "n", "a"):
        pane.send(key)
        time.sleep(0.15)
    pane.wait_for("K\u00e6re S\u00f8ren \u00d8stergaard")
    pane.wait_for("Press space bar to continue")
    pane.send("Space")
    expect_menu(pane)
    for key in ("1", "Space", "Space", "Space", "K", "Enter"):
        pane.send(key)
        time.sleep(0.15)
    pane.wait_for("ENTER for new form:")
    pane.send("Enter")
    pane.wait_for("(I,M,D,L,S,Q,H,?):")
    for key in ("I", "1", "Enter", "1", "Enter"):
        pane.send(key)
        time.sleep(0.15)
    pane.wait_for(" 1>")
    bells = pane.bells()
    pane.type("\u00f8\u20ac")
    pane.paste("\u00c6")
    pane.wait_for(" 1>\u00f8\u00c6")
    expect_bells(pane, bells + 1)
    for key in ("Enter", "S"):
        pane.send(key)
        time.sleep(0.15)
    pane.type("NY")
    pane.send("Enter")
    wait_until("NY.FRM", lambda: os.path.exists(os.path.join(workdir, "NY.FRM")))
    with open(os.path.join(workdir, "NY.FRM"), "rb") as f:
        stored = f.read()
    check(stored.startswith(b"\x9b\x92\r\n"), "NY.FRM holds %r" % stored)


TESTS = [test_main_menu, test_break, test_small_window, test_signals, test_suspend,
         test_code_page]

if __name__ == "__main__":
    sys.exit(td.run_tests(TESTS))
