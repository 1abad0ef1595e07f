"""Runs one program once and checks what it did."""

import contextlib
import os

from ..core import report as reportmod
from ..core.errors import Failure, NotRegular, open_regular
from ..core.runs import NS_PER_MS, Run

CHUNK = 1 << 20
DIFFERS = "result differs from the reference"


def _line_at(want, at):
    return want.count(b"\n", 0, at) + 1


def compare_file(result, want):
    """ "" when the file at result holds exactly the bytes want, else why not. Only a regular
    file is read (a pipe or a device could block or never end), in chunks, so that a huge
    file costs no memory."""
    try:
        fd = open_regular(result, follow=False)
    except NotRegular as e:
        if e.link:
            return "the result file is a symbolic link, not a regular file"
        return "the result file is not a regular file"
    except Failure:
        return "no result file"
    info = os.fstat(fd)
    with os.fdopen(fd, "rb", buffering=0) as f:
        at = 0
        while at < min(info.st_size, len(want)):
            got = f.read(min(CHUNK, len(want) - at))
            if not got:
                break
            expect = want[at : at + len(got)]
            if got != expect:
                off = next(i for i in range(len(got)) if got[i] != expect[i])
                line = _line_at(want, at + off)
                return f"{DIFFERS}: first difference on line {line}"
            at += len(got)
        if info.st_size != len(want) or at != len(want):
            size = max(info.st_size, at)
            up_to = _line_at(want, at)
            return f"{DIFFERS}: {size} bytes instead of {len(want)} (same up to line {up_to})"
    return ""


def check_output(stdout, result, reference, n):
    """(report, "") when a run printed one report line that fits dimension n and wrote a
    result file of the reference bytes; (None, why) otherwise."""
    try:
        report = reportmod.parse(stdout.decode("ascii"))
        reportmod.check(report, n)
    except UnicodeDecodeError:
        return None, "report line is not ASCII text"
    except reportmod.ReportError as e:
        return None, str(e)
    why = compare_file(result, reference)
    return (None, why) if why else (report, "")


def exact_ns(channel, ms):
    """(ns, "") from the exact-time channel; (None, "") when it is empty (a program that
    offers no exact time); (None, why) for anything else, or a time its report's milliseconds
    contradict (the difference of two floored readings of the same clock: the floor of the
    exact time, or one more)."""
    if not channel:
        return None, ""
    text = channel.decode("ascii", "replace")
    if not (text.endswith("\n") and text[:-1].isdigit() and text[:-1].isascii()):
        return None, f"exact time is not one integer: {text[:40]!r}"
    ns = int(text[:-1])
    whole = ns // NS_PER_MS
    if ms is not None and not whole <= ms <= whole + 1:
        return None, f"exact time {ns} ns disagrees with the report's Time= {ms} ms"
    return ns, ""


def run_once(exe, matrix, result, reference, key, timeout, launch, env=None, pad=0):
    """Runs exe on the matrix file with the host's launch; it fails unless it exits with 0,
    prints one fitting report line and writes the reference bytes."""
    build, program, n, round_no, index = key
    run = Run(build, program, n, round_no, index, ok=False, pad=pad)
    with contextlib.suppress(OSError):  # none, or a folder: compare_file() refuses it
        os.remove(result)
    done = launch([exe, matrix, result], timeout, env, exact=True)
    # As runs.csv keeps it, so that a resumed run reads the same.
    run.wall_s = round(done.seconds, 3)
    if done.code is None:
        run.reason = done.error
        return run
    run.exit_code = done.code
    run.output = done.text()
    if done.code != 0:
        run.reason = f"killed by signal {-done.code}" if done.code < 0 else f"exit code {done.code}"
        return run
    rep_line, run.reason = check_output(done.stdout, result, reference, n)
    if rep_line is None:
        return run
    run.elapsed_ns, run.reason = exact_ns(done.channel, rep_line.ms)
    if run.reason:
        return run
    run.ms, run.size, run.own_ns, run.ops = rep_line.ms, rep_line.size, rep_line.ns, rep_line.ops
    run.ok = True
    return run
