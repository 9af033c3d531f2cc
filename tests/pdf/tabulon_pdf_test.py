#!/usr/bin/env python3
"""Runs tabulon-pdf and reads its PDFs back with poppler's tools.

The text through pdftotext, the fonts through pdffonts, the page count
through pdfinfo, a label's cell through a cropped pdftotext.

Usage: tabulon_pdf_test.py PATH_TO_TABULON_PDF [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when poppler-utils is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
TOOLS = ("pdftotext", "pdffonts", "pdfinfo")
GRID_LEFT = {"letter": 18.0, "a4": (595.276 - 576) / 2}
GRID_TOP = {"letter": 0.0, "a4": (841.89 - 792) / 2}

PROGRAM = None


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(args, stdin=b"", **kw):
    return subprocess.run([PROGRAM] + args, input=stdin, capture_output=True, timeout=30, **kw)


def render(tmp, stream, args=(), name="out.pdf"):
    out = os.path.join(tmp, name)
    r = run(["-o", out] + list(args), stdin=stream)
    check(r.returncode == 0, "tabulon-pdf failed: %r" % r.stderr)
    return out


def page_count(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return int(next(l.split()[1] for l in info.splitlines() if l.startswith("Pages:")))


def text_of(pdf, page, x, y, w, h):
    """The text within a box (points) of a page, in the 10-an-inch grid."""
    r = subprocess.run(
        ["pdftotext", "-layout", "-fixed", "7.2", "-f", str(page), "-l", str(page),
         "-x", str(int(x)), "-y", str(int(y)), "-W", str(int(w)), "-H", str(int(h)),
         pdf, "-"], capture_output=True, check=True)
    return r.stdout.decode("utf-8")


def page_lines(pdf, page, paper="letter"):
    text = text_of(pdf, page, GRID_LEFT[paper], GRID_TOP[paper], 576, 792)
    return strip_lines(text.replace("\f", "").split("\n"))


def strip_lines(lines):
    """Trailing blanks of each line, and empty lines before and after, go."""
    lines = [l.rstrip() for l in lines]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def decode(line):
    # Code page 437 as the program shows it (127 is a house there).
    return line.decode("cp437").replace("\x7f", "\u2302")


# --- the tests ---------------------------------------------------------------

BOX = bytes([0xDA]) + bytes([0xC4]) * 10 + bytes([0xBF])
BOXED = [
    bytes([0xC9]) + bytes([0xCD]) * 30 + bytes([0xBB]),
    bytes([0xBA]) + b" Caf\x82 M\x81ller  \x9c 12.50  " + bytes([0xB0, 0xB1, 0xB2, 0xDB]) + b"    "
    + bytes([0xBA]),
    bytes([0xCC]) + bytes([0xCD]) * 14 + bytes([0xCB]) + bytes([0xCD]) * 15 + bytes([0xB9]),
    bytes([0xBA]) + b" left         " + bytes([0xBA]) + b" right         " + bytes([0xBA]),
    bytes([0xC8]) + bytes([0xCD]) * 14 + bytes([0xCA]) + bytes([0xCD]) * 15 + bytes([0xBC]),
    b"",
    b"     " + BOX + b"  " + bytes(range(0xB3, 0xDB)),
    b"                                                                    col 69-80",
]


def test_text(tmp):
    """Every page's text comes back as the stream's lines, on both papers."""
    pages = [
        BOXED,
        [b"Dear Mrs Hoffmann,", b"", b"", b"    your order no. 4711 of 12 May",
         b"    is on its way." + b" " * 40 + b"Total  1,234.00"],
        # Every character the stream can hold, and a full line.
        [bytes(range(0x21, 0x60)), bytes(range(0x60, 0x80)), bytes(range(0x80, 0xB0)), bytes(range(0xE0, 0xFF)),
         b"x" * 80],
    ]
    stream = b"\033E" + b"".join(b"".join(l + b"\r\n" for l in p) + b"\f" for p in pages) + b"\033F"
    for paper in ("letter", "a4"):
        pdf = render(tmp, stream, ["--paper", paper])
        check(page_count(pdf) == len(pages), "%s: %d pages" % (paper, page_count(pdf)))
        for n, lines in enumerate(pages, 1):
            got = page_lines(pdf, n, paper)
            want = strip_lines([decode(l) for l in lines])
            check(got == want, "%s page %d:\n%s\nwanted\n%s" % (paper, n, "\n".join(got),
                                                                   "\n".join(want)))


def test_bold(tmp):
    """The bold face is in the PDF exactly when ESC E switched it on."""
    regular, bold = "DejaVuSansMono", "DejaVuSansMono-Bold"
    cases = [
        (b"plain\r\n", {regular}),
        (b"\033Eall bold\r\n\f\033F", {bold}),
        (b"some \033Ebold\033F words\r\n", {regular, bold}),
        (b"\033X\033Fno bold here\r\n", {regular}),
    ]
    for stream, faces in cases:
        pdf = render(tmp, stream)
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True,
                               check=True).stdout
        # Subset names: ABCDEF+DejaVuSansMono-Bold.
        found = {line.split()[0].split("+")[-1] for line in fonts.splitlines()[2:]}
        check(found == faces, "%r: %s" % (stream, found))


def test_pages(tmp):
    """Pages follow the form feeds and the 66-line pages."""
    record = b"".join(b"line %d\r\n" % i for i in range(66))
    cases = [
        (record + b"\f", [], 1),                        # a full page and its form feed
        ((record + b"\f") * 3, [], 3),
        (b"short\r\n\f" * 4, [], 4),
        (b"a\r\n\f\fb\r\n", [], 3),                     # two form feeds leave a blank page
        (b"".join(b"%d\r\n" % i for i in range(150)), [], 3),   # a print file: no form feeds
        (b"".join(b"%d\r\n" % i for i in range(150)) + b"\x1a" + b"junk\f" * 5, [], 3),
        (b"".join(b"%d\r\n" % i for i in range(150)), ["--lines-per-page", "50"], 3),
        (b"".join(b"%d\r\n" % i for i in range(150)), ["--lines-per-page=70", "--paper=a4"], 3),
    ]
    for stream, args, pages in cases:
        pdf = render(tmp, stream, args)
        check(page_count(pdf) == pages, "%r %s: %d pages, not %d" % (stream[:20], args,
                                                                      page_count(pdf), pages))
    # The first and last lines of a page where they belong.
    pdf = render(tmp, b"".join(b"%d\r\n" % i for i in range(150)))
    check(page_lines(pdf, 2) == [str(i) for i in range(66, 132)], "page 2")


def test_labels(tmp):
    """On a 3 x 10 sheet record k is in cell k, left to right, top to bottom."""
    records = 35
    stream = b""
    for k in range(records):
        lines = [b"Record %d" % k, b"Street %d" % (k * 7), b"", b"Town %d" % (k * 11)]
        stream += b"".join(l + b"\r\n" for l in lines + [b""] * 4)
    pdf = render(tmp, stream, ["--labels", "3x10", "--label-lines", "8"])
    check(page_count(pdf) == 2, "%d sheets" % page_count(pdf))
    # The default sheet: 2 5/8 x 1 inch labels, 1/2 inch from the top, 3/16 from
    # the left, 1/8 between the columns.
    for k in (0, 1, 2, 3, 14, 29, 30, 34):
        sheet, cell = divmod(k, 30)
        x = 0.1875 * 72 + (cell % 3) * 2.75 * 72
        y = 0.5 * 72 + (cell // 3) * 72
        got = strip_lines(text_of(pdf, sheet + 1, x, y, 2.625 * 72, 72).split("\n"))
        want = ["Record %d" % k, "Street %d" % (k * 7), "", "Town %d" % (k * 11)]
        check([l.strip() for l in got] == want, "record %d: %r" % (k, got))


def test_pipes(tmp):
    """Standard input from a pipe, the PDF to a pipe (as with a printer command)."""
    stream = b"".join(b"piped line %d\r\n" % i for i in range(100)) + b"\f"
    out = os.path.join(tmp, "piped.pdf")
    cmd = "cat | %s | cat > %s" % (PROGRAM, out)
    r = subprocess.run(["sh", "-c", cmd], input=stream, capture_output=True, timeout=30)
    check(r.returncode == 0 and r.stderr == b"", "pipeline: %r" % r.stderr)
    check(page_count(out) == 2, "piped: %d pages" % page_count(out))
    check(page_lines(out, 2)[0] == "piped line 66", "piped text")
    r = subprocess.run(["sh", "-c", "cat | %s -o %s -" % (PROGRAM, out)],
                       input=b"again\r\n", capture_output=True, timeout=30)
    check(r.returncode == 0, "-o from a pipe: %r" % r.stderr)
    check(page_lines(out, 1) == ["again"], "-o from a pipe: text")


def test_refusals(tmp):
    """Bad input or usage: a message, non-zero, and the older PDF untouched."""
    old = render(tmp, b"the older PDF\r\n", name="keep.pdf")
    with open(old, "rb") as f:
        old_bytes = f.read()
    with open(os.path.join(tmp, "input.pdf"), "wb") as f:
        f.write(old_bytes)
    os.mkdir(os.path.join(tmp, "adir"))
    cases = [
        (["missing.prn"], b"", 1, "cannot open missing.prn"),
        (["adir"], b"", 1, "adir is a directory"),
        ([], b"", 1, "nothing to print"),
        ([], b"\033E\033F\x1a", 1, "nothing to print"),
        (["input.pdf"], b"", 1, "is a PDF already"),
        (["--paper", "b5"], b"x", 2, "--paper is letter or a4"),
        (["--lines-per-page", "67"], b"x", 2, "--lines-per-page must be 1 to 66"),
        (["--lines-per-page", "0"], b"x", 2, "--lines-per-page needs a whole number"),
        (["--labels", "3x"], b"x", 2, "--labels needs a whole number"),
        (["--labels", "3x10"], b"x", 2, "--labels needs --label-lines"),
        (["--label-lines", "8"], b"x", 2, "need --labels"),
        (["--labels", "3x10", "--label-lines", "8", "--label-gaps", "1in"], b"x", 2,
         "needs two lengths"),
        (["--labels", "3x10", "--label-lines", "8", "--label-margins", "3in,5cm"], b"x", 2,
         "lengths such as"),
        (["--labels", "3x10", "--label-lines", "8", "--label-margins", "6in,0in"], b"x", 2,
         "do not fit"),
        (["--bogus"], b"x", 2, "unknown option --bogus"),
        (["a.prn", "b.prn"], b"x", 2, "only one input file"),
    ]
    for args, stdin, status, message in cases:
        r = run(["-o", old] + args, stdin=stdin, cwd=tmp)
        err = r.stderr.decode()
        check(r.returncode == status and message in err,
              "%s: status %d, %r" % (args, r.returncode, err))
        with open(old, "rb") as f:
            check(f.read() == old_bytes, "%s: the older PDF was changed" % args)
    left = [n for n in os.listdir(tmp) if n.startswith(".")]
    check(not left, "temporary files left: %s" % left)
    # A failed write is reported, not taken for a PDF.
    with open("/dev/full", "wb") as full:
        r = subprocess.run([PROGRAM], input=b"x\r\n", stdout=full, stderr=subprocess.PIPE)
    check(r.returncode == 1 and b"cannot write standard output" in r.stderr,
          "/dev/full: %d %r" % (r.returncode, r.stderr))


def main(argv):
    global PROGRAM
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIPPED: %s not found (Debian package poppler-utils)" % ", ".join(missing))
        return SKIP
    PROGRAM = os.path.abspath(argv[1])
    names = argv[2:] or [n for n in globals() if n.startswith("test_")]
    failures = 0
    for name in names:
        with tempfile.TemporaryDirectory() as tmp:
            try:
                globals()[name](tmp)
                print("PASS", name)
            except Failed as e:
                failures += 1
                print("FAIL", name + ":", e)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
