"""What each mode shows and writes for one fixed fake run, byte for byte: its exit code, its
console and every file of its output folder, against the copies in data/snapshots/. The runs
are in-process (inprocess.py), so their clock is the fake one and every figure is fixed; the
temporary folder, the fake programs' digests and the facts of the machine and the day are
masked, and nothing else.

A change that means to alter what a mode shows regenerates the copies, and the diff shows
what moved:

    MATGEN=build/portable/bin/matgen SNAPSHOT_REGENERATE=1 python3 tests/tools/snapshot_test.py
"""

import os
import platform
import re
import socket
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import inprocess  # noqa: E402
import change_test  # noqa: E402
import counting_test  # noqa: E402
import exports_test  # noqa: E402
import scale_test  # noqa: E402
import suite_test  # noqa: E402
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER  # noqa: E402
from fakevalgrind import make_valgrind  # noqa: E402

GOLDEN = os.path.join(HERE, "data", "snapshots")
MACHINE = "<machine>"


def machine_facts():
    """The strings of this machine and day that an output may hold, longest first."""
    facts = {platform.platform(), platform.release(), platform.version()}
    facts |= {socket.gethostname(), platform.node()} - {""}
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            facts |= {
                l.split(":", 1)[1].strip() for l in f if l.startswith(("model name", "cpu MHz"))
            }
    except OSError:
        pass
    return sorted(facts, key=len, reverse=True)


FACTS = machine_facts()
TIMES = re.compile(r"(?<!\d)(\d{4}-\d\d-\d\dT)?\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d)?(?!\d)")
DIGEST = re.compile(r"\b[0-9a-f]{64}\b")
# This checkout, the new side of a change: its folder, commit and state.
REPO = os.path.realpath(os.path.join(HERE, "..", ".."))
# The CPUs this process may run on, where the scale study's counts may go.
CPUS = re.compile(r'^( *)"cpus": \[[^\]]*\]', re.M)
COMMIT = re.compile(r"\b[0-9a-f]{40}\b|(?<=<repo> at )[0-9a-f]{12}\b")


def masked(text, tmp):
    text = exports_test.masked(text, tmp).replace(sys.executable, "<python>")
    for fact in FACTS:
        # a short one (a host named "vm") only as a word of its own
        text = re.sub(rf"(?<![\w.-]){re.escape(fact)}(?![\w.-])", MACHINE, text)
    text = re.sub(r"\b\d+ cores\b", "<n> cores", text)
    text = TIMES.sub("<time>", text)
    text = DIGEST.sub("<digest>", text).replace(REPO, "<repo>")
    text = COMMIT.sub("<commit>", text).replace(" with uncommitted changes", "")
    text = re.sub(r'"dirty": (true|false)', '"dirty": "*"', text)
    return CPUS.sub(r'\1"cpus": "*"', text)


# The build of a change's old tree and its log: CMake's own files and words, which differ by
# CMake's version.
SKIPPED = os.path.join("work", "change", "build")
# The scale study's counts run in a thread of their own: their lines interleave with the
# rounds' lines in no fixed way, so they are shown apart, in their own order.
THREAD = re.compile(r"^\[\d+/\d+\] counting ", re.M)


def console(text):
    lines = text.splitlines(keepends=True)
    apart = [l for l in lines if THREAD.match(l)]
    rest = "".join(l for l in lines if not THREAD.match(l))
    return rest + ("== the counts' thread\n" + "".join(apart) if apart else "")


def snapshot(proc, out, tmp):
    """The exit code, the console and every file under out (one that is not text by its
    name only), in one text."""
    parts = [f"== exit {proc.returncode}\n", "== stdout\n", console(proc.stdout)]
    parts += ["== stderr\n", console(proc.stderr)]
    for folder, dirs, files in os.walk(out):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, out)
            if rel.startswith(SKIPPED):
                continue
            with open(path, "rb") as f:
                data = f.read()
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError:
                parts.append(f"== file {rel}: not text\n")
                continue
            parts += [f"== file {rel}\n", text, "" if text.endswith("\n") else "\n"]
    # the output folder's own working folder, by its role: its path is the temporary one's
    text = "".join(parts).replace(os.path.join(out, "work"), "<work folder>")
    return masked(text, tmp)


class Snapshots(unittest.TestCase):
    def check(self, name, proc, helper):
        got = snapshot(proc, helper.out, helper.tmp.name)
        path = os.path.join(GOLDEN, name + ".txt")
        if os.environ.get("SNAPSHOT_REGENERATE"):
            os.makedirs(GOLDEN, exist_ok=True)
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(got)
        with open(path, encoding="utf-8", newline="") as f:
            want = f.read()
        self.assertEqual(got, want, f"{name}: regenerate only if the change is meant")

    def helper(self, case):
        """A test case of another module, for its fixtures: set up and cleaned up here."""
        helper = case()
        helper.setUp()
        self.addCleanup(helper.tmp.cleanup)
        return helper

    def test_run(self):
        h = self.helper(suite_test.SuiteCase)
        exports_test.fixed_builds(h)
        proc = h.suite("--min-time", "0", "--seed", "7", builds=("b1", "b2"), dims=(2, 3))
        self.check("run", proc, h)

    def test_run_settled_by_the_stop_rule(self):
        h = self.helper(suite_test.SuiteCase)
        wobble = [100, 104, 98, 101, 103, 99, 102, 97]
        h.build(
            "b1",
            {
                BASE: {"times": wobble},
                CHECKED: {"times": [3 * t for t in wobble]},
                PEER: {"times": [2 * t for t in reversed(wobble)]},
                DOT: {"times": [t + 50 for t in wobble]},
                DOT_ALT: {"times": [t + 51 for t in wobble]},
            },
        )
        proc = h.suite("--min-time", "0", "--seed", "3", "--max-time", "30", rounds=None)
        self.check("run-stop-rule", proc, h)

    def test_compare(self):
        old, new = (self.helper(suite_test.SuiteCase) for _ in range(2))
        exports_test.fixed_builds(old)
        exports_test.fixed_builds(new, checked=(360, 120, 240))
        for h in (old, new):
            proc = h.suite("--min-time", "0", "--seed", "7", builds=("b1", "b2"), dims=(2, 3))
            self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)  # the failed runs
        out = os.path.join(new.tmp.name, "compared")
        proc = inprocess.suite(
            ["compare", *(os.path.join(h.out, "summary.json") for h in (old, new)), "--out", out]
        )
        proc.stdout = proc.stdout.replace(old.tmp.name, "<old>")
        new.out = out
        self.check("compare", proc, new)

    def test_count(self):
        h = self.helper(counting_test.CountMode)
        ops = counting_test.OPS
        make_valgrind(
            h.valgrind,
            {
                BASE: {"instr": 7 * ops, "reads": 2 * ops, "writes": ops // 100, "d1": ops // 10},
                counting_test.OTHER: {
                    "instr": 28 * ops,
                    "reads": 17 * ops,
                    "writes": ops // 100,
                    "d1": ops,
                    "ll": 10,
                    "l2": 5000,
                },
            },
        )
        h.build("b1", {BASE: {}, counting_test.OTHER: {}})
        # one job: with two, how the fake clock adds up their time depends on who takes what
        self.check("count", h.count("--jobs", "1"), h)

    def test_scale(self):
        h = self.helper(scale_test.ScaleMode)
        h.counted_study()
        # one counting job: the counts' order on the console is then the plan's
        proc = h.scale(
            "--dims", "2", "3", "5", "9", "--budget", "60", "--slowdown", "1", "--jobs", "1"
        )
        self.check("scale", proc, h)

    def test_change(self):
        h = self.helper(change_test.ChangeCase)
        wobble = [100, 104, 98, 101, 103, 99, 102, 97]

        def times(k):
            return {"times": [round(t * k) for t in wobble]}

        same = {BASE: times(1), DOT: times(2), DOT_ALT: times(2), PEER: times(1.5)}
        h.new_tree({**same, CHECKED: times(3.3)})
        h.old_tree({**same, CHECKED: times(3)}, flags="-O1")
        proc = h.suite("--rounds", "8", "--seed", "5")
        self.check("change", proc, h)


if __name__ == "__main__":
    unittest.main()
