"""Runs one program once and checks what it did."""

import os

from ..core import report as reportmod
from ..core.runs import NS_PER_MS, Run
from .launch import launch


def first_difference(got, want):
    """Where two result files first differ, as a human-readable place."""
    limit = min(len(got), len(want))
    at = next((i for i in range(limit) if got[i] != want[i]), limit)
    line = want.count(b"\n", 0, at) + 1
    if len(got) != len(want) and at == limit:
        return f"{len(got)} bytes instead of {len(want)} (same up to line {line})"
    return f"first difference on line {line}"


def check_output(stdout, result, reference, n):
    """(report, "") when a run that exited with 0 printed one report line that fits dimension
    n and wrote a result file identical to the reference bytes; (None, why) otherwise."""
    try:
        report = reportmod.parse(stdout.decode("ascii"))
        reportmod.check(report, n)
    except UnicodeDecodeError:
        return None, "report line is not ASCII text"
    except reportmod.ReportError as e:
        return None, str(e)
    try:
        with open(result, "rb") as f:
            got = f.read()
    except OSError:
        return None, "no result file"
    if got != reference:
        return None, "result differs from the reference: " + first_difference(got, reference)
    return report, ""


def exact_ns(channel, ms):
    """(ns, "") from what a program wrote to the exact-time channel; (None, "") when it wrote
    nothing (a program that offers no exact time); (None, why) when it wrote something else,
    or a time that its own report line's milliseconds contradict (they are the difference of
    two floored readings of the same clock: the floor of the exact time, or one more)."""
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


def run_once(exe, matrix, result, reference, key, timeout, env=None, pad=0):
    """Runs exe on the matrix file; the run fails unless it exits with 0, prints one report
    line that fits the run, and writes a result file identical to the reference bytes."""
    build, program, n, round_no, index = key
    run = Run(build, program, n, round_no, index, ok=False, pad=pad)
    try:
        os.remove(result)
    except FileNotFoundError:
        pass
    done = launch([exe, matrix, result], timeout, env, exact=True)
    run.wall_s = round(
        done.seconds, 3
    )  # as runs.csv keeps it, so that a resumed run reads the same
    if done.code is None:
        run.reason = done.error
        return run
    run.exit_code = done.code
    run.output = done.text()
    if done.code < 0:
        run.reason = f"killed by signal {-done.code}"
        return run
    if done.code != 0:
        run.reason = f"exit code {done.code}"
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
