#!/usr/bin/env python3
"""Types a short form into the real tabulon binary in a tmux pane, with the
terminal's own cursor and editing keys, stores it and checks the form
file's bytes.

Usage: editor_pty_test.py PATH_TO_TABULON
Exit status 0 on success, 1 on a failure, 77 when tmux or the binary is
missing.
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


class Failed(Exception):
    pass


class Pane:
    """One 80x25 pane of a private tmux server."""

    def __init__(self, workdir, binary):
        self.socket = "tabulon-editor-%d" % os.getpid()
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        command = "%s; echo EXIT=$?; exec sleep 600" % shlex.quote(binary)
        self.tmux("new-session", "-d", "-s", "ed", "-x", "80", "-y", "25",
                  "-c", workdir, command)

    def tmux(self, *args):
        proc = subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, timeout=30)
        if proc.returncode != 0:
            raise Failed("tmux %s: %s" % (" ".join(args), proc.stderr.strip()))
        return proc.stdout

    def stop(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                       env=self.env, capture_output=True, timeout=30)

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "ed").split("\n")[:25]
        return [r.rstrip() for r in out] + [""] * (25 - len(out))

    def cursor(self):
        """(row, column, visible), 1-based."""
        x, y, flag = self.tmux("display-message", "-p", "-t", "ed",
                               "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y) + 1, int(x) + 1, flag == "1"

    def keys(self, *names):
        self.tmux("send-keys", "-t", "ed", *names)

    def text(self, text):
        self.tmux("send-keys", "-t", "ed", "-l", text)

    def dump(self):
        return "\n".join("%2d|%s" % (i, r) for i, r in enumerate(self.rows(), 1))

    def wait(self, what, probe):
        end = time.monotonic() + TIMEOUT
        while True:
            if probe():
                return
            if time.monotonic() > end:
                raise Failed("timed out waiting for %s\n%s" % (what, self.dump()))
            time.sleep(0.05)

    def wait_text(self, text):
        self.wait(repr(text), lambda: any(text in r for r in self.rows()))

    def wait_last(self, text):
        """The row of the cursor ends with `text` (a question waiting)."""
        def probe():
            row, _, _ = self.cursor()
            return self.rows()[row - 1].endswith(text)
        self.wait("the question %r" % text, probe)


def check(condition, message, pane):
    if not condition:
        raise Failed(message + "\n" + pane.dump())


PROMPT = "Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?):"


def scenario(pane, workdir):
    pane.wait_last("Enter your selection:")
    pane.text("1")
    for heading in ("of 76 characters.", "INSERT", "STORE"):
        pane.wait_text(heading)
        pane.keys("Space")
    pane.wait_last("Enter name of data file EXCLUDING extension:")
    pane.text("ADDR")
    pane.keys("Enter")
    pane.wait_last("Name of form EXCLUDING extension or ENTER for new form:")
    pane.keys("Enter")
    pane.wait_last(PROMPT)
    pane.text("I")
    pane.wait_last("Line number:")
    pane.text("1")
    pane.keys("Enter")
    pane.wait_last("Number of lines:")
    pane.text("2")
    pane.keys("Enter")
    pane.wait_text(" 1>")

    row, col, visible = pane.cursor()
    check(col == 4 and visible, "the editor's cursor is not visible at column 4", pane)
    edit_row = row
    # "Der Sir", then back to the "r" to open a blank for the missing "a";
    # a word typed at the end, corrected with Backspace and Delete; then a
    # reference to field 1 (20 wide) that the editor fills with "~".
    pane.text("Der Sir")
    pane.keys(*["Left"] * 6)
    pane.keys("Right", "IC")
    pane.text("a")
    pane.keys("End")
    pane.text(" Xx")
    pane.keys("BSpace", "Left", "DC")
    pane.text("|1\\")
    want = " 1>Dear Sir |1\\" + "~" * 17
    pane.wait("the completed reference", lambda: pane.rows()[edit_row - 1] == want)
    pane.wait("the column indicator", lambda: pane.rows()[24].endswith("COL 30"))
    check(pane.rows()[24] == " " * 73 + "COL 30", "row 25 is %r" % pane.rows()[24], pane)
    check(pane.cursor() == (edit_row, 33, True), "cursor at %s" % (pane.cursor(),), pane)
    pane.keys("Enter")
    pane.wait_text(" 2>")
    pane.text("\\")
    pane.keys("Enter")
    pane.wait_last(PROMPT)
    check(not pane.cursor()[2], "the cursor is visible at the command prompt", pane)
    check(pane.rows()[24] == "", "row 25 still holds %r" % pane.rows()[24], pane)

    pane.text("S")
    pane.wait_last("Name for this form EXCLUDING extension ():")
    pane.text("LETTER")
    pane.keys("Enter")
    pane.wait_last("Enter your selection:")
    pane.text("0")
    pane.wait_text("EXIT=0")

    with open(os.path.join(workdir, "LETTER.FRM"), "rb") as f:
        got = f.read()
    want_bytes = b"Dear Sir |1\\" + b"~" * 17 + b"\r\n\\\r\n\x1a"
    if got != want_bytes:
        raise Failed("LETTER.FRM holds %r, expected %r" % (got, want_bytes))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 1
    binary = os.path.abspath(sys.argv[1])
    if shutil.which("tmux") is None or not os.access(binary, os.X_OK):
        print("SKIP: tmux or %s missing" % binary)
        return SKIP
    workdir = tempfile.mkdtemp(prefix="tabulon-editor-pty-")
    for name, data in (("ADDR.HDR", b"NAME\r\n20\r\nCITY\r\n15\r\n\x1a"),
                       ("ADDR.DTA", b""), ("ADDR.INX", b"")):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    pane = None
    try:
        pane = Pane(workdir, binary)
        scenario(pane, workdir)
    except Failed as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        if pane is not None:
            pane.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    print("PASS: a form typed with the terminal's editing keys is stored byte for byte")
    return 0


if __name__ == "__main__":
    sys.exit(main())
