#!/usr/bin/env python3
"""The real tabulon binary in a tmux pane, printing to a named pipe whose
reader is missing, goes away or stalls.

Proves through the real program what the scripted tests cannot: the
printer is opened and written without blocking, SIGPIPE does not end the
program, a key typed while the printer does not answer is not lost, and
each printer trouble ends in the printer message with a way out.

Usage: printer_pty_test.py PATH_TO_TABULON [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when tmux is missing.
"""

import os
import re
import shlex
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
import tmux_driver as td  # noqa: E402
from tmux_driver import Session, check, wait_until  # noqa: E402

TIMEOUT = td.TIMEOUT
RECORDS = 100
LINES = 20  # form lines a record, 73 bytes each with CR LF
MESSAGE = "...Printer not ready...Correct and press space bar"
LINE = re.compile(r"^N(\d+) +~ ([a-t])\2{58}$")


def write_job(workdir):
    """Data set BIG of RECORDS records and form BIG of LINES lines."""
    def put(name, data):
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(data.encode("latin-1"))
    put("BIG.HDR", "NAME\r\n10\r\nCITY\r\n8\r\n\x1a")
    put("BIG.DTA", "".join("N%-9dC%-7dx" % (r, r) for r in range(1, RECORDS + 1)))
    put("BIG.INX", "".join(" ...%4d" % r for r in range(1, RECORDS + 1)) + "\\...    ")
    put("BIG.FRM", "".join("|1\\~~~~~~~~ " + chr(ord("a") + i) * 59 + "\r\n"
                           for i in range(LINES)) + "\\\r\n\x1a")


def program_command(binary, workdir):
    """The program with the named pipe lp as its printer, then its exit
    status; the terminal modes before and after."""
    q = shlex.quote
    return ("stty -g > %s; TABULON_PRINTER=lp %s; echo EXIT=$?; stty -g > %s; exec sleep 600" %
            (q(os.path.join(workdir, "modes.before")), q(binary),
             q(os.path.join(workdir, "modes.after"))))


def start_printer_run(binary, workdir):
    """Starts the program and a printer run of the job, up to the space bar
    at "Prepare printer"."""
    write_job(workdir)
    os.mkfifo(os.path.join(workdir, "lp"))
    pane = Session(program_command(binary, workdir), cwd=workdir)
    for prompt, keys in (("Enter your selection:", ["2"]),
                         ("Enter name of data file", ["BIG", "Enter"]),
                         ("Enter name of form.", ["BIG", "Enter"]),
                         ("Send form to Printer", ["p"]),
                         ("form feed after each record", ["n"]),
                         ("Normal or Emphasized", ["n"]),
                         ("pause after each record", ["n"]),
                         ("Output All or Selected", ["a"])):
        pane.wait_for(prompt)
        pane.send(*keys)
    pane.wait_for("Prepare printer")
    return pane


def leave(pane, workdir):
    """From the pause prompt after the summary: the menu, 0, the exit and
    the terminal's modes as they were."""
    pane.wait_for("Press space bar to continue")
    pane.send("Space")
    pane.wait_for("Enter your selection:")
    pane.send("0")
    pane.wait_for("EXIT=0")
    after = os.path.join(workdir, "modes.after")
    wait_until("modes.after", lambda: os.path.exists(after) and os.path.getsize(after) > 0)
    with open(os.path.join(workdir, "modes.before")) as f, open(after) as g:
        check(f.read() == g.read(), "terminal modes not restored")


def check_lines(data, what):
    """Whole printer lines of the job, in order, none twice: the record and
    line numbers of each. The first line may be any line of the stream."""
    check(data.endswith(b"\r\n"), "%s does not end with a line end" % what)
    seen = []
    for line in data[:-2].split(b"\r\n"):
        m = LINE.match(line.decode("latin-1"))
        check(m, "%s holds a line that is not whole: %r" % (what, line[:90]))
        seen.append((int(m.group(1)), ord(m.group(2)) - ord("a")))
    r, l = seen[0]
    for got in seen[1:]:
        r, l = (r, l + 1) if l + 1 < LINES else (r + 1, 0)
        check(got == (r, l), "%s: %s follows a line lost or sent twice" % (what, got))
    check(seen[-1] == (RECORDS, LINES - 1), "%s does not end with the last line" % what)
    return seen


class Reader:
    """A reader of the named pipe in a thread: reads until `limit` bytes
    (then closes, or stops reading when `stall`), or until told to stop."""

    def __init__(self, path, limit=None, stall=False):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.limit, self.stall = limit, stall
        self.data = bytearray()
        self.resume = threading.Event()
        self.closed = threading.Event()
        self.stop = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        import select
        while not self.stop:
            if self.limit is not None and len(self.data) >= self.limit:
                if not self.stall:
                    break
                self.resume.wait()
                self.limit = None
            if not select.select([self.fd], [], [], 0.05)[0]:
                continue
            want = 65536 if self.limit is None else self.limit - len(self.data)
            try:
                chunk = os.read(self.fd, want)
            except BlockingIOError:
                continue
            if not chunk and self.limit is None and len(self.data) > 0:
                break  # the program closed the printer at the end of the run
            self.data += chunk
        os.close(self.fd)
        self.closed.set()

    def finish(self):
        self.stop = True
        self.resume.set()
        self.thread.join(TIMEOUT)


# --- The tests. Each gets a fresh tmux server and working directory.

def test_no_reader(binary, workdir):
    """Nobody reads the pipe: the printer does not answer. An Escape typed
    meanwhile is kept; 5 seconds on, the message shows and the Escape
    stops the run."""
    pane = start_printer_run(binary, workdir)
    started = time.monotonic()
    pane.send("Space")
    time.sleep(0.5)
    pane.send("Escape")
    pane.wait_for("*** Printed 0  of  0  records before stopped.", timeout=15)
    waited = time.monotonic() - started
    check(waited >= 4.5, "the run stopped after %.1f s, before the printer had 5 s" % waited)
    rows = pane.screen()
    check(any(r == MESSAGE for r in rows), "no printer message:\n" + pane.dump())
    check(rows[0].startswith("N1 "), "the failed line is not above the message:\n" + pane.dump())
    leave(pane, workdir)


def test_reader_exits(binary, workdir):
    """The reader takes 2000 bytes and goes: a device fault, not SIGPIPE.
    A new reader and the space bar: it gets the failed line whole and the
    rest."""
    pane = start_printer_run(binary, workdir)
    path = os.path.join(workdir, "lp")
    first = Reader(path, limit=2000)
    pane.send("Space")
    pane.wait_for(MESSAGE)
    check(first.closed.wait(TIMEOUT), "the first reader never ended")
    second = Reader(path)
    pane.send("Space")
    pane.wait_for("*** Printed %d  of  %d  records." % (RECORDS, RECORDS))
    check(second.closed.wait(TIMEOUT), "the printer was not closed at the end of the run")
    seen = check_lines(bytes(second.data), "what the second reader got")
    check(seen[0] != (1, 0), "the second reader got the whole stream again")
    leave(pane, workdir)


def test_reader_stalls(binary, workdir):
    """The reader stops reading after 1000 bytes but stays: 5 seconds on,
    the message; it reads again, the space bar goes on where the printer
    stopped taking bytes, and the stream arrives whole, nothing twice."""
    pane = start_printer_run(binary, workdir)
    reader = Reader(os.path.join(workdir, "lp"), limit=1000, stall=True)
    started = time.monotonic()
    pane.send("Space")
    pane.wait_for(MESSAGE, timeout=15)
    waited = time.monotonic() - started
    check(waited >= 4.5, "the message came after %.1f s, before 5 s" % waited)
    reader.resume.set()
    pane.send("Space")
    pane.wait_for("*** Printed %d  of  %d  records." % (RECORDS, RECORDS))
    check(reader.closed.wait(TIMEOUT), "the printer was not closed at the end of the run")
    seen = check_lines(bytes(reader.data), "what the reader got")
    check(seen[0] == (1, 0) and len(seen) == RECORDS * LINES,
          "the reader got %d lines from %s" % (len(seen), seen[0]))
    leave(pane, workdir)


def test_signal_ends_printer_command(binary, workdir):
    """A printer command still running after its job when the program is
    ended by SIGTERM or SIGHUP: its session ends with the program, as at
    the program's own exit."""
    write_job(workdir)
    q = shlex.quote
    command = "|cat > /dev/null; sleep 600 & echo $! > sleeper.pid; wait"
    for signo in (15, 1):
        pid_file = os.path.join(workdir, "sleeper.pid")
        if os.path.exists(pid_file):
            os.remove(pid_file)
        pane = Session("TABULON_PRINTER=%s %s; echo EXIT=$?; exec sleep 600" %
                       (q(command), q(binary)), cwd=workdir)
        for prompt, keys in (("Enter your selection:", ["2"]),
                             ("Enter name of data file", ["BIG", "Enter"]),
                             ("Enter name of form.", ["BIG", "Enter"]),
                             ("Send form to Printer", ["p"]),
                             ("form feed after each record", ["n"]),
                             ("Normal or Emphasized", ["n"]),
                             ("pause after each record", ["n"]),
                             ("Output All or Selected", ["a"]),
                             ("Prepare printer", ["Space"])):
            pane.wait_for(prompt)
            pane.send(*keys)
        pane.wait_for("Press space bar to continue", timeout=15)
        wait_until("sleeper.pid", lambda: os.path.exists(pid_file) and
                   os.path.getsize(pid_file) > 0)
        with open(pid_file) as f:
            sleeper = int(f.read())
        check(td.running(sleeper), "the printer command is not running")
        os.kill(pane.pid_of(binary), signo)
        pane.wait_for("EXIT=%d" % (128 + signo))
        wait_until("the printer command's end", lambda: not td.running(sleeper))
        pane.kill()


TESTS = [test_no_reader, test_reader_exits, test_reader_stalls,
         test_signal_ends_printer_command]

if __name__ == "__main__":
    sys.exit(td.run_tests(TESTS))
