#!/usr/bin/env python3
"""Types a short form into the real tabulon binary in a tmux pane, with the
terminal's own cursor and editing keys and a frame typed and pasted in
UTF-8, stores it and checks the form file's bytes.

Usage: editor_pty_test.py PATH_TO_TABULON
Exit status 0 on success, 1 on a failure, 77 when tmux is missing.
"""

import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
import tmux_driver as td  # noqa: E402
from tmux_driver import Failed, Session  # noqa: E402


def check(condition, message, pane):
    if not condition:
        raise Failed(message + "\n" + pane.dump())


def wait_last(pane, text):
    """The row of the cursor ends with `text` (a question waiting)."""
    def probe():
        row, _, _ = pane.cursor()
        return pane.screen()[row - 1].endswith(text)
    pane.wait_until("the question %r" % text, probe)


PROMPT = "Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?):"


def test_store_typed_form(binary, workdir):
    for name, data in (("ADDR.HDR", b"NAME\r\n20\r\nCITY\r\n15\r\n\x1a"),
                       ("ADDR.DTA", b""), ("ADDR.INX", b"")):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data)
    command = "%s; echo EXIT=$?; exec sleep 600" % shlex.quote(binary)
    with Session(command, cwd=workdir) as pane:
        type_and_store(pane, workdir)



def type_and_store(pane, workdir):
    wait_last(pane, "Enter your selection:")
    pane.type("1")
    for heading in ("of 76 characters.", "INSERT", "STORE"):
        pane.wait_for(heading)
        pane.send("Space")
    wait_last(pane, "Enter name of data file EXCLUDING extension:")
    pane.type("ADDR")
    pane.send("Enter")
    wait_last(pane, "Name of form EXCLUDING extension or ENTER for new form:")
    pane.send("Enter")
    wait_last(pane, PROMPT)
    pane.type("I")
    wait_last(pane, "Line number:")
    pane.type("1")
    pane.send("Enter")
    wait_last(pane, "Number of lines:")
    pane.type("3")
    pane.send("Enter")
    pane.wait_for(" 1>")

    row, col, visible = pane.cursor()
    check(col == 4 and visible, "the editor's cursor is not visible at column 4", pane)
    edit_row = row
    # "Der Sir", then back to the "r" to open a blank for the missing "a";
    # a word typed at the end, corrected with Backspace and Delete; then a
    # reference to field 1 (20 wide) that the editor fills with "~".
    pane.type("Der Sir")
    pane.send(*["Left"] * 6)
    pane.send("Right", "IC")
    pane.type("a")
    pane.send("End")
    pane.type(" Xx")
    pane.send("BSpace", "Left", "DC")
    pane.type("|1\\")
    want = " 1>Dear Sir |1\\" + "~" * 17
    pane.wait_until("the completed reference", lambda: pane.screen()[edit_row - 1] == want)
    pane.wait_until("the column indicator", lambda: pane.screen()[24].endswith("COL 30"))
    check(pane.screen()[24] == " " * 73 + "COL 30", "row 25 is %r" % pane.screen()[24], pane)
    check(pane.cursor() == (edit_row, 33, True), "cursor at %s" % (pane.cursor(),), pane)
    pane.send("Enter")
    pane.wait_for(" 2>")
    # Box lines typed, then pasted with the line break that ends the line.
    pane.type("\u2554\u2550\u2557")
    pane.wait_until("the typed frame", lambda: pane.screen()[edit_row].startswith(
        " 2>\u2554\u2550\u2557"))
    pane.paste("\u2502\u251c\u2518\n")
    pane.wait_for(" 3>")
    pane.type("\\")
    pane.send("Enter")
    wait_last(pane, PROMPT)
    check(not pane.cursor()[2], "the cursor is visible at the command prompt", pane)
    check(pane.screen()[24] == "", "row 25 still holds %r" % pane.screen()[24], pane)

    pane.type("S")
    wait_last(pane, "Name for this form EXCLUDING extension ():")
    pane.type("LETTER")
    pane.send("Enter")
    wait_last(pane, "Enter your selection:")
    pane.type("0")
    pane.wait_for("EXIT=0")
    with open(os.path.join(workdir, "LETTER.FRM"), "rb") as f:
        stored = f.read()
    want = b"Dear Sir |1\\" + b"~" * 17 + b"\r\n\xc9\xcd\xbb\xb3\xc3\xd9\r\n"
    check(stored.startswith(want), "LETTER.FRM holds %r" % stored, pane)


if __name__ == "__main__":
    sys.exit(td.run_tests([test_store_typed_form]))
