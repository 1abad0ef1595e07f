"""Comparing two saved summaries: ratios, whether a change is real, and bad input."""

import io
import json
import os
import random
import subprocess
import tempfile
import unittest
from contextlib import redirect_stdout

import inprocess  # noqa: E402
import toolpath

from suitelib import cli  # noqa: E402
from suitelib.analysis import summary  # noqa: E402
from suitelib.core import stats  # noqa: E402
from suitelib.core.meta import TimingMeta  # noqa: E402
from suitelib.modes import compare  # noqa: E402
from suitelib.output import jsonfile  # noqa: E402

META = {
    "machine": {"host": "h", "cpu": "cpu", "cores": 2, "os": "os", "date": "d"},
    "builds": {"portable": {"compiler": "cc 1", "flags": "-m32 -O2", "build_type": "Release"}},
}


def cell(program, build, n, rounds):
    """A cell from its rounds' figures (None: failed), summarised as the suite does."""
    c = summary.Cell(program=program, build=build, n=n)
    if rounds is not None:
        c.round_ns = list(rounds)
        c.ns = stats.interval(c.round_ns)
    return c


def saved(cells, cpu="cpu"):
    meta = json.loads(json.dumps(META))
    meta["machine"]["cpu"] = cpu
    return json.loads(jsonfile.timing(TimingMeta(**meta), cells, [], []))


def loaded(data):
    """A saved summary as compare.load gives it: its meta read into its record."""
    return {**data, "meta": TimingMeta.from_dict(data["meta"])}


def rows(old, new):
    return compare.rows(loaded(old), loaded(new))


def rounds(centre, spread, seed, count=9):
    rng = random.Random(seed)
    return [centre * (1 + rng.uniform(-spread, spread)) for _ in range(count)]


class VerdictTest(unittest.TestCase):
    def verdict(self, old, new):
        found = rows(
            saved([cell("p", "portable", 100, old)]), saved([cell("p", "portable", 100, new)])
        )
        return found[0][5], found[0][6]

    def test_a_shift_is_real_only_when_the_rounds_are_tight(self):
        cases = [  # what, old rounds, new rounds, verdict
            ("10% slower, tight rounds", rounds(1.0, 0.02, 1), rounds(1.1, 0.02, 2), "slower"),
            (
                "10% slower, wide rounds",
                rounds(1.0, 0.4, 3),
                rounds(1.1, 0.4, 4),
                "same within noise",
            ),
            ("10% faster, tight rounds", rounds(1.0, 0.02, 5), rounds(0.9, 0.02, 6), "faster"),
            ("no change", rounds(1.0, 0.02, 7), rounds(1.0, 0.02, 8), "same within noise"),
        ]
        for what, old, new, expected in cases:
            with self.subTest(what):
                ratio, verdict = self.verdict(old, new)
                self.assertEqual(verdict, expected)
        self.assertEqual(self.verdict([1.0] * 6, [1.1] * 6), ("1.10", "slower"))

    def test_without_round_figures_the_intervals_decide(self):
        def bare(lo, ns, hi):
            return {"program": "p", "build": "b", "n": 1, "ns": ns, "ns_lo": lo, "ns_hi": hi}

        cases = [  # old, new, verdict
            (bare(1.0, 1.1, 1.2), bare(1.3, 1.4, 1.5), "slower"),
            (bare(1.0, 1.1, 1.2), bare(0.7, 0.8, 0.9), "faster"),
            (bare(1.0, 1.1, 1.2), bare(1.15, 1.2, 1.3), "same within noise"),
            ({"ns": 1.0}, {"ns": 2.0}, "-"),
        ]
        for old, new, expected in cases:
            with self.subTest(old=old, new=new):
                self.assertEqual(compare.test(old, new), (None, False))
                self.assertEqual(compare.verdict(old, new, False), expected)


class ManyCellsTest(unittest.TestCase):
    """Two runs of identical code, 24 cells of 12 rounds each: tested one by one at 5%, one
    or two cells of each comparison would differ by chance; corrected, any cell is flagged
    in about one comparison of twenty."""

    CELLS = [
        (p, b, n) for p in ("a", "b", "c") for b in ("portable", "native") for n in (1, 2, 3, 4)
    ]

    def summary(self, rng, shift=None):
        made = []
        for key in self.CELLS:
            centre = 1.1 if key == shift else 1.0
            made.append(cell(*key, [centre * rng.lognormvariate(0, 0.03) for _ in range(12)]))
        return saved(made)

    def test_identical_runs_flag_a_cell_in_at_most_one_comparison_of_twenty(self):
        rng = random.Random(11)
        flagged = raw = 0
        for _ in range(20):
            found = compare.compared(self.summary(rng), self.summary(rng))
            flagged += any(f[6] != "same within noise" for f in found)
            raw += sum(f[4] < compare.ALPHA for f in found)
        self.assertLessEqual(flagged, 1)
        self.assertGreater(raw, 10)  # uncorrected, about 24 of the 480 tests

    def test_a_drift_between_the_runs_cancels_out_of_the_penalties(self):
        # The machine is 15% slower in the new run: every figure in ns moves, the penalties of
        # a program against its own run's baseline do not, but where the program changed.
        rng = random.Random(5)

        def run(drift, changed=1.0):
            base = [drift * rng.lognormvariate(0, 0.01) for _ in range(12)]
            prog = [2 * b * rng.lognormvariate(0, 0.01) for b in base]
            other = [3 * changed * b * rng.lognormvariate(0, 0.01) for b in base]
            made = [
                cell("base", "b", 1, base),
                cell("prog", "b", 1, prog),
                cell("other", "b", 1, other),
            ]
            for c, r in ((made[1], prog), (made[2], other)):
                c.round_ratio = [x / y for x, y in zip(r, base)]
                c.ratio = stats.interval(c.round_ratio)
            return saved(made)

        old, new = run(1.0), run(1.15, changed=1.1)
        by_ns = {f[0][1]: f[6] for f in compare.compared(old, new)}
        self.assertEqual(by_ns, {"base": "slower", "prog": "slower", "other": "slower"})
        pen = compare.penalties(old, new)
        self.assertEqual(
            {k[1]: v[3] for k, v in pen.items()}, {"prog": "same within noise", "other": "slower"}
        )
        self.assertAlmostEqual(pen[("b", "other", 1)][0], 1.1, delta=0.02)
        self.assertEqual(
            compare.penalty_line(pen),
            "penalties: 2 tested against the baseline of their own run, where the machine's "
            "drift between the runs cancels; corrected (Holm), 1 differ",
        )
        verdicts = [r[9].split()[1] if r[9] != "-" else "-" for r in rows(old, new)]
        self.assertEqual(verdicts, ["-", "slower", "same"])  # base, other, prog
        # the answer: the baseline moved, so the penalties speak, not the times
        found = compare.compared(old, new)
        lines = compare.changed(found, pen, "base")
        self.assertRegex(
            lines[1], r"^The baseline base itself took 1\.\d\d times its old time in 1 of 1"
        )
        self.assertTrue(lines[1].endswith("1 of 2 penalties differ (Holm):"), lines[1])
        self.assertRegex(lines[2], r"^other b N=1: its penalty 1\.\d\d of its old one \(slower")
        self.assertEqual(len(lines), 3)
        # without a moved baseline: a sentence per cell that differs, at most `most`
        lines = compare.changed(found, pen, "none", most=2)
        self.assertEqual(lines[1:3], [x for x in lines[1:3] if "of its old time (slower" in x])
        self.assertEqual(lines[3], "... and 1 more (every cell: --out writes the table)")
        data = {
            "cells": [
                {"comparisons": [{"kind": "peer", "against": "p"}]},
                {"comparisons": [{"kind": "baseline", "against": "base"}]},
            ]
        }
        self.assertEqual((compare.baseline(data), compare.baseline({"cells": []})), ("base", None))

    def test_a_real_change_is_still_found(self):
        rng = random.Random(13)
        shifted = ("b", "native", 3)
        found = compare.compared(self.summary(rng), self.summary(rng, shifted))
        self.assertEqual([f[0] for f in found if f[6] != "same within noise"], [("native", "b", 3)])
        line = compare.chance_line(found)
        self.assertRegex(line, r"^tested: 24 cells; at p < 0.05 each, \d+ would differ, and ")
        self.assertIn("chance alone gives 1.2 such", line)
        self.assertTrue(line.endswith("corrected for the 24 tests (Holm), 1 differ"))
        self.assertFalse([l for l in compare.changed(found) if l.startswith("No cell can")])

    def test_too_few_rounds_to_flag_any_cell_are_said_so(self):
        # every cell twice as slow, no round overlapping: with 4 and 4 rounds the rank test's
        # smallest p is 2/70, and Holm over 24 cells needs one below 0.05/24
        old = saved([cell(*k, [1.0, 1.01, 1.02, 1.03]) for k in self.CELLS])
        new = saved([cell(*k, [2.0, 2.01, 2.02, 2.03]) for k in self.CELLS])
        found = compare.compared(old, new)
        self.assertEqual({f[6] for f in found}, {"same within noise"})
        said = [l for l in compare.changed(found) if l.startswith("No cell can differ here")]
        self.assertEqual(len(said), 1)
        self.assertIn("with 4 and 4 rounds the rank test gives no p below 0.0286", said[0])
        self.assertIn("Holm's correction for 24 tests needs one below 0.00208", said[0])
        # one cell of enough rounds on either side makes a change reachable again
        self.assertIsNone(compare.out_of_reach([(4, 4)] * 23 + [(12, 12)], "cell"))
        self.assertEqual(compare.out_of_reach([], "cell"), None)


class CompareTest(unittest.TestCase):
    old = saved(
        [
            cell("bench_indexed", "portable", 100, [2.0] * 3),
            cell("bench_rawread", "portable", 100, None),
            cell("bench_indexed", "portable", 200, [3.0]),
        ],
        "old cpu",
    )
    new = saved(
        [
            cell("bench_indexed", "portable", 100, [1.0] * 3),
            cell("bench_rawread", "portable", 100, [4.0] * 3),
            cell("bench_indexed", "native", 100, [1.0]),
        ],
        "new cpu",
    )

    def test_ratio_new_over_old_per_program_build_and_n(self):
        got = {(r[0], r[1], r[2]): r[3:7] + r[10:] for r in rows(self.old, self.new)}
        expected = {
            ("bench_indexed", "portable", 100): ["2.00", "1.00", "0.50", "faster", ""],
            ("bench_rawread", "portable", 100): ["FAIL", "4.00", "-", "-", ""],
            ("bench_indexed", "portable", 200): ["3.00", "-", "-", "-", "only in old"],
            ("bench_indexed", "native", 100): ["-", "1.00", "-", "-", "only in new"],
        }
        self.assertEqual(got, expected)

    def test_the_cells_of_one_run_only_name_their_programs_where_others_are_compared(self):
        old = saved([cell(p, "b", n, [1.0] * 3) for p in ("x", "y") for n in (1, 2)])
        new = saved(
            [cell(p, "b", n, [1.0] * 3) for p in ("x", "y", "z", "w") for n in (1, 2)]
            + [cell(p, "b", 3, [1.0] * 3) for p in ("x", "y")]
        )
        line = compare.only_line(compare.compared(old, new), "new")
        self.assertEqual(line, "only in new: 6 cells (b N=3, b N=1 2: w z), not compared")

    def test_a_build_compiled_anew_by_another_compiler_is_noted(self):
        new = json.loads(json.dumps(self.new))
        new["meta"]["builds"]["portable"]["compiler"] = "clang 19"
        notes = {(r[0], r[1], r[2]): r[-1] for r in rows(self.old, new)}
        self.assertEqual(notes[("bench_indexed", "portable", 100)], "compiler: cc 1 / clang 19")
        self.assertEqual(notes[("bench_indexed", "native", 100)], "only in new")

    def test_command_prints_both_headers_and_writes_markdown(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, data in (("old.json", self.old), ("new.json", self.new)):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w") as f:
                    json.dump(data, f)
            md = os.path.join(tmp, "cmp.md")
            out = io.StringIO()
            with redirect_stdout(out):
                self.assertEqual(cli.main(["compare", *paths, "--out", md]), 0)
            text = out.getvalue()
            with open(md) as f:
                written = f.read()
            for words in ("old cpu", "new cpu", "-m32 -O2"):
                self.assertIn(words, text)
                self.assertIn(words, written)
            self.assertIn("Mann-Whitney", written)
            # the answer first: what changed, the cells of one run in a line each
            lines = text.splitlines()
            self.assertEqual(lines[0], "What changed")
            self.assertRegex(lines[2], r"^1 of 1 cells differ once corrected .* \(Holm\)")
            self.assertIn("bench_indexed portable N=100: 0.50 of its old time (faster", text)
            self.assertIn("only in old: 1 cell (portable N=200), not compared", text)
            self.assertEqual(text.count("only in new"), 1)
            self.assertIn("only in new: 1 cell (native N=100), not compared", text)
            # the Markdown has the whole row; the console stays within 100 columns
            self.assertRegex(
                written,
                r"\| bench_indexed +\| portable +\| +100 \| +2\.00 \| +1\.00 "
                r"\| +0\.50 \| faster +\| +0\.\d+ \|",
            )
            self.assertTrue(all(len(line) <= 100 for line in lines))


class BadInputTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.good = self.write("good.json", json.dumps(CompareTest.old))

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_compare(self, args, stdout=subprocess.PIPE, shell_suffix=""):
        cmd = toolpath.command("compare.py", *args)
        if isinstance(stdout, str):
            with open(stdout, "w") as f:
                return subprocess.run(cmd, stdout=f, stderr=subprocess.PIPE, text=True)
        if shell_suffix:
            line = " ".join(f"'{c}'" for c in cmd) + shell_suffix
            return subprocess.run(["sh", "-c", line], capture_output=True, text=True)
        if stdout is subprocess.PIPE:  # nothing that needs a process: run it in this one
            return inprocess.suite(["compare", *args])
        return subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE, text=True)

    def test_every_bad_input_ends_in_one_line_and_exit_code_2(self):
        cell = dict(CompareTest.old["cells"][0])
        summary_with = lambda **change: json.dumps({**CompareTest.old, **change})
        cases = [  # what, the file's text (or None for a missing file), words of the line
            ("a list", "[]", "not a suite summary"),
            ("a number", "1", "not a suite summary"),
            ("null", "null", "not a suite summary"),
            ("not JSON", "{", "not JSON"),
            ("no such file", None, "cannot read"),
            (
                "no meta",
                json.dumps({k: v for k, v in CompareTest.old.items() if k != "meta"}),
                "without its meta",
            ),
            (
                "no cells",
                json.dumps({k: v for k, v in CompareTest.old.items() if k != "cells"}),
                "without its cells",
            ),
            ("ns a word", summary_with(cells=[{**cell, "ns": "fast"}]), "ns is not a number"),
            ("n a word", summary_with(cells=[{**cell, "n": "x"}]), "n is missing"),
            (
                "round figures not numbers",
                summary_with(cells=[{**cell, "round_ns": ["x"]}]),
                "round_ns",
            ),
            # the penalties are read too: a figure of another kind is no traceback
            ("a penalty a word", summary_with(cells=[{**cell, "ratio": "x"}]), "ratio is not"),
            (
                "round penalties not numbers",
                summary_with(cells=[{**cell, "ratio": 1.0, "round_ratio": ["a", "b"]}]),
                "round_ratio is not a list of numbers",
            ),
            (
                "comparisons a number",
                summary_with(cells=[{**cell, "comparisons": 5}]),
                "not a list",
            ),
            (
                "meta of the wrong shape",
                summary_with(meta={"builds": []}),
                "meta is not understood",
            ),
            ("a summary of counts", summary_with(mode="count"), "a summary of counts"),
            ("a later version", summary_with(version=99), "version 99"),
            ("a version as text", summary_with(version="3"), "version '3'"),
            ("a version true", summary_with(version=True), "version True"),
            ("a lone surrogate", summary_with(cells=[{**cell, "program": "\ud800"}]), "surrogate"),
            ("nested too deeply", "[" * 100000 + "]" * 100000, "nested too deeply"),
            ("a huge number", '{"version": ' + "9" * 5000 + "}", "not JSON the suite reads"),
        ]
        for what, text, words in cases:
            with self.subTest(what):
                bad = (
                    self.write("bad.json", text)
                    if text is not None
                    else os.path.join(self.tmp.name, "none.json")
                )
                proc = self.run_compare([self.good, bad])
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertEqual(proc.stdout, "")

    def test_bad_outputs_end_in_one_line_and_exit_code_2(self):
        missing = os.path.join(self.tmp.name, "no", "cmp.md")
        fifo = os.path.join(self.tmp.name, "fifo")
        os.mkfifo(fifo)
        # A reader keeps the pipe open, so that writing to it fails the test, not hangs it.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        cases = [  # what, arguments, stdout, shell suffix, words
            ("--out in a missing folder", ["--out", missing], subprocess.PIPE, "", "no folder"),
            ("--out a pipe", ["--out", fifo], subprocess.PIPE, "", "fifo is not a regular file"),
            ("--out a device", ["--out", "/dev/full"], subprocess.PIPE, "", "not a regular file"),
            ("--out a folder", ["--out", self.tmp.name], subprocess.PIPE, "", "is a folder"),
            ("--out empty", ["--out", ""], subprocess.PIPE, "", "an empty name"),
            (
                "stdout on a full disk",
                [],
                "/dev/full",
                "",
                "cannot write to standard output: No space left on device",
            ),
            ("stdout closed", [], None, " >&-", "standard output is closed"),
        ]
        for what, extra, stdout, suffix, words in cases:
            with self.subTest(what):
                proc = self.run_compare([self.good, self.good, *extra], stdout, suffix)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
        self.assertFalse(os.path.exists(missing))
        self.assertEqual(os.read(reader, 1), b"")  # nothing was written to the pipe


if __name__ == "__main__":
    unittest.main()
