"""Checks that every build of every program writes the same, correct result files.

    python3 agree.py BIN_DIR [BIN_DIR...]

Runs each bench_* program found in each bin dir on a few matrix files (random values over the
whole 32-bit range among them; a static program only on dimensions its arrays hold) and compares
each result file with the product computed here, exactly and then wrapped to 32 bits. The report
lines of one program must agree across builds too, apart from the time figures (and the span of
the programs whose span depends on where the heap puts their blocks). Prints one line per
difference and a summary "N passed, M failed"; exits non-zero on any failure.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

import matrices

STATIC = re.compile(r"bench_static(\d+)$")
TIMES = re.compile(r"(Time=) *\d+( mls for +\d+ of) *\d+")
SIZE = re.compile(r"(Size=) *-?\d+")


def fixtures():
    """(name, dimension, matrix text, expected result text)."""
    out = []

    def add(name, n, a, b, text=None):
        text = text if text is not None else matrices.matrix_text(n, a, b)
        out.append((name, n, text, matrices.result_text(n, matrices.product(n, a, b))))

    add("example", 2, [1, 2, 3, 4], [5, 6, 7, 8])
    add("short file", 3, [1, 2, 3, 4, 5, 6, 7, 8, 9], [10, 11] + [0] * 7, "3 1 2 3 4 5 6 7 8 9 10 11")
    a, b = matrices.random_matrices(13, 7)
    add("notations 13", 13, a, b, matrices.matrix_text(13, a, b, seed=8))
    for n in (64, 100, 500, 512):
        a, b = matrices.random_matrices(n, n)
        add("random %d" % n, n, a, b)
    return out


def masked(line, program):
    line = TIMES.sub(r"\1-\2 -", line)
    return line if STATIC.match(program) else SIZE.sub(r"\1-", line)


def main():
    dirs = sys.argv[1:]
    if not dirs:
        sys.exit("usage: agree.py BIN_DIR [BIN_DIR...]")
    runs = []  # (bin dir, program)
    for d in dirs:
        found = sorted(p for p in glob.glob(os.path.join(d, "bench_*")) if os.access(p, os.X_OK))
        if not found:
            sys.exit("no bench_* programs in %s" % d)
        runs.extend((d, os.path.basename(p)) for p in found)

    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="bench-agree-") as tmp:
        matrix = os.path.join(tmp, "matrix.txt")
        result = os.path.join(tmp, "result.txt")
        for name, n, text, expected in fixtures():
            with open(matrix, "w", newline="") as f:
                f.write(text)
            lines = {}  # program -> (bin dir, masked report line) of its first build
            for d, program in runs:
                limit = STATIC.match(program)
                if limit and n > int(limit.group(1)):
                    continue
                label = "%s: %s on %s" % (name, program, d)
                if os.path.exists(result):
                    os.remove(result)
                done = subprocess.run([os.path.join(d, program), matrix, result],
                                      capture_output=True, timeout=600)
                got = None
                if os.path.exists(result):
                    with open(result, "rb") as f:
                        got = f.read().decode()
                problems = []
                if done.returncode != 0:
                    problems.append("exit code %d" % done.returncode)
                if got != expected:
                    problems.append("result file differs from the reference product")
                line = masked(done.stdout.decode(), program)
                first = lines.setdefault(program, (d, line))
                if line != first[1]:
                    problems.append("report line %r differs from %r in %s" % (line, first[1], first[0]))
                if problems:
                    failed += 1
                    print("FAIL %s: %s" % (label, "; ".join(problems)))
                else:
                    passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
