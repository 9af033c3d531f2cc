#!/usr/bin/env python3
"""The tools' outputs from outside: what is replaced and what is written to,
what is refused, what a signal or a limit leaves, and readers racing a
re-import.

Usage: tool_outputs_test.py BUILD_DIR EXAMPLES_DIR TEST_NAME
Exit status 0 when it passes, 1 on a failure, 77 when a tool is missing.
"""

import atexit
import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
BUILD = EXAMPLES = None


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def tool(name):
    return os.path.join(BUILD, name)


def run(args, cwd, **kw):
    kw.setdefault("capture_output", True)
    return subprocess.run(args, cwd=cwd, timeout=30, **kw)


def hidden(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith(".tabulon-"))


def workdir():
    d = tempfile.mkdtemp(prefix="tool-outputs-")
    atexit.register(shutil.rmtree, d, True)
    for name in ("ADDR.HDR", "ADDR.DTA", "ADDR.INX", "LETTER.FRM"):
        shutil.copy(os.path.join(EXAMPLES, name), d)
    r = run([tool("tabulon-print"), "ADDR", "LETTER", "JOB.PRF"], d)
    check(r.returncode == 0, "the print file for the tests: %r" % r.stderr)
    return d


# Each tool writing its output to TARGET.
def writers(d):
    return {
        "export": lambda target: [tool("tabulon-export"), "ADDR", target],
        "print": lambda target: [tool("tabulon-print"), "ADDR", "LETTER", target],
        "pdf": lambda target: [tool("tabulon-pdf"), "-o", target, os.path.join(d, "JOB.PRF")],
    }


def test_targets_that_are_no_file():
    """A FIFO with a reader, a device and a link to a descriptor are written
    to and stay what they were."""
    d = workdir()
    for name, command in writers(d).items():
        fifo = os.path.join(d, "pipe")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
        reader.start()
        r = run(command(fifo), d)
        reader.join(10)
        check(r.returncode == 0, "%s to a FIFO: %r" % (name, r.stderr))
        check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "%s replaced the FIFO" % name)
        check(got and len(got[0]) > 100, "%s: the FIFO's reader got %r" % (name, got[:1]))
        os.unlink(fifo)

        if os.geteuid() == 0:
            device = os.path.join(d, "null")  # a device of our own, not the machine's
            os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        else:
            device = "/dev/null"
        r = run(command(device), d)
        check(r.returncode == 0, "%s to %s: %r" % (name, device, r.stderr))
        check(stat.S_ISCHR(os.lstat(device).st_mode), "%s replaced the device" % name)
        if device != "/dev/null":
            os.unlink(device)

        for link_to in ("/proc/self/fd/1", "/dev/stdout"):
            link = os.path.join(d, "out.lnk")
            os.symlink(link_to, link)
            r = run(command(link), d)
            check(r.returncode == 0, "%s to a link to %s: %r" % (name, link_to, r.stderr))
            check(os.path.islink(link), "%s replaced the link to %s" % (name, link_to))
            check(len(r.stdout) > 100, "%s: the descriptor got %d bytes" % (name, len(r.stdout)))
            os.unlink(link)
        check(not hidden(d), "%s left %s" % (name, hidden(d)))


def test_modes_kept_and_new_files_as_the_umask_says():
    d = workdir()
    os.umask(0o022)
    for name, command in writers(d).items():
        target = os.path.join(d, "OUT.%s" % name)
        # The set-user-ID, set-group-ID and sticky bits are never kept.
        for old_mode, want in ((None, 0o644), (0o640, 0o640), (0o604, 0o604), (0o6777, 0o777),
                               (0o1644, 0o644)):
            if old_mode is not None:
                with open(target, "wb") as f:
                    f.write(b"old")
                os.chmod(target, old_mode)
            r = run(command(target), d)
            check(r.returncode == 0, "%s: %r" % (name, r.stderr))
            mode = stat.S_IMODE(os.stat(target).st_mode)
            check(mode == want, "%s made mode %o, not %o" % (name, mode, want))
            os.unlink(target)
    # An import replacing a set keeps each file's mode, under its old spelling.
    r = run([tool("tabulon-export"), "ADDR", "addr.csv"], d)
    check(r.returncode == 0, r.stderr)
    os.chmod(os.path.join(d, "ADDR.DTA"), 0o600)
    os.chmod(os.path.join(d, "ADDR.HDR"), 0o6755)
    os.rename(os.path.join(d, "ADDR.INX"), os.path.join(d, "addr.inx"))
    os.chmod(os.path.join(d, "addr.inx"), 0o640)
    r = run([tool("tabulon-import"), "--force", "addr.csv", "ADDR"], d)
    check(r.returncode == 0, r.stderr)
    check(stat.S_IMODE(os.stat(os.path.join(d, "ADDR.DTA")).st_mode) == 0o600, "import: DTA mode")
    check(stat.S_IMODE(os.stat(os.path.join(d, "ADDR.INX")).st_mode) == 0o640, "import: INX mode")
    check(stat.S_IMODE(os.stat(os.path.join(d, "ADDR.HDR")).st_mode) == 0o755, "import: HDR mode")
    check(not os.path.exists(os.path.join(d, "addr.inx")), "import left the old spelling")
    check(not hidden(d), "left %s" % hidden(d))


def test_a_group_not_ours_is_not_kept_nor_its_rights():
    """A user replacing a file of a group he is not in: the new file has his
    group, which gets no more than the others had."""
    if os.geteuid() != 0:
        print("SKIPPED: needs root to give a file a group its writer is not in")
        sys.exit(SKIP)
    d = workdir()
    os.chmod(d, 0o777)
    nobody = 65534

    def as_nobody():
        os.setgroups([])
        os.setgid(nobody)
        os.setuid(nobody)

    for name, command in writers(d).items():
        target = os.path.join(d, "OUT." + name)
        with open(target, "wb") as f:
            f.write(b"old")
        os.chown(target, nobody, 0)
        os.chmod(target, 0o664)
        os.chmod(os.path.join(d, "JOB.PRF"), 0o644)
        env = dict(os.environ, HOME=d)  # not root's settings
        env.pop("XDG_CONFIG_HOME", None)
        r = run(command(target), d, preexec_fn=as_nobody, env=env)
        check(r.returncode == 0, "%s: %r" % (name, r.stderr))
        st = os.stat(target)
        check(st.st_gid == nobody, "%s gave the file group %d" % (name, st.st_gid))
        check(stat.S_IMODE(st.st_mode) == 0o644, "%s made mode %o" % (name, stat.S_IMODE(st.st_mode)))


def test_files_of_the_job_refused_in_any_letter_case():
    d = workdir()
    for ext in ("HDR", "DTA", "INX"):
        os.rename(os.path.join(d, "ADDR." + ext), os.path.join(d, "addr." + ext.lower()))
    before = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
    cases = [
        ([tool("tabulon-export"), "ADDR", "ADDR.HDR"], {}),
        ([tool("tabulon-export"), "ADDR", "Addr.Inx"], {}),
        ([tool("tabulon-print"), "ADDR", "LETTER", "ADDR.DTA"], {}),
        ([tool("tabulon-print"), "ADDR", "LETTER", "letter.frm"], {}),
        ([tool("tabulon-print"), "--printer", "ADDR", "LETTER", "@printer"],
         {"TABULON_PRINTER": os.path.join(d, "ADDR.DTA")}),
        ([tool("tabulon-pdf"), "-o", "job.prf", "JOB.PRF"], {}),
        ([tool("tabulon-pdf"), "-o", "JOB.PRF", "JOB.PRF"], {}),
    ]
    for command, env in cases:
        r = run(command, d, env=dict(os.environ, **env))
        check(r.returncode in (1, 2) and b"input" in r.stderr + r.stdout or
              b"data set itself" in r.stderr,
              "%s %s not refused: %d %r" % (command[1:], env, r.returncode, r.stderr))
        now = {n: open(os.path.join(d, n), "rb").read() for n in os.listdir(d)}
        check(now == before, "%s changed the folder: %s" % (command[1:], sorted(now)))


def big_data_set(d, rows=3000):
    with open(os.path.join(d, "big.csv"), "w") as f:
        f.write("NAME,CITY\n")
        for i in range(rows):
            f.write("Name number %d,City %d\n" % (i, i))
    r = run([tool("tabulon-import"), "big.csv", "BIG"], d)
    check(r.returncode == 0, r.stderr)
    with open(os.path.join(d, "BIG.FRM"), "wb") as f:
        f.write(b"Dear |NAME| of |CITY|\r\n\x1a")


def test_a_file_size_limit_is_a_message():
    d = workdir()
    big_data_set(d)
    r = run([tool("tabulon-print"), "BIG", "BIG", "BIG.PRF"], d)
    check(r.returncode == 0, r.stderr)
    commands = {
        "import": [tool("tabulon-import"), "--force", "big.csv", "BIG"],
        "export": [tool("tabulon-export"), "BIG", "out.csv"],
        "print": [tool("tabulon-print"), "BIG", "BIG", "out.prf"],
        "pdf": [tool("tabulon-pdf"), "-o", "out.pdf", "BIG.PRF"],
    }
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16384, 16384))
    for name, command in commands.items():
        r = run(command, d, preexec_fn=limit)
        check(r.returncode == 1, "%s under a file-size limit: status %d" % (name, r.returncode))
        check(b"File too large" in r.stderr, "%s said %r" % (name, r.stderr))
        check(not hidden(d), "%s left %s" % (name, hidden(d)))


def test_signals_leave_no_hidden_file():
    """Early and late, SIGQUIT among them: nothing hidden stays behind."""
    d = workdir()
    big_data_set(d)
    r = run([tool("tabulon-print"), "BIG", "BIG", "BIG.PRF"], d)
    check(r.returncode == 0, r.stderr)
    commands = {
        "import": [tool("tabulon-import"), "--force", "big.csv", "BIG"],
        "export": [tool("tabulon-export"), "BIG", "out.csv"],
        "print": [tool("tabulon-print"), "BIG", "BIG", "out.prf"],
        "pdf": [tool("tabulon-pdf"), "-o", "out.pdf", "BIG.PRF"],
    }
    rng = random.Random(7)
    for name, command in commands.items():
        for signo in (signal.SIGQUIT, signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for _ in range(4):
                p = subprocess.Popen(command, cwd=d, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                time.sleep(rng.uniform(0, 0.006))
                p.send_signal(signo)
                if name == "print":
                    p.send_signal(signo)  # the first only stops the run
                p.wait(20)
                check(not hidden(d), "%s after %s left %s" % (name, signo.name, hidden(d)))
    # A pdf waiting for more of its input holds its temporary until SIGQUIT.
    p = subprocess.Popen([tool("tabulon-pdf"), "-o", "wait.pdf"], cwd=d, stdin=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    p.stdin.write(b"x" * 100000)
    p.stdin.flush()
    for _ in range(100):
        if hidden(d):
            break
        time.sleep(0.02)
    check(hidden(d), "tabulon-pdf made no temporary")
    p.send_signal(signal.SIGQUIT)
    p.wait(20)
    check(p.returncode == -signal.SIGQUIT, "pdf ended with %d" % p.returncode)
    check(not hidden(d), "pdf after SIGQUIT left %s" % hidden(d))


def test_clear_messages():
    d = workdir()
    with open("/dev/full", "wb") as full:
        r = run([tool("tabulon-export"), "ADDR"], d, stdout=full, stderr=subprocess.PIPE,
                capture_output=False)
    check(r.returncode == 1, "export to /dev/full: status %d" % r.returncode)
    check(b"records," not in r.stderr and b"standard output" in r.stderr,
          "export to /dev/full said %r" % r.stderr)
    with open(os.path.join(d, "in.csv"), "w") as f:
        f.write("A\nx\n")
    for encoding in ("//TRANSLIT", "UTF-8//IGNORE", "ISO-8859-1//TRANSLIT"):
        r = run([tool("tabulon-import"), "--from", encoding, "in.csv", "NEW"], d)
        check(r.returncode == 1 and b"is no encoding" in r.stderr,
              "--from %s: %d %r" % (encoding, r.returncode, r.stderr))
    check(not os.path.exists(os.path.join(d, "NEW.HDR")), "a data set was made")


def test_readers_racing_a_reimport_see_one_generation():
    """Two layouts of the same fields, each re-imported over the other while
    tabulon-print and tabulon-export read: every output is one of the two."""
    d = workdir()
    generations = []
    for g, rows in enumerate((40, 400)):
        name = "gen%d.csv" % g
        with open(os.path.join(d, name), "w") as f:
            f.write("NAME,CITY\n")
            for i in range(rows):
                f.write("%s%d,C%d\n" % ("ab"[g], i, (i * 7) % rows))
        generations.append(["--force", "--lengths", "12,8", "--sort",
                            "CITY" if g == 0 else "NAME", name, "SET"])
    with open(os.path.join(d, "SET.FRM"), "wb") as f:
        f.write(b"|NAME| |CITY|\r\n\x1a")
    readers = {
        "export": [tool("tabulon-export"), "SET"],
        "print": [tool("tabulon-print"), "SET", "SET"],
    }
    expected = {name: set() for name in readers}
    for g in generations:
        r = run([tool("tabulon-import")] + g, d)
        check(r.returncode == 0, r.stderr)
        for name, command in readers.items():
            expected[name].add(run(command, d).stdout)
    stop = time.monotonic() + 2.5
    imports = [0]

    def reimport():
        while time.monotonic() < stop:
            run([tool("tabulon-import")] + generations[imports[0] % 2], d)
            imports[0] += 1

    importer = threading.Thread(target=reimport)
    importer.start()
    reads = mixed = 0
    while time.monotonic() < stop:
        for name, command in readers.items():
            r = run(command, d)
            reads += 1
            if r.returncode != 0 or r.stdout not in expected[name]:
                mixed += 1
    importer.join()
    check(imports[0] > 5 and reads > 10, "too few runs: %d imports, %d reads" % (imports[0], reads))
    check(mixed == 0, "%d of %d reads mixed two generations" % (mixed, reads))


def test_a_stop_while_waiting_for_the_lock_ends_the_wait():
    """tabulon-print waiting for a folder another program holds: SIGTERM
    ends it at once (well within the wait), with a message that says so."""
    import fcntl
    d = workdir()
    held = os.open(d, os.O_RDONLY)
    fcntl.flock(held, fcntl.LOCK_EX)
    p = subprocess.Popen([tool("tabulon-print"), "ADDR", "LETTER", "OUT.PRF"], cwd=d,
                         stderr=subprocess.PIPE)
    time.sleep(0.3)
    p.send_signal(signal.SIGTERM)
    try:
        _, err = p.communicate(timeout=3)
    except subprocess.TimeoutExpired:
        p.kill()
        raise Failed("tabulon-print went on waiting after SIGTERM")
    finally:
        os.close(held)
    check(p.returncode == 1, "exit status %d: %r" % (p.returncode, err))
    check(err == b'tabulon-print: stopped while waiting for the data set in "%s", which another '
          b"program is using\n" % d.encode(), "said %r" % err)
    check(not os.path.exists(os.path.join(d, "OUT.PRF")) and not hidden(d), "left files")


# The calls by which a swap changes the folder or makes it durable.
SWAP_CALLS = "link,linkat,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,syncfs"


def test_a_kill_at_any_step_of_a_swap_leaves_one_set():
    """tabulon-import --force killed (SIGKILL, strace's fault injection) at
    each call that changes the folder or syncs: after a run of another tool
    in the folder (whose sweep must spare what the set needs, however old)
    and a read that mends it, the set is the old one or the new one whole,
    and nothing hidden is left but a user's own file."""
    if shutil.which("strace") is None:
        print("SKIPPED: strace is not installed (scripts/ensure-packages test)")
        sys.exit(SKIP)
    probe = run(["strace", "-qq", "-o", "/dev/null", "true"], "/")
    if probe.returncode != 0:
        print("SKIPPED: strace cannot trace here (%s)" % probe.stderr.decode().strip())
        sys.exit(SKIP)
    d = workdir()
    export = [tool("tabulon-export"), "ADDR", "-"]
    old = run(export, d).stdout
    with open(os.path.join(d, "new.csv"), "w") as f:
        f.write("WHO,WHERE\nnew one,here\nnew two,there\n")
    backup = os.path.join(d, ".tabulon-backup")
    with open(backup, "w") as f:
        f.write("the user's own")
    saved = os.path.join(d, "saved")
    os.mkdir(saved)
    for name in ("ADDR.HDR", "ADDR.DTA", "ADDR.INX"):
        shutil.copy(os.path.join(d, name), saved)
    importing = [tool("tabulon-import"), "--force", "new.csv", "ADDR"]
    # The leak checker of a sanitizer build cannot work under ptrace.
    traced = dict(os.environ)
    traced["ASAN_OPTIONS"] = (traced.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    r = run(["strace", "-f", "-qq", "-o", os.path.join(d, "calls"), "-e", "trace=" + SWAP_CALLS]
            + importing, d, env=traced)
    check(r.returncode == 0, r.stderr)
    new = run(export, d).stdout
    check(new != old and b"new two" in new, "the new set: %r" % new)
    calls = []
    for line in open(os.path.join(d, "calls")):
        name = line.split("(")[0].split()[-1]
        if name in SWAP_CALLS.split(","):
            calls.append(name)
    os.unlink(os.path.join(d, "calls"))
    check(len(calls) >= 10, "only %d calls traced: %s" % (len(calls), calls))
    seen = {}
    outcomes = set()
    for at, name in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        for f in os.listdir(saved):
            shutil.copy(os.path.join(saved, f), d)
        step = "the kill at %s #%d (call %d)" % (name, seen[name], at + 1)
        r = run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                 "inject=%s:signal=SIGKILL:when=%d" % (name, seen[name])] + importing, d,
                env=traced)
        check(r.returncode != 0, "%s: the import was not killed" % step)
        # Every hidden file made old, then a run of tabulon-pdf in the folder.
        ago = time.time() - 3600
        for n in hidden(d):
            os.utime(os.path.join(d, n), (ago, ago))
        r = run([tool("tabulon-pdf"), "-o", "JOB.PDF", "JOB.PRF"], d)
        check(r.returncode == 0, "%s: tabulon-pdf: %r" % (step, r.stderr))
        r = run(export, d)
        check(r.returncode == 0, "%s: the export: %r" % (step, r.stderr))
        check(r.stdout in (old, new), "%s: the set read is neither: %r" % (step, r.stdout))
        outcomes.add(r.stdout == new)
        check(hidden(d) == [".tabulon-backup"], "%s: left %s" % (step, hidden(d)))
        if b"half replaced" in r.stderr:
            check(b"in \"%s\"" % d.encode() in r.stderr, "%s: the note: %r" % (step, r.stderr))
    check(outcomes == {False, True}, "the kills left only %s sets" % outcomes)


def main():
    global BUILD, EXAMPLES
    BUILD, EXAMPLES, name = sys.argv[1], sys.argv[2], sys.argv[3]
    for t in ("tabulon-import", "tabulon-export", "tabulon-print", "tabulon-pdf"):
        if not os.path.exists(tool(t)):
            print("%s is not built" % t)
            return SKIP
    try:
        globals()[name]()
    except Failed as e:
        print("FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
