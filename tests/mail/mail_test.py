#!/usr/bin/env python3
"""tabulon-print's records' own PDFs and mail: --mail with a stand-in for
sendmail, its messages read back with Python's email parser and their PDFs
with pdftotext; --pdf with --each, --dry-run and a stop.

Usage: mail_test.py BUILD_DIR TEST_NAME
Exit status 0 when it passes, 1 on a failure, 77 when pdftotext is missing.
"""

import email
import email.policy
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
BUILD = None

# NAME 13 wide, EMAIL 18, CITY 8: the mail form reserves their room with ~.
PEOPLE = (
    "NAME,EMAIL,CITY\n"
    "José Muñoz,jose@example.com,Málaga\n"
    "Alice Hartley,alice@example.org,Portwick\n"
    "Brenda Okafor,brenda@example.net,Leeds\n"
)
LETTER = "Dear |-1\\~~~~~~~~~,\r\nyour reminder from |-3\\~~~~.\r\n\\\r\n\x1a"
MAIL = (
    "To: |-1\\~~~~~~~~~ <|-2\\~~~~~~~~~~~~~~>\r\n"
    "Subject: Reminder for |-1\\~~~~~~~~~ in |-3\\~~~~\r\n"
    "\r\n"
    "Dear |-1\\~~~~~~~~~,\r\n"
    "your reminder is attached.\r\n"
    "\\\r\n\x1a"
)
# Keeps each message it is given in sent/N.eml, its arguments in sent/N.args;
# fails for the message whose To holds $FAIL_FOR.
STAND_IN = """#!/bin/sh
dir=$(dirname "$0")/sent
mkdir -p "$dir"
n=$(( $(ls "$dir" | grep -c eml) + 1 ))
cat > "$dir/$n.eml"
echo "$@" > "$dir/$n.args"
if [ -n "$FAIL_FOR" ] && grep -q "^To:.*$FAIL_FOR" "$dir/$n.eml"; then
  rm "$dir/$n.eml" "$dir/$n.args"
  exit 75
fi
"""


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def tool(name):
    return os.path.join(BUILD, name)


def setup(tmp, people=PEOPLE):
    with open(os.path.join(tmp, "p.csv"), "w", encoding="utf-8") as f:
        f.write(people)
    subprocess.run([tool("tabulon-import"), "--lengths", "13,18,8", "p.csv", "PEOPLE"], cwd=tmp, check=True,
                   capture_output=True)
    for name, text in (("LETTER.FRM", LETTER), ("MAIL.FRM", MAIL)):
        with open(os.path.join(tmp, name), "wb") as f:
            f.write(text.encode("cp437"))
    stand_in = os.path.join(tmp, "sendmail")
    with open(stand_in, "w") as f:
        f.write(STAND_IN)
    os.chmod(stand_in, 0o755)


def run(tmp, args, env=None):
    full = dict(os.environ)
    full.update(env or {})
    return subprocess.run([tool("tabulon-print")] + args, cwd=tmp, capture_output=True,
                          timeout=60, env=full)


def sent(tmp):
    folder = os.path.join(tmp, "sent")
    if not os.path.isdir(folder):
        return []
    names = sorted((n for n in os.listdir(folder) if n.endswith(".eml")),
                   key=lambda n: int(n.split(".")[0]))
    return [os.path.join(folder, n) for n in names]


def parse(path):
    with open(path, "rb") as f:
        return email.message_from_bytes(f.read(), policy=email.policy.default)


def pdf_text(data, tmp):
    path = os.path.join(tmp, "attached.pdf")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()


def test_messages_read_back(tmp):
    # GMime is the mail module's: tabulon-print itself loads none of it.
    needed = subprocess.run(["ldd", tool("tabulon-print")], capture_output=True, text=True).stdout
    check("gmime" not in needed and "glib" not in needed, "tabulon-print links: " + needed)
    setup(tmp)
    # sendmail found on the PATH, given -t -oi.
    r = run(tmp, ["--mail", "MAIL", "--attach-pdf", "{NAME}.pdf", "PEOPLE", "LETTER"],
            {"PATH": tmp + os.pathsep + os.environ["PATH"]})
    check(r.returncode == 0, "failed: %r" % r.stderr)
    check(r.stderr == b"Printed 3 of 3 records.\n", repr(r.stderr))
    messages = sent(tmp)
    check(len(messages) == 3, "messages: %r" % messages)
    with open(messages[0][:-4] + ".args") as f:
        check(f.read() == "-t -oi\n", "the arguments")
    m = parse(messages[0])
    check(m["To"] == "José Muñoz <jose@example.com>", "To: %r" % m["To"])
    check(m["To"].addresses[0].display_name == "José Muñoz", "display name")
    check(m["Subject"] == "Reminder for José Muñoz in Málaga", "Subject: %r" % m["Subject"])
    check(m["Date"] is not None and m["Message-ID"] is not None, "Date and Message-ID")
    body = m.get_body(("plain",))
    check(body.get_content_charset() == "utf-8", "charset %r" % body.get_content_charset())
    check(body.get_content() == "Dear José Muñoz,\nyour reminder is attached.\n",
          "body %r" % body.get_content())
    attachments = list(m.iter_attachments())
    check(len(attachments) == 1, "one attachment")
    pdf = attachments[0]
    check(pdf.get_content_type() == "application/pdf", pdf.get_content_type())
    check(pdf.get_filename() == "José Muñoz.pdf", "file name %r" % pdf.get_filename())
    check(pdf["Content-Transfer-Encoding"] == "base64", "base64")
    text = pdf_text(pdf.get_content(), tmp)
    check("Dear José Muñoz," in text and "Málaga" in text, "the letter: %r" % text)
    # Each its own record's.
    check("Alice Hartley" in pdf_text(list(parse(messages[1]).iter_attachments())[0]
                                      .get_content(), tmp), "the second letter")


def test_failure_stops_and_resume_sends_the_rest(tmp):
    people = "NAME,EMAIL,CITY\n" + "".join(
        "Person %d,p%d@example.com,Town\n" % (i, i) for i in range(1, 11))
    setup(tmp, people)
    env = {"TABULON_SENDMAIL": os.path.join(tmp, "sendmail"), "FAIL_FOR": "p7@"}
    r = run(tmp, ["--mail", "MAIL", "PEOPLE", "LETTER"], env)
    check(r.returncode == 1, "status %d" % r.returncode)
    err = r.stderr.decode()
    check(err == "tabulon-print: --mail failed, the job stopped:\n"
                 "  record 7 (NAME=Person 7, EMAIL=p7@example.com): sendmail exit status 75\n"
                 "tabulon-print: --from-record 7 goes on from the record in hand\n", err)
    check(len(sent(tmp)) == 6, "six sent")
    del env["FAIL_FOR"]
    r = run(tmp, ["--from-record", "7", "--mail", "MAIL", "PEOPLE", "LETTER"], env)
    check(r.returncode == 0, r.stderr)
    to = [parse(p)["To"].addresses[0].addr_spec for p in sent(tmp)]
    check(to == ["p%d@example.com" % i for i in range(1, 11)], "sent %r" % to)

    # With --keep-going the job goes on, OUTPUT is left as it was, and the
    # summary counts the failure.
    shutil.rmtree(os.path.join(tmp, "sent"))
    with open(os.path.join(tmp, "OUT.PRF"), "w") as f:
        f.write("old")
    env["FAIL_FOR"] = "p7@"
    r = run(tmp, ["--keep-going", "--mail", "MAIL", "PEOPLE", "LETTER", "OUT.PRF"], env)
    check(r.returncode == 1, "status")
    check(r.stderr.decode().startswith("Printed 9 of 10 records; 1 failed.\n"), r.stderr)
    with open(os.path.join(tmp, "OUT.PRF")) as f:
        check(f.read() == "old", "OUTPUT replaced")
    check(len(sent(tmp)) == 9, "nine sent")


def test_refusals_name_the_record(tmp):
    people = PEOPLE + "Bad Guy,not an address,X\n"
    setup(tmp, people)
    env = {"TABULON_SENDMAIL": os.path.join(tmp, "sendmail")}
    r = run(tmp, ["--mail", "MAIL", "PEOPLE", "LETTER"], env)
    check(r.returncode == 1, "status")
    check("  record 4 (NAME=Bad Guy, EMAIL=not an address): To: " in r.stderr.decode(), r.stderr)
    check(len(sent(tmp)) == 3, "three sent")
    # A file to attach that is missing stops the job at its record.
    os.mkdir(os.path.join(tmp, "docs"))
    for name in ("José Muñoz", "Alice Hartley"):
        with open(os.path.join(tmp, "docs", name + ".txt"), "w") as f:
            f.write("for " + name)
    shutil.rmtree(os.path.join(tmp, "sent"))
    r = run(tmp, ["--mail", "MAIL", "--attach", "docs/{NAME}.txt", "PEOPLE", "LETTER"], env)
    check(r.returncode == 1, "status")
    check("  record 3: docs/Brenda Okafor.txt: No such file or directory, to be attached\n"
          in r.stderr.decode(), r.stderr)
    messages = sent(tmp)
    check(len(messages) == 2, "two sent")
    attached = list(parse(messages[1]).iter_attachments())[0]
    check(attached.get_filename() == "Alice Hartley.txt", attached.get_filename())
    check(attached.get_content() == "for Alice Hartley", "the file")


def test_split_writes_messages_and_dry_run_shows_one(tmp):
    setup(tmp)
    env = {"TABULON_SENDMAIL": os.path.join(tmp, "sendmail")}
    r = run(tmp, ["--mail", "MAIL", "--split", "mail/{#}.eml", "PEOPLE", "LETTER"], env)
    check(r.returncode == 0, r.stderr)
    check(sent(tmp) == [], "sent for review")
    check(parse(os.path.join(tmp, "mail", "2.eml"))["To"] == "Alice Hartley <alice@example.org>",
          "the second message")
    r = run(tmp, ["--dry-run", "--mail", "MAIL", "PEOPLE", "LETTER"], env)
    check(r.returncode == 0, r.stderr)
    err = r.stderr.decode()
    check("The first record's message:\n" in err, err)
    shown = err.split("The first record's message:\n", 1)[1]
    check(parse_text(shown)["Subject"] == "Reminder for José Muñoz in Málaga", shown)
    check(sent(tmp) == [], "a dry run sends nothing")


def many(count):
    return "NAME,EMAIL,CITY\n" + "".join(
        "Person %d,p%d@example.com,Town\n" % (i, i) for i in range(1, count + 1))


def test_pdf_each_gets_the_records_pdf(tmp):
    setup(tmp)
    # Without --split TABULON_FILE is a temporary file, gone after the job.
    command = ('mkdir -p got; cat > got/$TABULON_RECORD.pdf; '
               'cmp -s got/$TABULON_RECORD.pdf "$TABULON_FILE" && echo "$TABULON_FILE" >> files')
    r = run(tmp, ["--pdf", "--each", command, "PEOPLE", "LETTER"])
    check(r.returncode == 0, r.stderr)
    with open(os.path.join(tmp, "got", "2.pdf"), "rb") as f:
        text = pdf_text(f.read(), tmp)
    check("Dear Alice Hartley," in text and "José" not in text, "record 2's PDF: %r" % text)
    with open(os.path.join(tmp, "files")) as f:
        files = f.read().split()
    check(len(files) == 3 and not any(os.path.exists(p) for p in files), "TABULON_FILE %r" % files)
    # With --split it is the record's PDF file, in place when the command runs.
    r = run(tmp, ["--pdf", "--split", "pdf/{#}.pdf", "--each",
                  'cmp -s - "$TABULON_FILE" && echo "$TABULON_FILE" >> split', "PEOPLE",
                  "LETTER"])
    check(r.returncode == 0, r.stderr)
    with open(os.path.join(tmp, "split")) as f:
        check(f.read().split() == ["pdf/1.pdf", "pdf/2.pdf", "pdf/3.pdf"], "split files")
    # A dry run names the PDFs and writes none.
    r = run(tmp, ["--pdf", "--dry-run", "--split", "dry/{NAME}.pdf", "PEOPLE", "LETTER"])
    check(r.returncode == 0, r.stderr)
    check(b"Split into 3 files, the first:\n  dry/Jos\xc3\xa9 Mu\xc3\xb1oz.pdf\n" in r.stderr,
          r.stderr)
    check(not os.path.exists(os.path.join(tmp, "dry")), "a dry run wrote")


def test_pdf_split_stops_and_resumes(tmp):
    setup(tmp, many(3000))
    args = ["--pdf", "--split", "pdf/{#:4}.pdf", "PEOPLE", "LETTER"]
    process = subprocess.Popen([tool("tabulon-print")] + args, cwd=tmp, stderr=subprocess.PIPE)
    folder = os.path.join(tmp, "pdf")
    # Once the PDFs are being drawn (a file waits in the folder), a stop.
    deadline = time.time() + 30
    while time.time() < deadline and not (os.path.isdir(folder) and os.listdir(folder)):
        time.sleep(0.001)
    process.send_signal(signal.SIGINT)
    err = process.communicate(timeout=60)[1].decode()
    check(process.returncode == 1, "status %d: %s" % (process.returncode, err))
    lines = err.splitlines()
    check(len(lines) == 3 and lines[0].startswith("Printed ") and
          lines[0].endswith(" of 3000 records before stopped."), err)
    done = int(lines[0].split()[1])
    check(0 < done < 3000, "done %d" % done)
    check(lines[1] == "Split into %d files." % done, err)
    check(lines[2] == "tabulon-print: --from-record %d goes on from the record in hand" % (done + 1),
          err)
    names = sorted(os.listdir(folder))
    check(names == ["%04d.pdf" % i for i in range(1, done + 1)], "files %r" % names[-3:])
    before = {n: os.stat(os.path.join(folder, n)).st_ino for n in names}
    r = run(tmp, ["--from-record", str(done + 1)] + args)
    check(r.returncode == 0, r.stderr)
    names = sorted(os.listdir(folder))
    check(names == ["%04d.pdf" % i for i in range(1, 3001)], "all files")
    check(all(os.stat(os.path.join(folder, n)).st_ino == i for n, i in before.items()),
          "a file of the first run written again")


def test_pdf_split_in_groups_stops_with_its_counts(tmp):
    # Customers of two records each, one PDF a customer.
    setup(tmp, "NAME,EMAIL,CITY\n" + "".join(
        "Person %d,p%d@example.com,T%04d\n" % (i, i, (i + 1) // 2) for i in range(1, 3001)))
    args = ["--group-by", "CITY", "--pdf", "--split", "pdf/{#:4}.pdf", "PEOPLE", "LETTER"]
    process = subprocess.Popen([tool("tabulon-print")] + args, cwd=tmp, stderr=subprocess.PIPE)
    folder = os.path.join(tmp, "pdf")
    deadline = time.time() + 30
    while time.time() < deadline and not (os.path.isdir(folder) and os.listdir(folder)):
        time.sleep(0.001)
    process.send_signal(signal.SIGINT)
    err = process.communicate(timeout=60)[1].decode()
    check(process.returncode == 1, "status %d: %s" % (process.returncode, err))
    files = len(os.listdir(folder))
    check(0 < files < 1500, "files %d" % files)
    check(err.splitlines() == [
        "Printed %d of 3000 records in %d groups before stopped." % (2 * files, files),
        "Split into %d files." % files,
        "tabulon-print: --from-record %d goes on from the group in hand" % (2 * files + 1)], err)


def test_pdf_split_failure_on_its_way_names_the_first(tmp):
    """A file that fails while the files after it are being made: the run
    stops at the first record whose file failed, whatever came after it,
    and going on from there gives every file whole."""
    # Records 20 and 23 carry letters past ASCII, so their PDFs hold a second
    # font subset and outgrow a file-size limit the others fit in.
    setup(tmp, "NAME,EMAIL,CITY\n" + "".join(
        "%s,p%d@example.com,Town\n" % ("Zoë Ångström" if i in (20, 23) else "Person %d" % i, i)
        for i in range(1, 81)))
    env = {"SOURCE_DATE_EPOCH": "1"}
    args = ["--pdf", "--split", "pdf/{#:4}.pdf", "PEOPLE", "LETTER"]
    r = run(tmp, args, env)
    check(r.returncode == 0, r.stderr)
    folder = os.path.join(tmp, "pdf")
    whole = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            whole[name] = f.read()
    shutil.rmtree(folder)
    limit = max(len(b) for n, b in whole.items() if n not in ("0020.pdf", "0023.pdf"))
    check(limit < len(whole["0020.pdf"]) and limit < len(whole["0023.pdf"]), "sizes")
    full = dict(os.environ, **env)
    r = subprocess.run([tool("tabulon-print")] + args, cwd=tmp, capture_output=True, timeout=60,
                       env=full, preexec_fn=lambda: resource.setrlimit(
                           resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY)))
    check(r.returncode == 1 and r.stderr.decode().splitlines() == [
        "tabulon-print: pdf/0020.pdf: Disk full (error 61: File too large)",
        "tabulon-print: --from-record 20 goes on from the record in hand"], r.stderr)
    names = sorted(os.listdir(folder))
    # Those before it in place; after it only whole files, if any.
    check(names[:19] == ["%04d.pdf" % i for i in range(1, 20)] and "0020.pdf" not in names,
          "files %r" % names)
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            check(f.read() == whole[name], name + " is not whole")
    r = run(tmp, ["--from-record", "20"] + args, env)
    check(r.returncode == 0, r.stderr)
    check(sorted(os.listdir(folder)) == sorted(whole), "all files")
    for name, data in whole.items():
        with open(os.path.join(folder, name), "rb") as f:
            check(f.read() == data, name + " differs")


def test_pdf_split_failure_on_its_way_comes_before_a_later_refusal(tmp):
    """A file that fails on its way, and the next record's code refused by
    the PDF module before that file is made: the file's failure is told, as
    it came first, and the run goes on from its record."""
    # NAME feeds an EAN-13 code (record 21's cannot be one); record 20's
    # CITY has letters past ASCII: a second font subset, a larger file.
    setup(tmp, "NAME,EMAIL,CITY\n" + "".join(
        "%s,p%d@example.com,%s\n" % ("BADCODE" if i == 21 else "%012d" % i, i,
                                     "Zo\u00eb\u00c5ng\u00e9" if i == 20 else "Town")
        for i in range(1, 81)))
    env = {"SOURCE_DATE_EPOCH": "1"}
    args = ["--pdf", "--barcode", "ean13@1,6,12x1", "--split", "pdf/{#:4}.pdf", "PEOPLE", "LETTER"]
    r = run(tmp, args, env)
    check(r.returncode == 1 and b"BADCODE" in r.stderr, r.stderr)
    folder = os.path.join(tmp, "pdf")
    sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)}
    shutil.rmtree(folder)
    limit = max(size for name, size in sizes.items() if name != "0020.pdf")
    check(limit < sizes["0020.pdf"], "sizes")
    r = subprocess.run([tool("tabulon-print")] + args, cwd=tmp, capture_output=True, timeout=60,
                       env=dict(os.environ, **env), preexec_fn=lambda: resource.setrlimit(
                           resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY)))
    check(r.returncode == 1 and r.stderr.decode().splitlines() == [
        "tabulon-print: pdf/0020.pdf: Disk full (error 61: File too large)",
        "tabulon-print: --from-record 20 goes on from the record in hand"], r.stderr)
    check(sorted(os.listdir(folder)) == ["%04d.pdf" % i for i in range(1, 20)],
          "files %r" % sorted(os.listdir(folder)))


def parse_text(text):
    return email.message_from_string(text, policy=email.policy.default)


def main():
    global BUILD
    BUILD = os.path.abspath(sys.argv[1])
    if shutil.which("pdftotext") is None:
        print("SKIPPED: pdftotext (poppler-utils) is missing")
        return SKIP
    test = globals()[sys.argv[2]]
    with tempfile.TemporaryDirectory() as tmp:
        try:
            test(tmp)
        except Failed as e:
            print("FAILED: %s: %s" % (sys.argv[2], e))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
