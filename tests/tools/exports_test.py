"""The exports of one fixed fake timing run, byte for byte: summary.json, benchmark.json and
summary.md against the copies in data/exports/. The run is in-process (inprocess.py), so its
clock is the fake one and every figure is fixed; what still depends on the machine or the day
is masked by masked() below, and nothing else.

A change that means to alter an export regenerates the copies, and the diff shows what moved:

    MATGEN=build/portable/bin/matgen EXPORTS_REGENERATE=1 python3 tests/tools/exports_test.py
"""

import hashlib
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from suite_test import BASE, CALIBRATE, CHECKED, DOT, DOT_ALT, PEER, SuiteCase  # noqa: E402

GOLDEN = os.path.join(HERE, "data", "exports")
FILES = ("summary.json", "benchmark.json", "summary.md")
TMP = "<tmp>"
FAKE = "<fake program>"  # its digest: the script names the interpreter and this folder
# The members of these JSON objects that say where and when the run was: the run's machine in
# summary.json, Google Benchmark's context in benchmark.json.
MACHINE = {
    "machine": ("host", "cpu", "cores", "os", "date"),
    "context": (
        "date",
        "host_name",
        "num_cpus",
        "mhz_per_cpu",
        "cpu_scaling_enabled",
        "caches",
        "load_avg",
        "cpu",
        "os",
    ),
}
MD_LINES = ("- machine: ", "- date: ")  # summary.md's lines of the same


def masked(text, tmp, fake=None):
    """text with the temporary folder as TMP, the digest fake as FAKE and the machine's facts
    as "*": a member of a MACHINE object keeps its key, its value (one line, or a list over
    several) becomes "*"."""
    text = text.replace(tmp, TMP)
    if fake:
        text = text.replace(fake, FAKE)
    out, scope, skip = [], None, None
    for line in text.splitlines(keepends=True):
        if skip is not None:
            if re.fullmatch(re.escape(skip) + r"\],?\n?", line):
                skip = None
            continue
        head = re.match(r'( *)"(\w+)": (.*?)(,?)\n?$', line)
        if scope is None and head and head[2] in MACHINE and head[3] == "{":
            scope = (head[1], MACHINE[head[2]])
        elif scope is not None and re.fullmatch(re.escape(scope[0]) + r"\},?\n?", line):
            scope = None
        elif scope is not None and head and head[2] in scope[1]:
            if head[3] == "[":
                skip = head[1]
                line = f'{head[1]}"{head[2]}": "*",\n'  # lists are never last in these
            else:
                line = f'{head[1]}"{head[2]}": "*"{head[4]}\n'
        elif line.startswith(MD_LINES):
            line = line.split(": ", 1)[0] + ": *\n"
        out.append(line)
    return "".join(out)


def fixed_builds(case, checked=(300, 100, 200)):
    """Two builds (case: a SuiteCase) for two N: a baseline, a program with a peer (checked:
    its times), an A/A pair, failed runs, programs not run and a build without calibrate."""
    case.build(
        "b1",
        {
            BASE: {"times": [100, 110, 90]},
            CHECKED: {"times": list(checked)},
            PEER: {"times": [150, 160, 170]},
            DOT: {"times": [250]},
            DOT_ALT: {"times": [240, 260]},
        },
        calibrate=CALIBRATE,
    )
    case.build(
        "b2",
        {
            BASE: {"times": [200]},
            CHECKED: {"times": [300], "faults": {"2": "wrong"}},
            PEER: {"times": [150]},
        },
        flags="-O3 -march=native",
    )


class ExportsTest(SuiteCase):
    def test_a_fixed_run_writes_the_same_exports(self):
        fixed_builds(self)
        proc = self.suite("--min-time", "0", builds=("b1", "b2"), dims=(2, 3))
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)  # the failed runs
        regenerate = bool(os.environ.get("EXPORTS_REGENERATE"))
        with open(os.path.join(self.root, "b1", "bin", BASE), "rb") as f:
            fake = hashlib.sha256(f.read()).hexdigest()
        for name in FILES:
            with self.subTest(name):
                got = masked(self.read(name), self.tmp.name, fake)
                path = os.path.join(GOLDEN, name)
                if regenerate:
                    os.makedirs(GOLDEN, exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(got)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(got, f.read())

    def test_masking_keeps_all_but_the_machine(self):
        text = (
            '{\n "machine": {\n  "host": "h",\n  "cores": 8\n },\n "cpu": 3,\n'
            ' "context": {\n  "caches": [\n   1\n  ],\n  "seed": "/t/x"\n }\n}\n'
            "- machine: h, 8 cores\n- dates: x\n"
        )
        want = (
            '{\n "machine": {\n  "host": "*",\n  "cores": "*"\n },\n "cpu": 3,\n'
            f' "context": {{\n  "caches": "*",\n  "seed": "{TMP}/x"\n }}\n}}\n'
            "- machine: *\n- dates: x\n"
        )
        self.assertEqual(masked(text, "/t"), want)


if __name__ == "__main__":
    unittest.main()
