"""The suite runner end to end, against fake programs with known times and faults."""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.environ.get("SUITE_TOOLS", os.path.join(HERE, "..", "..", "tools"))
MATGEN = os.environ["MATGEN"]
sys.path.insert(0, TOOLS)

from fakeprog import make_program  # noqa: E402
from suitelib import cli  # noqa: E402

N = 2  # 12500000 passes: exactly 10^8 multiply-adds, so ns = ms / 100


class SuiteTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "build")
        self.out = os.path.join(self.tmp.name, "out")

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, name, programs, flags="-O2"):
        """A build folder: fake programs in bin/ and a CMakeCache.txt naming a fake compiler."""
        bin_dir = os.path.join(self.root, name, "bin")
        os.makedirs(bin_dir)
        compiler = os.path.join(self.root, name, "fakecc")
        with open(compiler, "w") as f:
            f.write("#!/bin/sh\necho 'fakecc (Fake) 9.9'\n")
        os.chmod(compiler, 0o755)
        with open(os.path.join(self.root, name, "CMakeCache.txt"), "w") as f:
            f.write("# comment\nCMAKE_BUILD_TYPE:STRING=Release\n"
                    f"CMAKE_CXX_COMPILER:FILEPATH={compiler}\n"
                    f"CMAKE_CXX_FLAGS:STRING=-m32\nCMAKE_CXX_FLAGS_RELEASE:STRING={flags}\n")
        for program, config in programs.items():
            make_program(os.path.join(bin_dir, program), config)

    def suite(self, *options, builds=("b1",), dims=(N,), reps=3):
        proc = subprocess.run(
            [sys.executable, os.path.join(TOOLS, "suite.py"), "--build-root", self.root,
             "--matgen", MATGEN, "--out", self.out, "--builds", *builds,
             "--dims", *map(str, dims), "--reps", str(reps), *options],
            capture_output=True, text=True, timeout=300)
        return proc

    def summary(self):
        with open(os.path.join(self.out, "summary.json")) as f:
            data = json.load(f)
        data["by_key"] = {(c["build"], c["program"], c["n"]): c for c in data["cells"]}
        return data

    def csv_rows(self):
        with open(os.path.join(self.out, "runs.csv")) as f:
            lines = f.read().splitlines()
        header = [l for l in lines if l.startswith("#")]
        return header, list(csv.DictReader(l for l in lines if not l.startswith("#")))

    def read(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as f:
            return f.read()

    def test_known_times_give_known_medians_and_ratios(self):
        self.build("b1", {"bench_static500": {"times": [100, 100, 100]},
                          "bench_indexed": {"times": [300, 100, 200]},
                          "bench_dot": {"times": [250], "size": 123456}})
        self.build("b2", {"bench_static500": {"times": [200]},
                          "bench_indexed": {"times": [300]}}, flags="-O3 -march=native")
        proc = self.suite("--min-time", "0", builds=("b1", "b2"))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        cells = self.summary()["by_key"]
        expected = [  # build, program, ns, ratio, noisy
            ("b1", "bench_static500", 1.0, 1.0, False),
            ("b1", "bench_indexed", 2.0, 2.0, True),
            ("b1", "bench_dot", 2.5, 2.5, False),
            ("b2", "bench_static500", 2.0, 1.0, False),
            ("b2", "bench_indexed", 3.0, 1.5, False),
        ]
        for build, program, ns, ratio, noisy in expected:
            with self.subTest(build=build, program=program):
                cell = cells[(build, program, N)]
                self.assertAlmostEqual(cell["ns"], ns)
                self.assertAlmostEqual(cell["ratio"], ratio)
                self.assertEqual(cell["noisy"], noisy)
                self.assertEqual(cell["runs"], 3)
        self.assertEqual(cells[("b1", "bench_dot", N)]["size"], 123456)
        self.assertEqual(cells[("b1", "bench_dot", N)]["nominal"], 48)
        self.assertRegex(proc.stdout, r"\| bench_indexed +\| b1 +\| +2 \| +2\.00 \|")

    def test_exports_hold_the_runs_the_summary_and_where_they_were_measured(self):
        self.build("b1", {"bench_static500": {"times": [100]},
                          "bench_rawread": {"times": [150, 160, 170]}})
        proc = self.suite("--min-time", "0")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        header, rows = self.csv_rows()
        data = self.summary()
        md = self.read("summary.md")
        for text in ("\n".join(header), json.dumps(data["meta"]), md):
            with self.subTest(export=text[:30]):
                self.assertIn("fakecc (Fake) 9.9", text)
                self.assertIn("-m32 -O2", text)
                self.assertIn("cores", text)
        self.assertEqual(len(rows), 6)
        self.assertEqual(sorted(int(r["ms"]) for r in rows if r["program"] == "bench_rawread"),
                         [150, 160, 170])
        self.assertTrue(all(r["ok"] == "1" and r["ops_exact"] == "100000000" for r in rows))
        self.assertEqual(len(data["cells"]), 2)
        self.assertAlmostEqual(data["by_key"][("b1", "bench_rawread", N)]["ns"], 1.6)
        self.assertRegex(md, r"\| bench_rawread +\| b1 +\| +1\.60 \|")     # the N pivot
        self.assertRegex(md, r"\| bench_rawread +\| b1 +\| 2 \| +1\.60 \| +2 \| 1\.50-1\.70")
        if shutil.which("gnuplot"):
            with open(os.path.join(self.out, "plot.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            svg = self.read("plot.svg")
            self.assertIn("bench_rawread", svg)
            self.assertIn("b1", svg)

    def test_failures_are_shown_excluded_and_make_the_exit_code_nonzero(self):
        self.build("b1", {"bench_indexed": {"times": [100, 9999, 300], "faults": {"2": "wrong"}},
                          "bench_rawread": {"faults": {"*": "malformed"}},
                          "bench_dot": {"faults": {"*": "exit"}},
                          "bench_dot_alt": {"faults": {"*": "silent"}},
                          "bench_static500": {"times": [100], "faults": {"3": "badops"}}})
        proc = self.suite("--min-time", "0")
        self.assertEqual(proc.returncode, 1)
        data = self.summary()
        reasons = {f["program"]: f["reason"] for f in data["failures"]}
        expected = {"bench_indexed": "result differs", "bench_rawread": "right-justified",
                    "bench_dot": "exit code 1", "bench_dot_alt": "no report line",
                    "bench_static500": "ops"}
        for program, reason in expected.items():
            with self.subTest(program=program):
                self.assertIn(reason, reasons[program])
                self.assertRegex(proc.stderr, rf"FAIL b1 {program} N={N} rep \d")
                self.assertIn(f"b1 {program} N={N}", proc.stdout)
        cells = data["by_key"]
        self.assertAlmostEqual(cells[("b1", "bench_indexed", N)]["ns"], 2.0)  # 100 and 300 only
        self.assertEqual(cells[("b1", "bench_indexed", N)]["failures"], 1)
        self.assertEqual(cells[("b1", "bench_static500", N)]["runs"], 2)
        for program in ("bench_rawread", "bench_dot", "bench_dot_alt"):
            self.assertIsNone(cells[("b1", program, N)]["ns"])
        _, rows = self.csv_rows()
        self.assertEqual(sum(r["ok"] == "0" for r in rows), 1 + 3 + 3 + 3 + 1)
        self.assertIn("Failures", self.read("summary.md"))
        kept = os.listdir(os.path.join(self.out, "failed"))
        self.assertIn("b1-bench_indexed-N2-rep2-run1.result", kept)

    def test_short_runs_are_repeated_until_the_minimum_time(self):
        self.build("b1", {"bench_static500": {"times": [10]},
                          "bench_indexed": {"times": [100]}})
        proc = self.suite("--min-time", "0.06")  # 20 ms a repetition: two 10 ms runs
        self.assertEqual(proc.returncode, 0, proc.stderr)
        cells = self.summary()["by_key"]
        short, long_ = cells[("b1", "bench_static500", N)], cells[("b1", "bench_indexed", N)]
        self.assertTrue(short["batched"])
        self.assertEqual((short["runs"], short["total_ms"]), (6, 60))
        self.assertAlmostEqual(short["ns"], 0.1)
        self.assertAlmostEqual(short["resolution"], 1 / 60)
        self.assertFalse(long_["batched"])
        self.assertEqual(long_["runs"], 3)
        self.assertAlmostEqual(long_["ratio"], 10.0)
        _, rows = self.csv_rows()
        self.assertEqual([(r["rep"], r["run"]) for r in rows if r["program"] == "bench_static500"],
                         [("1", "1"), ("1", "2"), ("2", "1"), ("2", "2"), ("3", "1"), ("3", "2")])
        self.assertIn("0.100*", proc.stdout)

    def test_missing_programs_are_named_and_the_rest_still_runs(self):
        self.build("b1", {"bench_static500": {"times": [100]}})
        proc = self.suite("--programs", "bench_static500", "bench_dot", builds=("b1", "b9"),
                          reps=1)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for missing in ("b1 bench_dot", "b9 bench_static500", "b9 bench_dot"):
            self.assertIn(f"missing: {missing}", proc.stderr)
        self.assertEqual(len(self.summary()["cells"]), 1)
        self.assertEqual(len(self.summary()["not_run"]), 3)

    def test_nothing_to_run_and_bad_options_are_errors(self):
        self.build("b1", {})
        cases = [("no programs", ()), ("unknown program", ("--programs", "bench_x")),
                 ("no repetitions", ("--reps", "0")), ("bad dimension", ("--dims", "x"))]
        for what, options in cases:
            with self.subTest(what):
                proc = self.suite(*options)
                self.assertEqual(proc.returncode, 2)
                self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_without_gnuplot_it_says_why_there_is_no_plot(self):
        self.build("b1", {"bench_static500": {"times": [100]}})
        proc = self.suite("--gnuplot", os.path.join(self.root, "no-gnuplot"), reps=1)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("no plot: gnuplot not found", proc.stdout)
        self.assertIn("no plot: gnuplot not found", self.read("summary.md"))
        self.assertFalse(os.path.exists(os.path.join(self.out, "plot.png")))


class PlanTest(unittest.TestCase):
    def test_static_programs_run_only_up_to_their_size(self):
        args = cli.parse_args(["--dims", "464", "500", "512", "--builds", "b"])
        found = {("b", p): p for p in cli.PROGRAMS}
        cells, skipped = cli.plan(args, found)
        ran = {(p, n) for _, p, n in cells}
        self.assertIn(("bench_static500", 500), ran)
        self.assertNotIn(("bench_static500", 512), ran)
        self.assertIn(("bench_static512", 512), ran)
        self.assertIn(("bench_indexed", 512), ran)
        self.assertEqual(len(cells), 3 * len(cli.PROGRAMS) - 1)
        self.assertEqual(len(skipped), 1)

    def test_defaults_and_quick(self):
        args = cli.parse_args([])
        self.assertEqual((args.dims, args.reps, args.min_time, args.builds),
                         ([100, 200, 300, 464, 500, 512], 3, 1.0, ["portable", "native"]))
        quick = cli.parse_args(["--quick", "--reps", "2"])
        self.assertEqual((quick.dims, quick.reps), (cli.QUICK["dims"], 2))
        self.assertEqual(cli.parse_args(["--dims", "300,100", "200"]).dims, [100, 200, 300])


if __name__ == "__main__":
    unittest.main()
