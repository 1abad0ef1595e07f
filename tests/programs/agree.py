"""Checks that every build of every program writes the same, correct result files.

    python3 agree.py BIN_DIR [BIN_DIR...]

Runs each listed program (programs/programs.json) found in each bin dir on a few matrix files (random values over the
whole 32-bit range among them; a static program only on dimensions its arrays hold) and compares
each result file with the product computed here, exactly and then wrapped to 32 bits. The report
lines of one program must agree across builds too, apart from the time figures (and the span of
the programs whose span depends on where the heap puts their blocks). A Clang build
(build/NAME-clang/bin) and its GCC twin of the same flags (build/NAME/bin), both listed, must
agree byte for byte, span included: the same allocations in the same order give the same span.
Prints one line per difference and a summary "N passed, M failed"; exits non-zero on any failure.
"""

import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracle as matrices  # noqa: E402
import programs  # noqa: E402

LIST = programs.by_name()
TIMES = re.compile(r"(Time=) *\d+( mls for +\d+ of) *\d+")
SIZE = re.compile(r"(Size=) *-?\d+")


def fixtures():
    """(name, dimension, matrix text, expected result text)."""
    out = []

    def add(name, n, a, b, text=None):
        text = text if text is not None else matrices.matrix_text(n, a, b)
        out.append((name, n, text, matrices.result_text(n, matrices.product(n, a, b))))

    # No element read: a word where N belongs, and a negative N, whose report line wraps its
    # sizes and counts to 32 bits in every build. Neither runs a pass.
    add("a word for N", 0, [], [], "word 2 1 2 3 4")
    add("negative N", -5, [], [], "-5 1 2 3 4")
    # No N from 1 to 12: a small N costs many passes (the example's N = 2 costs a build's
    # programs three times what N = 64 does); the end-to-end tests run the example.
    # A complete, B ending after two numbers, at N = 40.
    a, _ = matrices.random_matrices(40, 9)
    add("short file", 40, a, [10, 11] + [0] * 1598, "40 " + " ".join(map(str, a)) + " 10 11")
    a, b = matrices.random_matrices(13, 7)
    add("notations 13", 13, a, b, matrices.matrix_text(13, a, b, seed=8))
    for n in (64, 100, 500, 512):
        a, b = matrices.random_matrices(n, n)
        add("random %d" % n, n, a, b)
    return out


def masked(line, program):
    line = TIMES.sub(r"\1-\2 -", line)
    return SIZE.sub(r"\1-", line) if LIST[program]["size"] == "heap" else line


def twins(dirs):
    """{Clang build's bin dir: its GCC twin's bin dir} for the pairs both listed."""
    build = {os.path.basename(os.path.dirname(os.path.abspath(d))): d for d in dirs}
    return {
        d: build[name.removesuffix("-clang")]
        for name, d in build.items()
        if name.endswith("-clang") and name.removesuffix("-clang") in build
    }


def run_one(tmp, index, d, program, text):
    """Runs one program on one matrix text in a folder of its own: (exit code, stdout, result)."""
    folder = os.path.join(tmp, str(index))
    os.mkdir(folder)
    matrix = os.path.join(folder, "matrix.txt")
    result = os.path.join(folder, "result.txt")
    with open(matrix, "w", newline="") as f:
        f.write(text)
    done = subprocess.run(
        [os.path.join(d, program), matrix, result], capture_output=True, timeout=600
    )
    got = None
    if os.path.exists(result):
        with open(result, "rb") as f:
            got = f.read().decode()
    return done.returncode, done.stdout.decode(), got


def main():
    dirs = sys.argv[1:]
    if not dirs:
        sys.exit("usage: agree.py BIN_DIR [BIN_DIR...]")
    runs = []  # (bin dir, program)
    for d in dirs:
        # An A/A twin is its original's code under a second name: its end-to-end test runs it.
        found = [
            name
            for name in LIST
            if not LIST[name].get("twin") and os.access(os.path.join(d, name), os.X_OK)
        ]
        if not found:
            sys.exit("no listed programs in %s" % d)
        runs.extend((d, name) for name in found)

    jobs = []  # (fixture name, n, expected, bin dir, program, text)
    for name, n, text, expected in fixtures():
        for d, program in runs:
            limit = LIST[program]["limit"]
            if limit is None or n <= limit:
                jobs.append((name, n, expected, d, program, text))

    # The runs are independent processes: as many at once as there are cores this process may
    # use (taskset may allow fewer than the machine has). The report lines are compared
    # afterwards, in the jobs' order, so the outcome does not depend on timing.
    workers = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(prefix="bench-agree-") as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            outcomes = list(
                pool.map(
                    lambda ij: run_one(tmp, ij[0], ij[1][3], ij[1][4], ij[1][5]), enumerate(jobs)
                )
            )

    twin = twins(dirs)
    passed = failed = 0
    lines = {}  # (fixture, program) -> (bin dir, masked report line) of its first build
    exact = {}  # (fixture, program, bin dir) -> its report line, the time masked
    for (name, n, expected, d, program, _), (code, stdout, got) in zip(jobs, outcomes):
        exact[name, program, d] = TIMES.sub(r"\1-\2 -", stdout)
    for (name, n, expected, d, program, _), (code, stdout, got) in zip(jobs, outcomes):
        problems = []
        if code != 0:
            problems.append("exit code %d" % code)
        if got != expected:
            problems.append("result file differs from the reference product")
        line = masked(stdout, program)
        first = lines.setdefault((name, program), (d, line))
        if line != first[1]:
            problems.append("report line %r differs from %r in %s" % (line, first[1], first[0]))
        if d in twin and exact[name, program, d] != exact[name, program, twin[d]]:
            problems.append(
                "report line %r differs from its twin's %r in %s"
                % (exact[name, program, d], exact[name, program, twin[d]], twin[d])
            )
        if problems:
            failed += 1
            print("FAIL %s: %s on %s: %s" % (name, program, d, "; ".join(problems)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
