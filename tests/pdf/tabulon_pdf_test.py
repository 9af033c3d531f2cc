#!/usr/bin/env python3
"""Runs tabulon-pdf and reads its PDFs back with poppler's tools.

The text through pdftotext, the fonts through pdffonts, the page count
through pdfinfo, a label's cell through a cropped pdftotext; every PDF a
test leaves behind must pass qpdf --check.

Usage: tabulon_pdf_test.py PATH_TO_TABULON_PDF [TEST_NAME ...]
Exit status 0 when all pass, 1 on a failure, 77 when poppler-utils or qpdf
is missing.
"""

import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ("pdftotext", "pdffonts", "pdfinfo", "qpdf")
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


def check_valid(tmp):
    """qpdf finds nothing wrong in any PDF under tmp."""
    for folder, _, names in os.walk(tmp):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                if f.read(5) != b"%PDF-":
                    continue
            r = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
            check(r.returncode == 0, "qpdf --check %s: %s" % (os.path.relpath(path, tmp),
                                                            (r.stdout + r.stderr).strip()))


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
        pdf = render(tmp, stream, ["--paper", paper, "--margins", "0"])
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
        # 0x1A ends nothing in the middle of a stream.
        (b"a\r\n\x1ab\r\n\fc\r\n\x1a", [], 2),
        (b"".join(b"%d\r\n" % i for i in range(150)), ["--lines-per-page", "50"], 3),
        (b"".join(b"%d\r\n" % i for i in range(150)), ["--lines-per-page=70", "--paper=a4"], 3),
    ]
    for stream, args, pages in cases:
        pdf = render(tmp, stream, args)
        check(page_count(pdf) == pages, "%r %s: %d pages, not %d" % (stream[:20], args,
                                                                      page_count(pdf), pages))
    # The first and last lines of a page where they belong.
    pdf = render(tmp, b"".join(b"%d\r\n" % i for i in range(150)), ["--margins", "0"])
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
    cmd = "cat | %s --margins 0 | cat > %s" % (PROGRAM, out)
    r = subprocess.run(["sh", "-c", cmd], input=stream, capture_output=True, timeout=30)
    check(r.returncode == 0 and r.stderr == b"", "pipeline: %r" % r.stderr)
    check(page_count(out) == 2, "piped: %d pages" % page_count(out))
    check(page_lines(out, 2)[0] == "piped line 66", "piped text")
    r = subprocess.run(["sh", "-c", "cat | %s --margins=0 -o %s -" % (PROGRAM, out)],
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
        (["--paper", "b55"], b"x", 2, "no paper 'b55'"),
        (["--lines-per-page", "67"], b"x", 2, "--lines-per-page must be 1 to 66"),
        (["--lines-per-page", "0"], b"x", 2, "--lines-per-page needs a whole number"),
        (["--labels", "3x"], b"x", 1, "no label stock '3x'"),
        (["--label-width", "8"], b"x", 2, "for a sheet measured by hand"),
        (["--start-label", "2"], b"x", 2, "--start-label needs --labels"),
        (["--labels", "Avery 3274.2", "--record-lines", "2"], b"x", 2,
         "only rectangular labels"),
        (["--labels", "Avery 5160", "--start-label", "31"], b"x", 2, "must be 1 to 30"),
        (["--labels", "Avery 99999"], b"x", 1, "no label stock 'Avery 99999'"),
        (["--labels", "5160", "--form", "NOFORM"], b"x", 1, "cannot read the form NOFORM.FRM"),
        (["--offset", "2mm"], b"x", 2, "needs two lengths"),
        (["--scale", "3"], b"x", 2, "--scale needs a factor"),
        # Control characters of an argument are quoted, never sent.
        (["--paper", "\x1b]52;c;eA==\x07"], b"x", 2, "U+001B]52;c;eA==U+0007"),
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
        check(b"\x1b" not in r.stderr, "%s: an ESC reached the terminal" % args)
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


# --- label stock, records, paper -----------------------------------------

class Skipped(Exception):
    pass


def needs_database():
    folder = os.environ.get("TABULON_LABEL_TEMPLATES", "/usr/share/libglabels-3.0/templates")
    if not os.path.isdir(folder):
        raise Skipped("no label database (Debian package glabels-data)")


def words(pdf, page=1):
    """The words of a page with their boxes (points from the top left)."""
    r = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"],
                       capture_output=True, text=True, check=True)
    out = []
    for line in r.stdout.splitlines():
        line = line.strip()
        if line.startswith("<word "):
            attrs = dict(a.split("=") for a in line[6:line.index(">")].split())
            text = html.unescape(line[line.index(">") + 1:line.rindex("<")])
            out.append((text, *(float(attrs[k].strip('"')) for k in ("xMin", "yMin", "xMax", "yMax"))))
    return out


def ink_box(pdf, page=1):
    """The box of the page's dark pixels at 72 dpi: left, top, right, bottom."""
    png = subprocess.run(["pdftoppm", "-gray", "-r", "72", "-f", str(page), "-l", str(page), pdf],
                         capture_output=True, check=True).stdout
    # PGM: "P5\n<w> <h>\n255\n" then a byte a pixel.
    fields = png.split(maxsplit=4)
    width, height, data = int(fields[1]), int(fields[2]), fields[4]
    rows = [y for y in range(height) if min(data[y * width:(y + 1) * width]) < 128]
    cols = [x for x in range(width) if min(data[x::width]) < 128]
    return cols[0], rows[0], cols[-1] + 1, rows[-1] + 1


def page_size(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    size = next(l for l in info.splitlines() if l.startswith("Page size:")).split()
    return float(size[2]), float(size[4])


def info_field(pdf, name):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return next((l.split(":", 1)[1].strip() for l in info.splitlines() if l.startswith(name + ":")),
                "")


def address_records(count):
    return b"".join(b"Name %d\r\nStreet %d\r\nTown %d\r\n" % (k, k, k) for k in range(1, count + 1))


def test_label_stock(tmp):
    """Avery 5160 by name, by an equivalent part and by its part alone:
    record k in row (k-1)/3, column (k-1)%3 at the database's positions."""
    needs_database()
    os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
    stream = address_records(35)
    pdfs = [render(tmp, stream, ["--labels", name, "--record-lines", "3"], name=n + ".pdf")
            for n, name in (("a", "Avery 5160"), ("b", "avery 8160"), ("c", "5160"))]
    blobs = [open(p, "rb").read() for p in pdfs]
    check(blobs[0] == blobs[1] == blobs[2], "the three names gave different PDFs")
    pdf = pdfs[0]
    check(page_count(pdf) == 2 and page_size(pdf) == (612, 792), "sheets: %d %s" % (
        page_count(pdf), page_size(pdf)))
    for k in (1, 2, 3, 4, 17, 30, 31, 35):
        sheet, cell = divmod(k - 1, 30)
        x = 0.15625 * 72 + (cell % 3) * 2.78125 * 72
        y = 0.5 * 72 + (cell // 3) * 72
        got = strip_lines(text_of(pdf, sheet + 1, x, y, 2.625 * 72, 72).split("\n"))
        want = ["Name %d" % k, "Street %d" % k, "Town %d" % k]
        check([l.strip() for l in got] == want, "record %d: %r" % (k, got))
    # Started at label 7: the first six cells empty, record 1 in the seventh.
    pdf = render(tmp, stream, ["--labels", "Avery 5160", "--record-lines", "3",
                               "--start-label", "7"])
    for cell in range(6):
        x = 0.15625 * 72 + (cell % 3) * 2.78125 * 72
        y = 0.5 * 72 + (cell // 3) * 72
        check(text_of(pdf, 1, x, y, 2.625 * 72, 72).strip("\n\f ") == "", "cell %d" % (cell + 1))
    got = text_of(pdf, 1, 0.15625 * 72, 2.5 * 72, 2.625 * 72, 72)
    check("Name 1" in got and page_count(pdf) == 2, "start at 7: %r" % got)
    r = subprocess.run([PROGRAM, "--list-labels", "avery", "5160"], capture_output=True, text=True)
    check(r.returncode == 0 and "Avery 5160  Address Labels  2.625 x 1 in, 3 x 10 on US Letter"
          in r.stdout and "8160" in r.stdout, "list: %r" % r.stdout)


def test_form_fits_label(tmp):
    """A form's lines set smaller to fit a label, or refused when they cannot."""
    needs_database()
    six = [b"|1 |2" + b"x" * 22] + [b"line %d" % i for i in range(2, 7)]
    with open(os.path.join(tmp, "label6.frm"), "wb") as f:  # found under its DOS name
        f.write(b"".join(l + b"\r\n" for l in six) + b"\\\r\n\x1a")
    with open(os.path.join(tmp, "BIG.FRM"), "wb") as f:
        f.write(b"".join(b"%d\r\n" % i for i in range(12)) + b"\\\r\n")
    stream = b"".join(b"R%d " % k + b"y" * 22 + b"\r\n" + b"".join(b"line %d\r\n" % i for i in
                                                                 range(2, 7)) for k in range(4))
    r = run(["-o", "six.pdf", "--labels", "Avery 5160", "--form", "LABEL6"], stdin=stream, cwd=tmp)
    check(r.returncode == 0 and r.stderr == b"", "six lines: %r" % r.stderr)
    got = strip_lines(text_of(os.path.join(tmp, "six.pdf"), 1, 0.15625 * 72 + 2.78125 * 72, 36,
                              2.625 * 72, 72).split("\n"))
    check(got and got[0].split()[0] == "R1" and got[-1].strip() == "line 6", "six lines: %r" % got)
    r = run(["-o", "big.pdf", "--labels", "Avery 5160", "--form", "BIG"], stdin=stream, cwd=tmp)
    check(r.returncode == 1 and b"the label holds 10 lines of 50 characters; the form BIG.FRM "
          b"has 12 lines of 2" in r.stderr, "too big: %d %r" % (r.returncode, r.stderr))
    check(not os.path.exists(os.path.join(tmp, "big.pdf")), "a refused job left a PDF")


def test_offset_and_settings(tmp):
    """--offset 2mm,-1mm moves the first glyph by that much; the settings
    file does the same, and the command line wins over it."""
    stream = b"\r\n\r\n     First line\r\n"
    plain = words(render(tmp, stream, name="plain.pdf"))[0]
    moved = words(render(tmp, stream, ["--offset", "2mm,-1mm"], name="moved.pdf"))[0]
    mm = 72 / 25.4
    check(abs(moved[1] - plain[1] - 2 * mm) < 0.05 and abs(moved[2] - plain[2] + mm) < 0.05,
          "offset: %s -> %s" % (plain, moved))
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "tabulon"))
    with open(os.path.join(config, "tabulon", "pdf.conf"), "w") as f:
        f.write("# measured on the office printer\noffset = 2mm,-1mm\n")
    env = dict(os.environ, XDG_CONFIG_HOME=config, SOURCE_DATE_EPOCH="1")
    for args, want in (([], "moved"), (["--offset", "0mm,0mm"], "plain")):
        out = os.path.join(tmp, "conf.pdf")
        r = run(["-o", out] + args, stdin=stream, env=env)
        check(r.returncode == 0, "settings: %r" % r.stderr)
        check(abs(words(out)[0][1] - (moved if want == "moved" else plain)[1]) < 0.05,
              "settings %s" % args)
    with open(os.path.join(config, "tabulon", "pdf.conf"), "w") as f:
        f.write("offest = 2mm,1mm\n")
    r = run(["-o", os.path.join(tmp, "x.pdf")], stdin=stream, env=env)
    check(r.returncode == 2 and b"pdf.conf line 1: no setting 'offest'" in r.stderr,
          "bad settings: %r" % r.stderr)


def test_letters(tmp):
    """A print file of letters without form feeds: one letter a page with
    --form or --record-lines, and duplex puts each on a front side; a form of
    66 lines of zeros gives pages of 66 lines."""
    letter = [b"Tabulon & Co.", b"", b"Dear reader %d,"] + [b"text"] * 28 + [b"Yours"]
    with open(os.path.join(tmp, "LETTER.FRM"), "wb") as f:
        f.write(b"".join(l + b"\r\n" for l in letter) + b"\\\r\n")
    # 1 GB of zeros, a sparse file, and an end marker after them: the form's
    # 66 lines are taken from the zeros, the file is not read to its end.
    with open(os.path.join(tmp, "ZEROS.FRM"), "wb") as f:
        f.truncate(1 << 30)
        f.seek(1 << 30)
        f.write(b"\\\r\n")
    stream = b"".join(b"".join((l % k if b"%d" in l else l) + b"\r\n" for l in letter)
                      for k in range(1, 6)) + b"\x1a"
    for args, pages in ((["--form", "LETTER"], 5), (["--record-lines", "32"], 5),
                        (["--form", "LETTER", "--duplex"], 9), (["--form", "ZEROS"], 3), ([], 3)):
        out = os.path.join(tmp, "letters.pdf")
        r = run(["-o", out] + args, stdin=stream, cwd=tmp)
        check(r.returncode == 0, "%s: %r" % (args, r.stderr))
        check(page_count(out) == pages, "%s: %d pages" % (args, page_count(out)))
        if pages >= 5:  # a letter a page
            step = 2 if "--duplex" in args else 1
            for n in range(1, 6):
                first = words(out, 1 + (n - 1) * step)
                check([w[0] for w in first[:2]] == ["Tabulon", "&"] and
                      ("%d," % n) in [w[0] for w in first], "%s page %d" % (args, n))
    check(info_field(out, "Title") == "standard input", "title %r" % info_field(out, "Title"))


def test_margins(tmp):
    """By default nothing lies closer than 0.25 in to the edge, on letter and
    A4; --margins 0 gives the exact grid."""
    page = b"".join(b"M" * 80 + b"\r\n" for _ in range(66))
    for paper, args in (("letter", []), ("a4", []), ("legal", []), ("letter", ["--header", "%p/%P"])):
        pdf = render(tmp, page, ["--paper", paper] + args)
        w, h = page_size(pdf)
        check(len(words(pdf)) == 66 + (1 if args else 0), "%s: words" % paper)
        left, top, right, bottom = ink_box(pdf)
        check(left >= 18 and top >= 18 and right <= w - 18 and bottom <= h - 18,
              "%s %s: ink at %s on %s" % (paper, args, (left, top, right, bottom), (w, h)))
    pdf = render(tmp, page, ["--margins", "0"])
    check(ink_box(pdf)[1] < 4, "--margins 0: first line at %s" % (ink_box(pdf),))
    # The header holds the page and the count; the page's own text is intact.
    pdf = render(tmp, page * 3, ["--header", "Report - page %p of %P", "--footer", "end %p"])
    texts = [w[0] for w in words(pdf, 2)]
    check(texts[:5] == ["Report", "-", "page", "2", "of"] and texts[5] == "3" and
          texts[-2:] == ["end", "2"] and texts.count("M" * 80) == 66, "header: %s" % texts[:8])
    # From standard input, %P too: the stream is kept for the count.
    r = subprocess.run(["sh", "-c", "cat | %s --header 'of %%P'" % PROGRAM], input=page * 2,
                       capture_output=True)
    check(r.returncode == 0 and r.stdout.startswith(b"%PDF"), "%%P from a pipe: %r" % r.stderr)


def test_reproducible(tmp):
    """With SOURCE_DATE_EPOCH the same input gives the same bytes, dated so."""
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    blobs = []
    for name in ("one.pdf", "two.pdf"):
        out = os.path.join(tmp, name)
        time.sleep(1.1 if blobs else 0)
        r = run(["-o", out, "--labels", "3x10", "--record-lines", "3"], stdin=address_records(40),
                env=env)
        check(r.returncode == 0, "run: %r" % r.stderr)
        blobs.append(open(out, "rb").read())
    check(blobs[0] == blobs[1], "two runs differ")
    check("2023" in info_field(out, "CreationDate") and info_field(out, "Creator") ==
          "tabulon-pdf", "metadata")


def test_alignment_sheet(tmp):
    """The alignment sheet numbers each label and needs no input."""
    needs_database()
    out = os.path.join(tmp, "align.pdf")
    r = run(["-o", out, "--labels", "Avery 5160", "--alignment-test"])
    check(r.returncode == 0 and page_count(out) == 1, "alignment: %r" % r.stderr)
    # Label 30's number lies in the last label's box.
    got = text_of(out, 1, 0.15625 * 72 + 2 * 2.78125 * 72, 9.5 * 72, 2.625 * 72, 72)
    check("30" in got, "label 30: %r" % got)


def test_overprint(tmp):
    """A place overprinted millions of times costs no memory: 40 MB of "A\\r"
    under a 120 MiB address-space limit."""
    import resource
    stream = os.path.join(tmp, "over.prn")
    with open(stream, "wb") as f:
        f.write(b"A\r" * 20000000)
    limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (120 << 20, 120 << 20))
    # The address sanitizer reserves more address space than any such limit.
    with open(PROGRAM, "rb") as f:
        sanitized = b"__asan_init" in f.read()
    r = subprocess.run([PROGRAM, "-o", os.path.join(tmp, "over.pdf"), stream],
                       preexec_fn=None if sanitized else limit, capture_output=True, timeout=120)
    check(r.returncode == 0 and page_count(os.path.join(tmp, "over.pdf")) == 1,
          "overprint: %d %r" % (r.returncode, r.stderr))


def test_print_pdf(tmp):
    """tabulon-print --pdf: a letter to a page from the job itself, and a
    label sheet in bold with --printer --emphasized."""
    needs_database()
    printer = os.path.join(os.path.dirname(PROGRAM), "tabulon-print")
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    for name in ("ADDR.HDR", "ADDR.DTA", "ADDR.INX", "LETTER.FRM", "LABELS.FRM"):
        shutil.copy(os.path.join(examples, name), tmp)
    r = subprocess.run([printer, "--pdf", "ADDR", "LETTER", "letters.pdf"], cwd=tmp,
                       capture_output=True, timeout=60)
    out = os.path.join(tmp, "letters.pdf")
    check(r.returncode == 0 and page_count(out) == 25, "letters: %r" % r.stderr)
    check(info_field(out, "Title") == "ADDR with LETTER" and
          info_field(out, "Creator") == "tabulon-print", "letters: metadata")
    for page in (1, 2, 25):
        check([w[0] for w in words(out, page)[:3]] == ["HARBOUR", "LANE", "BOOKS"],
              "letter %d does not start its page" % page)
    r = subprocess.run([printer, "--pdf", "--printer", "--emphasized", "--labels", "Avery 5160",
                        "--start-label", "4", "ADDR", "LABELS", "labels.pdf"], cwd=tmp,
                       capture_output=True, timeout=60)
    out = os.path.join(tmp, "labels.pdf")
    check(r.returncode == 0 and page_count(out) == 1, "labels: %r" % r.stderr)
    fonts = subprocess.run(["pdffonts", out], capture_output=True, text=True).stdout
    check("DejaVuSansMono-Bold" in fonts and "DejaVuSansMono " not in fonts, "labels: not bold")
    first = text_of(out, 1, 0.15625 * 72, 1.5 * 72, 2.625 * 72, 72)
    check(first.strip() and text_of(out, 1, 0.15625 * 72, 0.5 * 72, 2.625 * 72, 72).strip("\n\f ")
          == "", "labels: start at 4: %r" % first)
    r = subprocess.run([printer, "--pdf", "--labels", "Avery 5160", "ADDR", "LETTER", "x.pdf"],
                       cwd=tmp, capture_output=True, timeout=60)
    check(r.returncode == 1 and b"the form LETTER.FRM has 32 lines" in r.stderr and
          not os.path.exists(os.path.join(tmp, "x.pdf")), "too big: %r" % r.stderr)
    # The stock's database is read ahead while the records are merged: what
    # goes wrong is still told in the job's order, and a stock the command
    # line does not name is the form's layout file's.
    with open(os.path.join(tmp, "LABELS.PDL"), "w") as f:
        f.write("--labels Nope 123\n")
    for args, env, status, words_ in [
            (["--labels", "Nope 1", "ADDR"], {}, 1, b"no label stock 'Nope 1' in the database"),
            (["ADDR"], {}, 1, b"no label stock 'Nope 123' in the database"),
            (["--labels", "Avery 5160", "ADDR"], {}, 0, b"Printed 25 of 25 records."),
            (["--labels", "Nope 1", "NOSET"], {}, 1, b"NOSET.HDR: File not found"),
            (["--labels", "Nope 1", "--paper", "nopaper", "ADDR"], {}, 2, b"no paper 'nopaper'"),
            (["--labels", "Avery 5160", "ADDR"], {"TABULON_LABEL_TEMPLATES": "/nonexistent"}, 1,
             b"the label database is missing"),
    ]:
        r = subprocess.run([printer, "--pdf"] + args + ["LABELS", "x.pdf"], cwd=tmp,
                           capture_output=True, timeout=60, env=dict(os.environ, **env))
        check(r.returncode == status and words_ in r.stderr, "%s: %r" % (args, r.stderr))


def test_code_pages(tmp):
    """The glyphs and the text layer are of the folder's code page: of the
    input's folder for tabulon-pdf, of the data set's for tabulon-print."""
    importer = os.path.join(os.path.dirname(PROGRAM), "tabulon-import")
    printer = os.path.join(os.path.dirname(PROGRAM), "tabulon-print")
    for page, name in (("865", "S\u00f8ren \u00d8stergaard"), ("852", "\u0141\u00f3d\u017a")):
        folder = os.path.join(tmp, page)
        os.mkdir(folder)
        with open(os.path.join(folder, "in.csv"), "w", encoding="utf-8") as f:
            f.write("NAME\n" + name + "\n")
        r = subprocess.run([importer, "--codepage", page, "in.csv", "SET"], cwd=folder,
                           capture_output=True, timeout=30)
        check(r.returncode == 0, "import %s: %r" % (page, r.stderr))
        with open(os.path.join(folder, "F.FRM"), "wb") as f:
            f.write(b"|1\\\r\n\\\r\n\x1a")
        stream = os.path.join(folder, "STREAM")
        with open(stream, "wb") as f:
            f.write(name.encode("cp" + page) + b"\r\n")
        got = [l.strip() for l in page_lines(render(tmp, b"", [stream]), 1)]
        check(got == [name], "tabulon-pdf %s: %r" % (page, got))
        r = subprocess.run([printer, "--pdf", "SET", "F", "out.pdf"], cwd=folder,
                           capture_output=True, timeout=60)
        check(r.returncode == 0, "tabulon-print --pdf %s: %r" % (page, r.stderr))
        got = [l.strip() for l in page_lines(os.path.join(folder, "out.pdf"), 1)]
        check(got == [name], "tabulon-print --pdf %s: %r" % (page, got))


def copy_examples(tmp, names=("ADDR.HDR", "ADDR.DTA", "ADDR.INX", "LETTER.FRM")):
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    for name in names:
        shutil.copy(os.path.join(examples, name), tmp)


def test_print_split_pdf(tmp):
    """tabulon-print --pdf --split: a PDF per record, named by the pattern,
    holding that record's page of the combined PDF, which is written beside
    them only when OUTPUT is named."""
    printer = os.path.join(os.path.dirname(PROGRAM), "tabulon-print")
    copy_examples(tmp)
    r = subprocess.run([printer, "--pdf", "--split", "out/{#:2}-{LAST}.pdf", "ADDR", "LETTER",
                        "all.pdf"], cwd=tmp, capture_output=True, timeout=60)
    check(r.returncode == 0 and b"Split into 25 files." in r.stderr, "split: %r" % r.stderr)
    combined = os.path.join(tmp, "all.pdf")
    files = sorted(os.listdir(os.path.join(tmp, "out")))
    check(len(files) == 25 and page_count(combined) == 25, "split: %r" % files)
    for k in (1, 2, 25):
        name = files[k - 1]
        pdf = os.path.join(tmp, "out", name)
        check(name.startswith("%02d-" % k) and page_count(pdf) == 1, "record %d: %s" % (k, name))
        last = name[3:-4]
        text = page_lines(pdf, 1)
        check(text == page_lines(combined, k) and any(last in line for line in text),
              "record %d's PDF is not its page: %r" % (k, text))
        check(info_field(pdf, "Title") == "ADDR with LETTER, record %d" % k, "record %d: title" % k)
    # Without OUTPUT only the records' files; nothing else in the folder.
    r = subprocess.run([printer, "--pdf", "--split", "only/{#}.pdf", "ADDR", "LETTER"], cwd=tmp,
                       capture_output=True, timeout=60)
    check(r.returncode == 0 and len(os.listdir(os.path.join(tmp, "only"))) == 25,
          "split alone: %r" % r.stderr)
    check(sorted(os.listdir(tmp)) == sorted(["ADDR.HDR", "ADDR.DTA", "ADDR.INX", "LETTER.FRM",
                                             "all.pdf", "out", "only"]), "stray files")
    # A run over the files of the one before replaces them and says so.
    r = subprocess.run([printer, "--pdf", "--split", "only/{#}.pdf", "ADDR", "LETTER"], cwd=tmp,
                       capture_output=True, timeout=60)
    check(r.returncode == 0 and
          b"Split into 25 files; 25 files were there and were replaced." in r.stderr,
          "split again: %r" % r.stderr)
    # A value a record's code cannot take is told by the record's place in
    # the run, not as the first record of its own PDF.
    r = subprocess.run([printer, "--pdf", "--split", "bad/{#}.pdf", "--from-record", "5",
                        "--barcode", "ean13@6,1,10x1", "ADDR", "LETTER"], cwd=tmp,
                       capture_output=True, timeout=60)
    check(r.returncode == 1 and r.stderr.startswith(b"tabulon-print: record 5 (page 1): ean13 "),
          "refused code: %r" % r.stderr)


def test_print_groups_pdf(tmp):
    """tabulon-print --pdf --group-by: each page of a group a page of the
    PDF, the head on every page; with --split a PDF per group holding its
    own pages."""
    printer = os.path.join(os.path.dirname(PROGRAM), "tabulon-print")
    copy_examples(tmp, ("INVLINES.HDR", "INVLINES.DTA", "INVLINES.INX", "INVOICES.FRM"))
    job = ["--group-by", "CUSTNO", "--detail", "14", "--detail-room", "10", "--continued",
           "continued on the next page"]
    r = subprocess.run([printer, "--pdf"] + job + ["INVLINES", "INVOICES", "all.pdf"], cwd=tmp,
                       capture_output=True, timeout=60)
    combined = os.path.join(tmp, "all.pdf")
    # Five customers; the third has 14 lines and goes on over a second page.
    check(r.returncode == 0 and page_count(combined) == 6, "groups: %r" % r.stderr)
    third, fourth = page_lines(combined, 3), page_lines(combined, 4)
    check(third[0].strip() == "HARBOUR LANE BOOKS" and fourth[0].strip() == "HARBOUR LANE BOOKS",
          "the head is not on every page: %r" % fourth)
    check(third[-1].strip() == "continued on the next page" and
          not any("Total due" in line for line in third), "page 3: %r" % third)
    check(any("Total due" in line and "315.70" in line for line in fourth), "page 4: %r" % fourth)
    # A footer's page numbers count each group's own pages, or the file's.
    for how, expected in (([], ["1 of 1", "1 of 1", "1 of 2", "2 of 2", "1 of 1", "1 of 1"]),
                          (["--page-numbers", "file"], ["%d of 6" % p for p in range(1, 7)])):
        r = subprocess.run([printer, "--pdf", "--footer", "Page %p of %P"] + how + job +
                           ["INVLINES", "INVOICES", "numbered.pdf"], cwd=tmp,
                           capture_output=True, timeout=60)
        numbered = os.path.join(tmp, "numbered.pdf")
        check(r.returncode == 0, "page numbers: %r" % r.stderr)
        for page, want in enumerate(expected, 1):
            text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), numbered, "-"],
                                  capture_output=True, text=True).stdout
            check("Page " + want in text, "page %d of %r: %r" % (page, how, text[-80:]))
    r = subprocess.run([printer, "--pdf", "--split", "out/{CUSTNO}.pdf"] + job +
                       ["INVLINES", "INVOICES"], cwd=tmp, capture_output=True, timeout=60)
    files = sorted(os.listdir(os.path.join(tmp, "out")))
    check(r.returncode == 0 and files == ["%d.pdf" % n for n in range(10001, 10006)],
          "split groups: %r %r" % (files, r.stderr))
    check([page_count(os.path.join(tmp, "out", f)) for f in files] == [1, 1, 2, 1, 1],
          "pages of the groups' PDFs")
    check(info_field(os.path.join(tmp, "out", "10003.pdf"), "Title") ==
          "INVLINES with INVOICES, group 3", "a group's PDF: title")


def test_print_pdf_module(tmp):
    """tabulon-print loads no drawing library until --pdf, and then takes its
    module from beside itself or from ../lib/tabulon, never from a folder the
    environment names; a missing module is a plain failure."""
    build = os.path.dirname(PROGRAM)
    printer = os.path.join(build, "tabulon-print")
    module = os.path.join(build, "tabulon-pdf-module.so")
    needed = subprocess.run(["ldd", printer], capture_output=True, text=True).stdout
    check("cairo" not in needed and "fontconfig" not in needed, "tabulon-print links: " + needed)
    copy_examples(tmp)
    for where, module_in, env in [
            ("beside", "bin", {}),
            ("installed", "lib/tabulon", {}),
            ("missing", None, {"LD_LIBRARY_PATH": build}),
    ]:
        root = os.path.join(tmp, where)
        os.makedirs(os.path.join(root, "bin"))
        shutil.copy(printer, os.path.join(root, "bin"))
        if module_in:
            os.makedirs(os.path.join(root, module_in), exist_ok=True)
            shutil.copy(module, os.path.join(root, module_in))
        # A module in the current folder is not taken either.
        shutil.copy(module, tmp)
        r = subprocess.run([os.path.join(root, "bin", "tabulon-print"), "--pdf", "ADDR", "LETTER",
                            "out.pdf"], cwd=tmp, capture_output=True, timeout=60,
                           env=dict(os.environ, **env))
        if module_in:
            check(r.returncode == 0 and page_count(os.path.join(tmp, "out.pdf")) == 25,
                  "%s: %r" % (where, r.stderr))
        else:
            check(r.returncode == 1 and r.stderr.startswith(
                b"tabulon-print: --pdf needs the PDF module tabulon-pdf-module.so") and
                  b"No such file" in r.stderr, "%s: %r" % (where, r.stderr))
        os.remove(os.path.join(tmp, "tabulon-pdf-module.so"))
        if os.path.exists(os.path.join(tmp, "out.pdf")):
            os.remove(os.path.join(tmp, "out.pdf"))


def import_set(tmp, name, rows, lengths=None):
    """A data set made by tabulon-import from CSV rows (the first the names)."""
    importer = os.path.join(os.path.dirname(PROGRAM), "tabulon-import")
    csv = os.path.join(tmp, name + ".csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("".join(",".join(r) + "\n" for r in rows))
    args = [importer] + (["--lengths", lengths] if lengths else []) + [csv, name]
    r = subprocess.run(args, cwd=tmp, capture_output=True, timeout=30)
    check(r.returncode == 0, "import: %r" % r.stderr)


def write_form(tmp, name, lines):
    with open(os.path.join(tmp, name), "wb") as f:
        f.write(b"".join(l.encode("cp437") + b"\r\n" for l in lines) + b"\\\r\n\x1a")


def print_pdf(tmp, args):
    printer = os.path.join(os.path.dirname(PROGRAM), "tabulon-print")
    return subprocess.run([printer, "--pdf"] + args, cwd=tmp, capture_output=True, timeout=60)


def scan(pdf, page, box=None):
    """What zbarimg reads on a page rendered at 300 dpi (within a box of
    points), one code a line, sorted."""
    crop = [] if box is None else ["-x", str(int(box[0] * 300 / 72)), "-y",
                                   str(int(box[1] * 300 / 72)), "-W", str(int(box[2] * 300 / 72)),
                                   "-H", str(int(box[3] * 300 / 72))]
    png = subprocess.run(["pdftoppm", "-r", "300", "-png", "-f", str(page), "-l", str(page)] + crop +
                         [pdf], capture_output=True, check=True).stdout
    r = subprocess.run(["zbarimg", "-q", "--raw", "-"], input=png, capture_output=True)
    return r.stdout.decode("utf-8")


def test_barcodes(tmp):
    """A Code 128 from one field and a QR from two joined lines on 30 Avery
    5160 labels read back as each record's values; a wrong check digit or a
    value a code cannot take stops the job naming the record, and no PDF."""
    needs_database()
    if shutil.which("zbarimg") is None:
        raise Skipped("no zbarimg (Debian package zbar-tools)")
    rows = [["NAME", "CODE", "CITY"]] + [["Person %d" % k, "ABC-%d" % (k * 37), "City %d" % k]
                                         for k in range(1, 31)]
    import_set(tmp, "Q", rows)
    write_form(tmp, "A.FRM", ["|1\\" + " " * 14 + "|-3\\", "|2\\" + " " * 14 + "|-2\\", "", "",
                              ""])
    r = print_pdf(tmp, ["--labels", "Avery 5160", "--barcode", "code128@2,1,16x3", "--barcode",
                        "qr@1,18,8x5", "Q", "A", "a.pdf"])
    out = os.path.join(tmp, "a.pdf")
    check(r.returncode == 0 and page_count(out) == 1, "labels: %r" % r.stderr)
    # The whole sheet at once, as a scanner sees it, and each label alone.
    want = sorted(["ABC-%d" % (k * 37) for k in range(1, 31)] +
                  ["City %d\nABC-%d" % (k, k * 37) for k in range(1, 31)])
    r = subprocess.run(["zbarimg", "-q", "--xml", "-"], capture_output=True, input=subprocess.run(
        ["pdftoppm", "-r", "300", "-png", out], capture_output=True, check=True).stdout)
    got = sorted(html.unescape(d) for d in re.findall(r"<data><!\[CDATA\[(.*?)\]\]></data>",
                                                      r.stdout.decode("utf-8"), re.S))
    check(got == want, "the sheet: %d of %d codes read" % (len(set(got) & set(want)), len(want)))
    for k in range(1, 31):
        row, column = divmod(k - 1, 3)
        box = (0.15625 * 72 + column * 2.78125 * 72, 36 + row * 72, 2.625 * 72, 72)
        got = sorted(scan(out, 1, box).split("\n"))
        want = sorted(["ABC-%d" % (k * 37), "City %d" % k, "ABC-%d" % (k * 37), ""])
        check(got == want, "label %d: %r" % (k, got))
        text = text_of(out, 1, *box)
        check("Person %d" % k in text and "ABC" not in text, "label %d's text: %r" % (k, text))
    # Check digits: added, taken when right, refused when wrong.
    for value, ok in (("400638133393", True), ("4006381333931", True), ("4006381333932", False),
                      ("40063813339", False), ("40063A133393", False)):
        stream = b"Harbour Lane\r\n" + value.encode() + b"\r\n\f"
        r = run(["-o", os.path.join(tmp, "e.pdf"), "--barcode", "ean13+text@2,1,20x4"],
                stdin=b"first\r\n\f" + stream)
        if ok:
            check(r.returncode == 0 and scan(os.path.join(tmp, "e.pdf"), 2) ==
                  "4006381333931\n", "%s: %r" % (value, r.stderr))
            os.remove(os.path.join(tmp, "e.pdf"))
        else:
            check(r.returncode == 1 and r.stderr.startswith(
                b"tabulon-pdf: record 2 (page 2): ean13 \"" + value.encode() + b"\": ") and
                  not os.path.exists(os.path.join(tmp, "e.pdf")), "%s: %r" % (value, r.stderr))
    r = run(["-o", os.path.join(tmp, "e.pdf"), "--barcode", "ean13@1,1,20x4"],
            stdin=b"4006381333932\r\n")
    check(b"the check digit is 2, the digits before it give 1" in r.stderr, "reason: %r" % r.stderr)
    # Too long for its area, a bad option.
    r = run(["-o", os.path.join(tmp, "e.pdf"), "--dpi", "72", "--barcode", "code128@1,1,20x1"],
            stdin=b"a rather long value.\r\n")
    check(r.returncode == 1 and b"too long for its area" in r.stderr, "too long: %r" % r.stderr)
    for bad in ("code93@1,1,2x2", "qr:X@1,1,2x2", "ean13@1,1", "qr+text@1,1,5x5", "qr@1,79,5x5"):
        r = run(["-o", os.path.join(tmp, "e.pdf"), "--barcode", bad], stdin=b"x\r\n")
        check(r.returncode == 2 and bad.encode() in r.stderr, "%s: %r" % (bad, r.stderr))


def png_bytes(width, height):
    import struct
    import zlib
    raw = b"".join(b"\x00" + b"\xc8\x1e\x1e" * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0,
                                                               0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def images_of(pdf):
    r = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True)
    return [l.split()[:2] for l in r.stdout.splitlines()[2:] if l.split()[2] == "image"]


def test_images_and_layout_file(tmp):
    """A PNG letterhead on the first page only, an SVG on every page; the
    same settings from the form's layout file, the command line winning."""
    if shutil.which("pdfimages") is None:
        raise Skipped("no pdfimages")
    with open(os.path.join(tmp, "logo.png"), "wb") as f:
        f.write(png_bytes(40, 20))
    with open(os.path.join(tmp, "seal.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">'
                '<circle cx="5" cy="5" r="4"/></svg>')
    stream = b"Dear reader,\r\n\fpage two\r\n\f"
    out = os.path.join(tmp, "l.pdf")
    r = run(["-o", out, "--image", "logo.png@1,60,20x5:first", "--image", "seal.svg@60,1,8x4"],
            stdin=stream, cwd=tmp)
    check(r.returncode == 0, "images: %r" % r.stderr)
    pages = [p for p, _ in images_of(out)]
    check(pages == ["1", "1", "2"], "images on pages %s" % pages)
    # Aspect kept: the 2:1 logo is as wide as its 20 columns, half as high.
    r = run(["-o", out, "--image", "logo.png@1,60,20x10"], stdin=b"\r\n", cwd=tmp)
    left, top, right, bottom = ink_box(out)
    check(abs((right - left) - 20 * 7.2 * 0.955) < 3 and abs((right - left) - 2 * (bottom - top)) < 3,
          "logo box %s" % ((left, top, right, bottom),))
    for bad, words_ in (("missing.png@1,1,5x5", b"cannot read the image"),
                        ("A.FRM@1,1,5x5", b"neither a PNG nor an SVG")):
        with open(os.path.join(tmp, "A.FRM"), "w") as f:
            f.write("x")
        r = run(["-o", out + "x", "--image", bad], stdin=stream, cwd=tmp)
        check(r.returncode == 1 and words_ in r.stderr, "%s: %r" % (bad, r.stderr))

    # The layout file beside the form: read by both tools.
    os.makedirs(os.path.join(tmp, "forms"))
    shutil.copy(os.path.join(tmp, "logo.png"), os.path.join(tmp, "forms"))
    import_set(tmp, "S", [["NAME", "CODE"], ["Ann", "X-1"], ["Bob", "X-2"]])
    write_form(tmp, "S.FRM", ["Dear |-1\\,", "|-2\\"])
    with open(os.path.join(tmp, "S.PDL"), "w") as f:
        f.write("# labels for the parcel desk\n--labels 3x10\n--barcode=code128@2,1,20x1\n"
                "--image forms/logo.png@1,20,5x2\n")
    out = os.path.join(tmp, "s.pdf")
    r = print_pdf(tmp, ["S", "S", "s.pdf"])
    check(r.returncode == 0 and page_count(out) == 1 and len(images_of(out)) == 2,
          "print with S.PDL: %r" % r.stderr)
    if shutil.which("zbarimg"):
        check(sorted(scan(out, 1).split()) == ["X-1", "X-2"], "codes from S.PDL")
    # The command line wins: a measured sheet of 2 x 5.
    r = print_pdf(tmp, ["--labels", "2x5", "S", "S", "s.pdf"])
    bob = [w for w in words(out) if w[0] == "Bob"]
    check(r.returncode == 0 and bob and bob[0][1] > 300, "command line over S.PDL: %r" % bob)
    r = run(["-o", out, "--form", "S"], stdin=b"Dear Ann,\r\nX-1\r\n", cwd=tmp)
    check(r.returncode == 0 and len(images_of(out)) == 1, "tabulon-pdf --form S: %r" % r.stderr)
    with open(os.path.join(tmp, "S.PDL"), "a") as f:
        f.write("--lables 3x10\n")
    r = print_pdf(tmp, ["S", "S", "s.pdf"])
    check(r.returncode == 2 and b"S.PDL line 5: no layout option '--lables'" in r.stderr,
          "bad S.PDL: %r" % r.stderr)


def test_labels_never_lose_a_character(tmp):
    """The widest line the merge can give sets the size; what cannot fit at
    half size is refused unless --cut, and cuts are told by both tools."""
    needs_database()
    import_set(tmp, "P", [["NAME"], ["J\u00fcrgen M\u00fcller-L\u00fcde"], ["Anna Li"]], "26")
    write_form(tmp, "L.FRM", ["Dear |-1\\"])
    r = print_pdf(tmp, ["--labels", "Avery L7160", "P", "L", "l.pdf"])
    out = os.path.join(tmp, "l.pdf")
    check(r.returncode == 0 and b"cut" not in r.stderr, "L7160: %r" % r.stderr)
    text = text_of(out, 1, 0, 0, 612, 120)
    check("Dear J\u00fcrgen M\u00fcller-L\u00fcde" in text, "L7160: %r" % text)
    first = [w for w in words(out) if w[0] == "Dear"][0]
    check(first[4] - first[2] < 11, "not set smaller: %s" % (first,))
    # A line that cannot fit even at half size.
    import_set(tmp, "W", [["NAME"], ["x" * 70]], "70")
    r = print_pdf(tmp, ["--labels", "Avery L7160", "W", "L", "w.pdf"])
    check(r.returncode == 1 and b"line 1 can be 75 characters wide, 9 as typed" in r.stderr and
          b"--cut" in r.stderr and not os.path.exists(os.path.join(tmp, "w.pdf")),
          "refused: %r" % r.stderr)
    r = print_pdf(tmp, ["--labels", "Avery L7160", "--cut", "W", "L", "w.pdf"])
    check(r.returncode == 0 and b"characters past the" in r.stderr and b"were cut" in r.stderr,
          "--cut: %r" % r.stderr)
    # tabulon-pdf measures the stream itself.
    r = run(["-o", out, "--labels", "Avery L7160", "--record-lines", "1"],
            stdin="Dear J\u00fcrgen M\u00fcller-L\u00fcde\r\n".encode("cp437"))
    check(r.returncode == 0 and r.stderr == b"" and "M\u00fcller-L\u00fcde" in
          text_of(out, 1, 0, 0, 612, 120), "tabulon-pdf: %r" % r.stderr)
    r = run(["-o", out, "--labels", "3x10"], stdin=b"one\r\ntwo\r\n")
    check(r.returncode == 1 and b"nothing ends the records" in r.stderr, "undelimited: %r" %
          r.stderr)
    # An empty selection: no PDF, and a word.
    r = print_pdf(tmp, ["--where", "NAME=Nobody", "P", "L", "none.pdf"])
    check(r.returncode == 1 and b"nothing to print" in r.stderr and
          not os.path.exists(os.path.join(tmp, "none.pdf")), "empty: %r" % r.stderr)


def test_page_faults(tmp):
    """--margins 0 keeps header and footer on the paper; a UTF-8 print file
    reads as UTF-8; endless form feeds, an offset off the paper, a FIFO as
    pdf.conf and a bad value there are refused, naming file and line."""
    out = os.path.join(tmp, "m.pdf")
    page = b"".join(b"line %d\r\n" % i for i in range(1, 67))
    for args in (["--footer", "the end"], ["--header", "top", "--footer", "the end"]):
        r = run(["-o", out, "--margins", "0"] + args, stdin=page)
        check(r.returncode == 0, "%s: %r" % (args, r.stderr))
        ws = words(out)
        first = [w for w in ws if w[0] == "line"][0]
        last = [w for w in ws if w[0] == "end"][0]
        check(first[2] >= 0 and last[4] <= 792 and len([w for w in ws if w[0] == "line"]) == 66,
              "%s: first %s, footer %s" % (args, first, last))
    r = run(["-o", out], stdin="J\u00fcrgen M\u00fcller \u2502 \u00e9t\u00e9\r\n".encode("utf-8"))
    check(r.returncode == 0 and "J\u00fcrgen M\u00fcller \u2502 \u00e9t\u00e9" in
          text_of(out, 1, 0, 0, 612, 100), "utf-8: %r" % text_of(out, 1, 0, 0, 612, 100))
    r = run(["-o", out], stdin="J\u00fcrgen \u2502\r\n".encode("cp437"))
    check("J\u00fcrgen \u2502" in text_of(out, 1, 0, 0, 612, 100), "cp437 stays cp437")
    r = run(["-o", out], stdin=b"\f" * 200000)
    check(r.returncode == 1 and b"blank pages in a row" in r.stderr, "form feeds: %r" % r.stderr)
    # A label database with a FIFO and a sheet of 10^10 labels: neither read.
    db = os.path.join(tmp, "db")
    os.makedirs(db)
    os.mkfifo(os.path.join(db, "stuck-templates.xml"))
    with open(os.path.join(db, "test-templates.xml"), "w") as f:
        f.write('<Glabels-templates>'
                '<Template brand="Test" part="Huge" width="8.5in" height="11in">'
                '<Label-rectangle id="0" width="0.01in" height="0.01in">'
                '<Layout nx="100000" ny="100000" x0="0" y0="0" dx="0.01in" dy="0.01in"/>'
                '</Label-rectangle></Template>'
                '<Template brand="Test" part="Small" width="8.5in" height="11in">'
                '<Label-rectangle id="0" width="4in" height="2in">'
                '<Layout nx="2" ny="5" x0="0.25in" y0="0.5in" dx="4in" dy="2in"/>'
                '</Label-rectangle></Template></Glabels-templates>')
    r = run(["--list-labels", "Test"], env=dict(os.environ, TABULON_LABEL_TEMPLATES=db))
    check(r.returncode == 0 and r.stdout.startswith(b"Test Small") and b"Huge" not in r.stdout,
          "label database: %r %r" % (r.stdout, r.stderr))
    os.remove(os.path.join(db, "stuck-templates.xml"))  # the harness reads every file left
    r = run(["-o", out, "--offset", "9in,0in"], stdin=b"x\r\n")
    check(r.returncode == 2 and b"off the paper" in r.stderr, "offset: %r" % r.stderr)
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "tabulon"))
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    conf = os.path.join(config, "tabulon", "pdf.conf")
    os.mkfifo(conf)
    r = run(["-o", out], stdin=b"x\r\n", env=env)
    check(r.returncode == 2 and b"pdf.conf is not a regular file" in r.stderr, "fifo: %r" % r.stderr)
    os.remove(conf)
    with open(conf, "w") as f:
        f.write("paper = a4\n\nmargins = wide\n")
    r = run(["-o", out], stdin=b"x\r\n", env=env)
    check(r.returncode == 2 and (conf + " line 3: --margins needs lengths").encode() in r.stderr,
          "bad value: %r" % r.stderr)


def main(argv):
    global PROGRAM
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("SKIPPED: %s not found (Debian packages poppler-utils, qpdf)" % ", ".join(missing))
        return SKIP
    PROGRAM = os.path.abspath(argv[1])
    names = argv[2:] or [n for n in globals() if n.startswith("test_")]
    failures = 0
    for name in names:
        with tempfile.TemporaryDirectory() as tmp:
            try:
                globals()[name](tmp)
                check_valid(tmp)
                print("PASS", name)
            except Failed as e:
                failures += 1
                print("FAIL", name + ":", e)
            except Skipped as e:
                print("SKIP", name + ":", e)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
