"""Runs one program once and checks what it did."""

import os
import subprocess
import time
from dataclasses import dataclass

from . import report as reportmod


@dataclass
class Run:
    build: str
    program: str
    n: int
    round: int  # from 1; every cell runs once in each round
    run: int  # run within the round, from 1 (above 1 only for short programs)
    ok: bool
    pad: int = 0  # length of the environment's padding variable for this run
    reason: str = ""
    exit_code: int | None = None
    ms: int | None = None
    size: int | None = None
    own_ns: int | None = None
    ops: int | None = None
    wall_s: float = 0.0
    output: str = ""  # what the program printed, kept for a failure's record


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


def run_once(exe, matrix, result, reference, key, timeout, env=None, pad=0):
    """Runs exe on the matrix file; the run fails unless it exits with 0, prints one report
    line that fits the run, and writes a result file identical to the reference bytes."""
    build, program, n, round_no, index = key
    run = Run(build, program, n, round_no, index, ok=False, pad=pad)
    try:
        os.remove(result)
    except FileNotFoundError:
        pass
    start = time.perf_counter()
    try:
        proc = subprocess.run(
            [str(exe), str(matrix), str(result)],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
            env=env,
        )
    except subprocess.TimeoutExpired:
        run.reason = f"timed out after {timeout:g} s"
        return run
    except OSError as e:
        run.reason = f"cannot start: {e.strerror}"
        return run
    finally:
        run.wall_s = time.perf_counter() - start
    run.exit_code = proc.returncode
    run.output = (proc.stdout + proc.stderr).decode("utf-8", "replace")[:4000]
    if proc.returncode < 0:
        run.reason = f"killed by signal {-proc.returncode}"
        return run
    if proc.returncode != 0:
        run.reason = f"exit code {proc.returncode}"
        return run
    rep_line, run.reason = check_output(proc.stdout, result, reference, n)
    if rep_line is None:
        return run
    run.ms, run.size, run.own_ns, run.ops = rep_line.ms, rep_line.size, rep_line.ns, rep_line.ops
    run.ok = True
    return run
