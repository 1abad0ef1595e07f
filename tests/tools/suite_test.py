"""The suite runner end to end, against fake programs with known times and faults, run in
this process (inprocess.py) but for the tests that need a process of their own.

Most runs use --cpu none: a test pins nothing that someone may be measuring on. The pinning
test pins to CPU 0, the one CPU the suite never picks by default."""

import csv
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MATGEN = os.environ["MATGEN"]
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import fakelist  # noqa: E402
import inprocess  # noqa: E402
import toolpath  # noqa: E402
import programs as program_list  # noqa: E402  (tests/support: the real list)
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER  # noqa: E402
from fakeprog import make_program  # noqa: E402
from fakevalgrind import make_valgrind  # noqa: E402
from suitelib.modes import run as run_mode  # noqa: E402
from suitelib.running import pin, workspace  # noqa: E402

N = 2  # 12500000 passes: exactly 10^8 multiply-adds, so ns = ms / 100
CALIBRATE = (
    "#!/bin/sh\nprintf 'scalar_madds_per_ns 2.5\\nvector_madds_per_ns 20\\nvector_isa avx2\\n'\n"
)


class SuiteCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "build")
        self.out = os.path.join(self.tmp.name, "out")
        self.list = fakelist.write(os.path.join(self.tmp.name, "programs.json"))

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, name, programs, flags="-O2", calibrate=None):
        """A build folder: fake programs in bin/ and a CMakeCache.txt naming a fake compiler."""
        bin_dir = os.path.join(self.root, name, "bin")
        os.makedirs(bin_dir)
        compiler = os.path.join(self.root, name, "fakecc")
        with open(compiler, "w") as f:
            f.write("#!/bin/sh\necho 'fakecc (Fake) 9.9'\n")
        os.chmod(compiler, 0o755)
        with open(os.path.join(self.root, name, "CMakeCache.txt"), "w") as f:
            f.write(
                "# comment\nCMAKE_BUILD_TYPE:STRING=Release\n"
                f"CMAKE_CXX_COMPILER:FILEPATH={compiler}\n"
                f"CMAKE_CXX_FLAGS:STRING=-m32\nCMAKE_CXX_FLAGS_RELEASE:STRING={flags}\n"
            )
        for program, config in programs.items():
            make_program(os.path.join(bin_dir, program), config)
        if calibrate is not None:
            path = os.path.join(bin_dir, "calibrate")
            with open(path, "w") as f:
                f.write(calibrate)
            os.chmod(path, 0o755)

    def command(self, *options, builds=("b1",), dims=(N,), rounds=3, cpu="none", plots=False):
        """The suite's command line; without plots, gnuplot is not found (a test that looks
        at the plots asks for them: drawing them is most of a small run's time)."""
        cmd = toolpath.command(
            "suite.py", *toolpath.runner_options(self.root, MATGEN, self.out, self.list)
        )
        if builds is not None:
            cmd += ["--builds", *builds]
        if dims is not None:
            cmd += ["--dims", *map(str, dims)]
        if rounds is not None:
            cmd += ["--rounds", str(rounds)]
        if cpu is not None:
            cmd += ["--cpu", cpu]
        if not plots:
            cmd += ["--gnuplot", os.path.join(self.root, "no-gnuplot")]
        return cmd + list(options)

    def suite(self, *options, process=False, **kw):
        """Runs the suite in this process (inprocess.py: no waiting), or as a process of its
        own where the test needs one (pinning)."""
        cmd = self.command(*options, **kw)
        if process:
            return subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        return inprocess.suite(inprocess.script_args(cmd))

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


class FiguresTest(SuiteCase):
    def test_known_times_give_known_medians_intervals_and_ratios(self):
        self.build(
            "b1",
            {
                BASE: {"times": [100, 100, 100]},
                CHECKED: {"times": [300, 100, 200]},
                DOT: {"times": [250], "size": 123456},
            },
        )
        self.build(
            "b2", {BASE: {"times": [200]}, CHECKED: {"times": [300]}}, flags="-O3 -march=native"
        )
        proc = self.suite("--min-time", "0", "--details", builds=("b1", "b2"))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        cells = self.summary()["by_key"]
        expected = [  # build, program, ns, its interval, ratio, its interval
            ("b1", BASE, 1.0, (1.0, 1.0), 1.0, (1.0, 1.0)),
            ("b1", CHECKED, 2.0, (1.0, 3.0), 2.0, (1.0, 3.0)),
            ("b1", DOT, 2.5, (2.5, 2.5), 2.5, (2.5, 2.5)),
            ("b2", BASE, 2.0, (2.0, 2.0), 1.0, (1.0, 1.0)),
            ("b2", CHECKED, 3.0, (3.0, 3.0), 1.5, (1.5, 1.5)),
        ]
        for build, program, ns, ns_ci, ratio, ratio_ci in expected:
            with self.subTest(build=build, program=program):
                cell = cells[(build, program, N)]
                got = [
                    cell["ns"],
                    cell["ns_lo"],
                    cell["ns_hi"],
                    cell["ratio"],
                    cell["ratio_lo"],
                    cell["ratio_hi"],
                ]
                for g, w in zip(got, [ns, *ns_ci, ratio, *ratio_ci]):
                    self.assertAlmostEqual(g, w)
                # the baseline brackets each block: two runs a round
                runs = 6 if program == BASE else 3
                self.assertEqual((cell["runs"], cell["rounds"]), (runs, 3))
                self.assertAlmostEqual(cell["coverage"], 0.75)
        self.assertEqual(cells[("b1", DOT, N)]["size"], 123456)
        self.assertEqual(cells[("b1", DOT, N)]["nominal"], 48)
        self.assertRegex(proc.stdout, rf"\| {CHECKED} +\| b1 +\| +2 \| +2\.00~ \| +1\.00-3\.00 \|")

    def test_a_drift_in_the_second_half_of_the_rounds_leaves_the_penalty_alone(self):
        # Every call of every program counts on one counter; after 3 rounds of 4 runs (the
        # baseline, the two programs, the baseline) the machine is 50% slower. Run cell by
        # cell, the penalties would take the drift in.
        drift = {"counter": os.path.join(self.tmp.name, "calls"), "after": 12, "factor": 1.5}
        self.build(
            "b1",
            {
                BASE: {"times": [100], "drift": drift},
                CHECKED: {"times": [200], "drift": drift},
                DOT: {"times": [150], "drift": drift},
            },
        )
        proc = self.suite("--min-time", "0", rounds=6)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        cells = self.summary()["by_key"]
        for program, ratio in ((CHECKED, 2.0), (DOT, 1.5)):
            with self.subTest(program):
                cell = cells[("b1", program, N)]
                self.assertAlmostEqual(cell["ns_hi"] / cell["ns_lo"], 1.5)  # the drift is there
                self.assertAlmostEqual(cell["ratio_lo"], ratio)
                self.assertAlmostEqual(cell["ratio_hi"], ratio)

    def test_rounds_are_shuffled_from_the_seed(self):
        self.build("b1", {p: {"times": [100]} for p in (BASE, CHECKED, DOT, DOT_ALT)})

        def orders(seed):
            proc = self.suite("--seed", seed, "--min-time", "0", dims=(2, 3), rounds=4)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            rows = self.csv_rows()[1]
            return [
                [(r["program"], r["n"]) for r in rows if r["round"] == str(k)] for k in range(1, 5)
            ]

        first = orders("5")
        for order in first:
            self.assertEqual(len(order), 10)
            self.assertEqual(len(set(order)), 8)  # every cell once a round, the baseline twice
            ns = [n for _, n in order]
            self.assertEqual(sum(a != b for a, b in zip(ns, ns[1:])), 1)  # one block an N
        self.assertGreater(len({tuple(o) for o in first}), 1)
        self.assertEqual(orders("5"), first)
        self.assertNotEqual(orders("6"), first)

    def test_short_runs_are_batched_within_each_round(self):
        # Programs that print whole milliseconds only: a 10 ms run steps by 10%.
        self.build(
            "b1", {BASE: {"times": [10], "exact": False}, CHECKED: {"times": [100], "exact": False}}
        )
        proc = self.suite("--min-time", "0.05", "--details")  # 50 ms a round: five 10 ms runs
        self.assertEqual(proc.returncode, 0, proc.stderr)
        cells = self.summary()["by_key"]
        short, long_ = cells[("b1", BASE, N)], cells[("b1", CHECKED, N)]
        self.assertTrue(short["batched"])
        self.assertEqual((short["runs"], short["total_ms"], short["rounds"]), (15, 150, 3))
        self.assertAlmostEqual(short["ns"], 0.1)
        self.assertAlmostEqual(short["resolution"], 1 / 50)
        self.assertFalse(long_["batched"])
        self.assertEqual(long_["runs"], 3)
        self.assertAlmostEqual(long_["ratio"], 10.0)
        rows = self.csv_rows()[1]
        for k in ("1", "2", "3"):
            in_round = [r for r in rows if r["round"] == k]
            self.assertEqual({r["program"] for r in in_round[:2]}, {BASE, CHECKED})
            self.assertEqual(
                [r["run"] for r in in_round if r["program"] == BASE], ["1", "2", "3", "4", "5"]
            )
        self.assertIn("0.100*", proc.stdout)
        self.assertIn(
            "build b1: fakecc (Fake) 9.9; flags: -m32 -O2 (Release); times: Time= ms", proc.stdout
        )

    def test_exact_times_batch_only_the_shortest_runs(self):
        # The same 10 ms runs timed to the nanosecond need no batch; a 1 ms run still gets one.
        self.build("b1", {BASE: {"times": [1]}, CHECKED: {"times": [10]}})
        proc = self.suite("--min-time", "0.004")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = self.summary()
        short, long_ = data["by_key"][("b1", BASE, N)], data["by_key"][("b1", CHECKED, N)]
        self.assertEqual((short["batched"], short["runs"], short["clock"]), (True, 12, "ns"))
        self.assertEqual((long_["batched"], long_["runs"]), (False, 3))
        self.assertEqual(data["meta"]["builds"]["b1"]["clock"], "ns")
        rows = self.csv_rows()[1]
        self.assertEqual({r["elapsed_ns"] for r in rows if r["program"] == CHECKED}, {"10000000"})
        self.assertIn("times: exact ns", proc.stdout)

    def test_exports_hold_the_runs_the_summary_and_where_they_were_measured(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [150, 160, 170]}})
        proc = self.suite("--min-time", "0", "--seed", "77", plots=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        header, rows = self.csv_rows()
        data = self.summary()
        md = self.read("summary.md")
        for text in ("\n".join(header), json.dumps(data["meta"]), md, proc.stdout):
            with self.subTest(export=text[:30]):
                self.assertIn("fakecc (Fake) 9.9", text)
                self.assertIn("-m32 -O2", text)
                self.assertRegex(text, r"seed\W+77")
                self.assertIn("SUITE_PAD", text)
                self.assertIn("not pinned (--cpu none)", text)
        self.assertEqual(len(rows), 9)  # the baseline twice a round
        self.assertEqual(
            sorted(int(r["ms"]) for r in rows if r["program"] == CHECKED), [150, 160, 170]
        )
        self.assertTrue(all(r["ok"] == "1" and r["ops_exact"] == "100000000" for r in rows))
        self.assertEqual(data["version"], 3)
        self.assertEqual(data["meta"]["options"]["seed"], 77)
        self.assertEqual(data["meta"]["run"]["reason"], "fixed")
        cell = data["by_key"][("b1", CHECKED, N)]
        self.assertAlmostEqual(cell["ns"], 1.6)
        self.assertEqual(len(cell["round_ns"]), 3)
        self.assertRegex(md, rf"\| {CHECKED} +\| b1 +\| +1\.60 ~75% \|")  # the N pivot
        self.assertIn(f"## Penalty: vs {BASE}", md)
        if shutil.which("gnuplot"):
            for stem in ("plot", "penalty"):
                with open(os.path.join(self.out, f"{stem}.png"), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertIn(CHECKED, self.read(f"{stem}.svg"))
            self.assertIn("1.00: no penalty", self.read("penalty.svg"))

    def test_failures_are_shown_excluded_and_make_the_exit_code_nonzero(self):
        self.build(
            "b1",
            {
                CHECKED: {"times": [100, 9999, 300], "faults": {"2": "wrong"}},
                DOT: {"faults": {"*": "malformed"}},
                DOT_ALT: {"faults": {"*": "exit"}},
                PEER: {"faults": {"*": "silent"}},
                BASE: {"times": [100], "faults": {"3": "badops"}},
            },
        )
        proc = self.suite("--min-time", "0")
        self.assertEqual(proc.returncode, 1)
        data = self.summary()
        reasons = {f["program"]: f["reason"] for f in data["failures"]}
        expected = {
            CHECKED: "result differs",
            DOT: "right-justified",
            DOT_ALT: "exit code 1",
            PEER: "no report line",
            BASE: "ops",
        }
        for program, reason in expected.items():
            with self.subTest(program=program):
                self.assertIn(reason, reasons[program])
                self.assertRegex(proc.stderr, rf"FAIL b1 {program} N={N} round \d")
                self.assertIn(f"b1 {program} N={N}", proc.stdout)
        cells = data["by_key"]
        self.assertAlmostEqual(cells[("b1", CHECKED, N)]["ns"], 2.0)  # 100 and 300 only
        self.assertEqual(cells[("b1", CHECKED, N)]["failures"], 1)
        self.assertEqual(cells[("b1", BASE, N)]["runs"], 5)  # two a round, one failed
        for program in (DOT, DOT_ALT, PEER):
            self.assertIsNone(cells[("b1", program, N)]["ns"])
        _, rows = self.csv_rows()
        self.assertEqual(sum(r["ok"] == "0" for r in rows), 1 + 3 + 3 + 3 + 1)
        self.assertEqual(len(rows), 3 * 6)
        self.assertIn("Failures", self.read("summary.md"))
        kept = os.listdir(os.path.join(self.out, "failed"))
        self.assertIn(f"b1-{CHECKED}-N2-round2-run1.result", kept)

    def test_missing_programs_are_named_and_the_rest_still_runs(self):
        self.build("b1", {BASE: {"times": [100]}})
        proc = self.suite("--programs", BASE, DOT, builds=("b1", "b9"), rounds=1)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for missing in (f"b1 {DOT}", f"b9 {BASE}", f"b9 {DOT}"):
            self.assertIn(f"missing: {missing}", proc.stderr)
        self.assertEqual(len(self.summary()["cells"]), 1)
        self.assertEqual(len(self.summary()["not_run"]), 3)

    def test_without_gnuplot_it_says_why_there_is_no_plot(self):
        self.build("b1", {BASE: {"times": [100]}})
        proc = self.suite("--gnuplot", os.path.join(self.root, "no-gnuplot"), rounds=1)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("no plot: gnuplot not found", proc.stdout)
        self.assertIn("no plot: gnuplot not found", self.read("summary.md"))
        self.assertFalse(os.path.exists(os.path.join(self.out, "plot.png")))


class NoiseTest(SuiteCase):
    def test_an_aa_pair_with_a_real_gap_marks_the_run_unreliable_and_without_one_does_not(self):
        noisy = [100, 104, 97, 101, 99, 103]
        cases = [  # what, the twin's times, verdict, what the summary says
            (
                "a 20% gap",
                [round(t * 1.2) for t in noisy],
                "unreliable",
                ("UNRELIABLE", "is clear of 1.00"),
            ),
            # no gap: a floor of +-7% tests the method less finely, and disowns no figure
            ("no gap", noisy[2:] + noisy[:2], "reliable", ("Reliable: no A/A", "beyond +-")),
            ("no gap, quiet", [round(t * 1.002) for t in noisy], "reliable", ("Reliable: no A/A",)),
        ]
        for what, alt, verdict, shown in cases:
            with self.subTest(what):
                shutil.rmtree(self.root, ignore_errors=True)
                self.build(
                    "b1",
                    {
                        BASE: {"times": [100]},
                        CHECKED: {"times": [300]},
                        DOT: {"times": noisy},
                        DOT_ALT: {"times": alt},
                    },
                )
                proc = self.suite("--min-time", "0", rounds=6)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                data = self.summary()
                got = data["meta"]["noise"]
                self.assertEqual(
                    (got["verdict"], got["reliable"]), (verdict, verdict == "reliable")
                )
                self.assertEqual(len(got["aa"]), 1)
                for text in shown:
                    self.assertIn(text, proc.stdout)
                    self.assertIn(text, self.read("summary.md"))
                # the checked program's own penalty is exact: it stands unless the method failed
                vouched = data["by_key"][("b1", CHECKED, N)]["vouched"]
                self.assertEqual(vouched, verdict == "reliable")

    def test_the_stop_rule_ends_early_when_quiet_and_at_the_cap_when_noisy(self):
        rng = random.Random(3)
        noisy = [rng.randrange(100, 400) for _ in range(50)]
        cases = [("quiet", [200], "converged"), ("noisy", noisy, "time cap")]
        for what, times, reason in cases:
            with self.subTest(what):
                shutil.rmtree(self.root, ignore_errors=True)
                self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": times}})
                proc = self.suite("--min-time", "0", "--max-time", "4", rounds=None)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                run = self.summary()["meta"]["run"]
                self.assertEqual(run["reason"], reason)
                if reason == "converged":
                    self.assertEqual(run["rounds"], 6)
                    self.assertEqual(run["widest"], 0)
                else:
                    self.assertGreater(run["widest"], 0.03)
                    self.assertIn("the time cap came first", proc.stdout)
                    self.assertIn(
                        "the time cap came before +-2%",
                        " ".join(self.summary()["by_key"][("b1", CHECKED, N)]["notes"]),
                    )
                # the cap is kept by the rounds' mean length: at most about one round over
                self.assertLess(run["seconds"], 4 + 2 * run["seconds"] / run["rounds"])


class SettleTest(SuiteCase):
    """After the first rounds, rounds go to the builds and N that are not settled."""

    def rounds_of(self):
        return {(c["program"], c["n"]): c["rounds"] for c in self.summary()["cells"]}

    def test_one_spike_costs_its_block_a_few_rounds_and_leaves_the_rest_alone(self):
        # checked at N = 2 is 30% slow in round 3 only: with 6 rounds its interval is the
        # range and holds the spike; from 9 rounds on the interval leaves one round out at
        # each end, and the cell is settled. dot at N = 2 is not needed for that.
        spike = [100, 100, 130] + [100] * 20
        self.build(
            "b1",
            {
                BASE: {"times": [100]},
                CHECKED: {"times": [100], "times_n": {"2": spike}},
                DOT: {"times": [150]},
            },
        )
        proc = self.suite("--min-time", "0", "--max-time", "60", dims=(2, 3), rounds=None)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = self.summary()
        self.assertEqual(data["meta"]["run"]["reason"], "converged")
        self.assertEqual(
            self.rounds_of(),
            {
                (BASE, 2): 9,
                (CHECKED, 2): 9,
                (DOT, 2): 6,
                (BASE, 3): 6,
                (CHECKED, 3): 6,
                (DOT, 3): 6,
            },
        )
        checked = data["by_key"][("b1", CHECKED, 2)]
        self.assertTrue(checked["settled"])
        self.assertEqual((checked["ratio_lo"], checked["ratio_hi"]), (1.0, 1.0))
        self.assertEqual(checked["outliers"], 1)
        self.assertEqual(data["meta"]["run"]["unsettled"], [])
        rows = self.csv_rows()[1]
        self.assertEqual({r["n"] for r in rows if int(r["round"]) > 6}, {"2"})
        table = self.read("summary.md").split("## Rounds per cell")[1].split("##")[0]
        self.assertRegex(table, rf"\| {CHECKED} +\| b1 +\| +9 \| +6 \|")
        self.assertRegex(table, rf"\| {DOT} +\| b1 +\| +6 \| +6 \|")

    def test_a_noisy_cell_gets_the_rounds_until_the_cap_within_the_time_budget(self):
        # every fake takes 20 ms or more; dot at N = 3 never settles. The quiet block stops at
        # the first rounds; the noisy one runs on, without checked (settled), until the cap.
        noisy = [100, 115, 92, 108, 97, 120, 103, 90, 111, 95, 118, 99, 106]
        slow = {"sleep": 0.02}
        self.build(
            "b1",
            {
                BASE: {"times": [100], **slow},
                CHECKED: {"times": [200], **slow},
                DOT: {"times": [150], "times_n": {"3": noisy}, **slow},
            },
        )
        cap = 6.0
        proc = self.suite("--min-time", "0", "--max-time", str(cap), dims=(2, 3), rounds=None)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = self.summary()
        run, got = data["meta"]["run"], self.rounds_of()
        self.assertEqual(run["reason"], "time cap")
        self.assertGreater(got[(DOT, 3)], 6 + 3)
        self.assertEqual(got[(BASE, 3)], got[(DOT, 3)])
        self.assertEqual([got[(CHECKED, 3)], got[(DOT, 2)], got[(CHECKED, 2)]], [6, 6, 6])
        dot = data["by_key"][("b1", DOT, 3)]
        self.assertEqual((dot["settled"], dot["capped"]), (False, True))
        self.assertEqual(run["unsettled"], [{"cell": f"{DOT} b1 N=3", "width": dot["width"]}])
        self.assertIn(" (cap)", self.read("summary.md"))
        # no round starts that would end past the cap: the rounds end within it
        self.assertLessEqual(run["seconds"], cap + 1.0)
        self.assertGreater(run["seconds"], cap - 1.5)

    def test_a_drift_within_a_block_leaves_the_paired_penalty_alone(self):
        # The machine slows by 10% from one run to the next, all along. Each round's block runs
        # the baseline, the two programs and the baseline again, 0.1 s each; each program's
        # penalty is taken against the line through the baseline's two runs at its own time.
        # Against the baseline's closer run it would be 5 to 10% off, against their mean 4%.
        ramp = {"ramp": {"counter": os.path.join(self.tmp.name, "calls"), "step": 0.1}}
        slow = {"sleep": 0.1, **ramp}
        self.build(
            "b1",
            {
                BASE: {"times": [100], **slow},
                CHECKED: {"times": [200], **slow},
                DOT: {"times": [150], **slow},
            },
        )
        proc = self.suite("--min-time", "0", "--programs", BASE, CHECKED, DOT)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        cells = self.summary()["by_key"]
        base = cells[("b1", BASE, N)]["round_ns"]
        self.assertGreater(base[2] / base[0], 1.6)  # the drift is there
        for program, ratio in ((CHECKED, 2.0), (DOT, 1.5)):
            with self.subTest(program):
                cell = cells[("b1", program, N)]
                self.assertAlmostEqual(cell["ratio_lo"], ratio, delta=0.025 * ratio)
                self.assertAlmostEqual(cell["ratio_hi"], ratio, delta=0.025 * ratio)

    def test_a_bimodal_program_is_marked_with_both_levels(self):
        levels = [100, 140, 100, 140, 101, 139, 100, 141]
        self.build("b1", {BASE: {"times": [100]}, DOT: {"times": levels}})
        proc = self.suite("--min-time", "0", rounds=8)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        dot = self.summary()["by_key"][("b1", DOT, N)]
        self.assertEqual(
            dot["two_groups"], {"low": 1.0, "low_rounds": 4, "high": 1.4, "high_rounds": 4}
        )
        self.assertEqual((dot["settled"], dot["shape_of"], dot["outliers"]), (True, "ratio", 0))
        self.assertRegex(self.read("summary.md"), rf"\| {DOT} +\| b1 +\| +1\.00 or 1\.40 \|")
        self.assertIn("two groups (penalty): 1 in 4 rounds, 1.4 in 4", self.read("summary.md"))
        self.assertRegex(proc.stdout, rf"\n\| {DOT} +\| +1\.00 or 1\.40 \|\n")


class SurroundingsTest(SuiteCase):
    def test_every_program_a_run_starts_goes_through_the_hosts_launcher(self):
        # The output folder's lock and the signal guard know a program only by the host's
        # launcher: matgen, calibrate, the compiler asked for its version and gnuplot start
        # there too (a fake program runs in this process, through the host's launch).
        self.build("b1", {BASE: {"times": [100]}, DOT: {"times": [120]}}, calibrate=CALIBRATE)
        with inprocess.started() as started:
            proc = self.suite(rounds=1, plots=shutil.which("gnuplot") is not None)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertLessEqual({"matgen", "calibrate", "fakecc"}, {name for name, _ in started})
        self.assertEqual([name for name, by_launcher in started if not by_launcher], [])

    def test_pinning_and_environment_padding_reach_the_programs(self):
        log = os.path.join(self.tmp.name, "log")
        self.build("b1", {BASE: {"times": [100], "log": log}, DOT: {"times": [120], "log": log}})
        k = min(os.sched_getaffinity(0))  # one this process may use (taskset may allow a few)
        proc = self.suite("--min-time", "0", cpu=str(k), process=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(f"pinned to CPU {k}", proc.stderr)
        self.assertIn(f"pinned to CPU {k}", proc.stdout)
        with open(log) as f:
            seen = [json.loads(line) for line in f]
        self.assertEqual(len(seen), 9)
        self.assertTrue(all(s["cpus"] == [k] for s in seen))
        pads = [int(r["pad"]) for r in self.csv_rows()[1]]
        self.assertEqual(pads, [s["pad"] for s in seen])
        self.assertGreater(len(set(pads)), 1)
        os.remove(log)
        proc = self.suite("--min-time", "0", cpu=str(k), process=True)
        with open(log) as f:
            self.assertEqual([json.loads(line)["pad"] for line in f], pads)  # from the seed

    @unittest.skipUnless(len(os.sched_getaffinity(0) - {0, 1}) >= 2, "needs two CPUs past 1")
    def test_the_default_cpu_is_one_the_process_may_run_on(self):
        log = os.path.join(self.tmp.name, "log")
        self.build("b1", {BASE: {"times": [100], "log": log}, DOT: {"times": [120], "log": log}})
        cpus = set(sorted(os.sched_getaffinity(0) - {0, 1})[:2])  # as under taskset, without 1
        cmd = self.command("--min-time", "0", cpu=None)
        proc = subprocess.run(
            cmd,
            capture_output=True,
            text=True,
            timeout=300,
            preexec_fn=lambda: os.sched_setaffinity(0, cpus),
        )
        self.assertEqual(proc.returncode, 0, proc.stderr)
        k = min(cpus)
        self.assertIn(f"pinned to CPU {k} (one of CPUs ", proc.stderr)
        with open(log) as f:
            self.assertTrue(all(json.loads(line)["cpus"] == [k] for line in f))

    def test_where_affinity_cannot_be_set_it_says_so_and_goes_on(self):
        """A CPU the suite may use but cannot pin to (the default one on a machine without
        it): unpinned, and said so. A CPU given that it may not use is an option error."""
        cpu, line = pin.pin(10**6)
        self.assertIsNone(cpu)
        self.assertIn(f"not pinned: cannot pin to CPU {10**6}", line)
        self.assertIn("running unpinned", line)
        self.build("b1", {BASE: {"times": [100]}})
        proc = self.suite(cpu="9999", rounds=1)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
        self.assertIn(
            "--cpu: CPU 9999 is not one this process may run on",
            " ".join(toolpath.messages(proc.stderr)),
        )

    def test_calibration_is_recorded_per_build_and_its_absence_noted(self):
        self.build("b1", {BASE: {"times": [100]}}, calibrate=CALIBRATE)
        self.build("b2", {BASE: {"times": [100]}})
        self.build("x64", {BASE: {"times": [50]}}, calibrate="#!/bin/sh\necho fast\n")
        proc = self.suite("--min-time", "0", builds=("b1", "b2", "x64"), rounds=1)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = self.summary()
        limits = data["meta"]["calibration"]
        self.assertEqual(
            limits["b1"],
            {"scalar_madds_per_ns": 2.5, "vector_madds_per_ns": 20.0, "vector_isa": "avx2"},
        )
        self.assertIn("no calibrate", limits["b2"]["note"])
        self.assertIn("not understood", limits["x64"]["note"])
        b1 = data["by_key"][("b1", BASE, N)]
        self.assertEqual((b1["x_scalar"], b1["x_vector"]), (2.5, 20.0))  # 1 ns a multiply-add
        self.assertIsNone(data["by_key"][("b2", BASE, N)]["x_scalar"])
        self.assertAlmostEqual(data["by_key"][("x64", BASE, N)]["ns"], 0.5)
        self.assertIn("limits b1: scalar 2.5 and vector 20 (avx2)", proc.stdout)
        self.assertIn("limits b2: no calibrate", proc.stdout)

    @unittest.skipUnless(shutil.which("gnuplot"), "needs gnuplot")
    def test_a_build_without_peers_beside_one_with_them_still_plots(self):
        self.build("b1", {BASE: {"times": [100]}, PEER: {"times": [150]}})
        self.build("b2", {BASE: {"times": [100]}})
        proc = self.suite("--min-time", "0", builds=("b1", "b2"), rounds=1, plots=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("no plot", proc.stdout)
        self.assertIn("b1 (peers)", self.read("plot.svg"))

    def test_peers_are_run_by_default_grouped_and_give_a_penalty_of_their_own(self):
        self.build(
            "b1",
            {
                BASE: {"times": [100]},
                CHECKED: {"times": [300]},
                PEER: {"times": [200]},
                DOT: {"times": [100]},
            },
        )
        proc = self.suite("--min-time", "0", rounds=2, plots=True)  # no --programs: the list
        self.assertEqual(proc.returncode, 0, proc.stderr)
        data = self.summary()
        self.assertEqual({c["program"] for c in data["cells"]}, {BASE, CHECKED, PEER, DOT})
        checked, peer = data["by_key"][("b1", CHECKED, N)], data["by_key"][("b1", PEER, N)]
        self.assertEqual((checked["peer"], peer["group"]), (PEER, "peer"))
        self.assertAlmostEqual(checked["peer_ratio"], 1.5)
        self.assertAlmostEqual(checked["ratio"], 3.0)
        md = self.read("summary.md")
        self.assertIn("## Penalty: vs the peer", md)
        self.assertIn(f"1.50 ~50% ({PEER})", md)
        # the answer comes first: the program against its peer, before the verdict and the
        # machine, on the console and in the summary
        lines = proc.stdout.splitlines()
        self.assertEqual(lines[:2], ["The answer", "----------"])
        self.assertRegex(lines[2], r"^\| time of program / peer +\| +N=2 \|$")
        self.assertEqual(lines[4].split("|")[1].strip(), "b1:")
        self.assertRegex(lines[5], rf"^\| {CHECKED} / {PEER} +\| +1\.50 ~50% \|$")
        self.assertLess(md.index(f"{CHECKED} / {PEER}"), md.index("INCONCLUSIVE"))
        self.assertLess(md.index("INCONCLUSIVE"), md.index("- machine:"))
        # in every table the peers come after the suite's own programs, under a rule row
        pivot = md.split("## ns per multiply-add")[1].split("##")[0]
        names = [line.split("|")[1].strip() for line in pivot.splitlines() if line.startswith("| ")]
        self.assertEqual(names[1:], [CHECKED, DOT, BASE, "peers:", PEER])
        if shutil.which("gnuplot"):
            self.assertIn("b1 (peers)", self.read("plot.svg"))


class CountsTest(SuiteCase):
    def test_counts_made_beside_the_rounds_are_stored_and_a_second_run_reuses_them(self):
        programs = {BASE: {"times": [100]}, CHECKED: {"times": [300]}, PEER: {"times": [200]}}
        self.build("b1", programs)
        for program in programs:  # binaries of their own, as real programs are
            with open(os.path.join(self.root, "b1", "bin", program), "a") as f:
                f.write(f"# {program}\n")
        valgrind = os.path.join(self.tmp.name, "valgrind")
        make_valgrind(
            valgrind,
            {
                CHECKED: {"instr": 28 * 10**8, "reads": 17 * 10**8},
                PEER: {"instr": 18 * 10**8, "reads": 7 * 10**8},
            },
        )
        store = os.path.join(self.tmp.name, "store")
        options = ("--store", store, "--valgrind", valgrind, "--min-time", "0")
        proc = self.suite("--with-counts", *options, "--programs", BASE, CHECKED, PEER)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(valgrind + ".log", encoding="utf-8") as f:
            runs = len(f.readlines())
        self.assertGreater(runs, 0)
        data = self.summary()
        self.assertEqual(data["meta"]["run"]["counts"]["counted"], 2)  # not the baseline
        counts = data["by_key"][("b1", CHECKED, N)]["counts"]
        self.assertAlmostEqual(counts["own"]["mem_refs"], 17)
        peer = counts["peer"]
        self.assertEqual((peer["mem_refs_per_madd"], peer["other_mem_refs_per_madd"]), (17, 7))
        self.assertIsNone(counts["baseline"])  # the baseline is not counted
        self.assertIsNone(data["by_key"][("b1", BASE, N)]["counts"])

        proc = self.suite("--with-counts", *options, "--programs", BASE, CHECKED, PEER)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(valgrind + ".log", encoding="utf-8") as f:
            self.assertEqual(len(f.readlines()), runs)  # nothing counted again
        again = self.summary()
        self.assertEqual(again["meta"]["run"]["counts"]["stored"], 2)
        self.assertEqual(again["by_key"][("b1", CHECKED, N)]["counts"], counts)

    def test_without_valgrind_the_run_says_so_and_still_times(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [300]}})
        missing = os.path.join(self.tmp.name, "no-valgrind")
        options = ("--store", "none", "--valgrind", missing, "--min-time", "0")
        proc = self.suite("--with-counts", *options, "--programs", BASE, CHECKED)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        said = " ".join(proc.stderr.split())
        self.assertIn(f"1 not countable (valgrind not found ('{missing}'", said)
        self.assertNotIn("within the run's time", said)

    def test_the_counts_never_follow_a_link_where_their_runs_files_go(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [300]}})
        valgrind = os.path.join(self.tmp.name, "valgrind")
        make_valgrind(valgrind, {CHECKED: {"instr": 28 * 10**8, "reads": 17 * 10**8}})
        elsewhere = os.path.join(self.tmp.name, "elsewhere")
        os.mkdir(elsewhere)
        os.makedirs(os.path.join(self.out, "work"))
        os.symlink(elsewhere, os.path.join(self.out, "work", "callgrind"))
        options = ("--store", "none", "--valgrind", valgrind, "--min-time", "0")
        proc = self.suite("--with-counts", *options, "--programs", BASE, CHECKED)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertIn("callgrind is a symbolic link", proc.stderr)
        self.assertEqual(os.listdir(elsewhere), [])


class BadInputTest(SuiteCase):
    def list_with(self, **change):
        """The fake list as JSON text with the first program's fields changed (None: left out)."""
        data = json.loads(json.dumps(fakelist.LIST))
        for key, value in change.items():
            if value is None:
                del data["programs"][0][key]
            else:
                data["programs"][0][key] = value
        return json.dumps(data)

    def test_bad_options_end_in_one_line_and_exit_code_2_before_any_work(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [100]}})
        a_file = os.path.join(self.tmp.name, "file")
        open(a_file, "w").close()
        read_only = os.path.join(self.tmp.name, "ro")
        os.mkdir(read_only, 0o555)
        if os.geteuid() == 0:  # root writes anywhere but where the file system refuses
            read_only = "/sys"
        edited = os.path.join(self.tmp.name, "edited")  # a count made negative by hand
        unsound = f"counts.csv: the counts of b1 {CHECKED} N={N} are not sound"
        os.mkdir(edited)
        with open(os.path.join(edited, "counts.csv"), "w", encoding="utf-8") as f:
            f.write(f"build,program,n,ops,instr\nb1,{CHECKED},{N},8,-1\n")
        cases = [  # what, options, dims, words the line must hold
            ("--out names a file", ["--out", a_file], (N,), "not a folder"),
            ("--out is /dev/null", ["--out", "/dev/null"], (N,), "not a folder"),
            (
                "--out under a read-only folder",
                ["--out", os.path.join(read_only, "x")],
                (N,),
                "cannot write",
            ),
            ("--timeout nan", ["--timeout", "nan"], (N,), "finite"),
            ("--timeout inf", ["--timeout", "inf"], (N,), "finite"),
            ("--min-time nan", ["--min-time", "nan"], (N,), "finite"),
            ("--max-time 0", ["--max-time", "0"], (N,), "positive"),
            ("--rounds 0", ["--rounds", "0"], (N,), "--rounds"),
            ("--dims empty", ["--dims", ""], None, "no dimension"),
            ("--dims comma", ["--dims", ","], None, "no dimension"),
            ("--dims word", ["--dims", "x"], None, "not a whole number"),
            (
                "N above every static size",
                ["--dims", "600", "--programs", BASE],
                None,
                "above the programs' static size",
            ),
            ("a program twice", ["--programs", BASE, BASE], (N,), f"{BASE} given twice"),
            ("a build twice", ["--builds", "b1", "b1"], (N,), "b1 given twice"),
            ("an unknown program", ["--programs", "nonesuch"], (N,), "unknown program"),
            ("--cpu word", ["--cpu", "first"], (N,), "--cpu"),
            ("--cpu past 2^31", ["--cpu", "2147483648"], (N,), "may run on"),
            ("--timeout past the kernel's waits", ["--timeout", "2147484"], (N,), "more than"),
            ("--dims past any matrix", ["--dims", "100001"], None, "from 1 to 100000"),
            ("--seed negative", ["--seed", "-1"], (N,), "--seed"),
            (
                "a missing list",
                ["--list", os.path.join(self.tmp.name, "none.json")],
                (N,),
                "cannot read",
            ),
            ("no program built", ["--builds", "b9"], (N,), "nothing to run"),
            ("--rounds in other digits", ["--rounds", "\u00b2"], (N,), "--rounds"),
            ("a build that is a path", ["--builds", "../b1"], (N,), "--builds"),
            ("--counts without a counting run", ["--counts", read_only], (N,), "no counting run"),
            ("--counts with a count that is not sound", ["--counts", edited], (N,), unsound),
            ("the output folder's counts not sound", ["--out", edited], (N,), unsound),
        ]
        # Lists of programs that must be refused with the field named, before anything runs.
        bad_lists = {
            "a list nested too deeply": "[" * 100000 + "]" * 100000,
            "a list with a huge number": '{"baseline": ' + "9" * 5000 + "}",
            "a limit that is a string": self.list_with(limit="500"),
            "a name that is a path": self.list_with(name="../../../../../../bin/true"),
            "a name that is a dot": self.list_with(name=".."),
            "a kind that is missing": self.list_with(kind=None),
        }
        words = {
            "a list nested too deeply": "nested",
            "a list with a huge number": "--list",
            "a limit that is a string": "limit",
            "a name that is a path": "plain file name",
            "a name that is a dot": "plain file name",
            "a kind that is missing": "kind",
        }
        for what, text in bad_lists.items():
            path = os.path.join(self.tmp.name, what.replace(" ", "-") + ".json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            cases.append((what, ["--list", path], (N,), words[what]))
        for what, options, dims, words in cases:
            with self.subTest(what):
                proc = self.suite(*options, dims=dims)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                line = [l for l in toolpath.messages(proc.stderr) if not l.startswith("missing:")]
                self.assertEqual(len(line), 1, proc.stderr)
                self.assertIn(words, line[0])
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                out = options[options.index("--out") + 1] if "--out" in options else self.out
                self.assertFalse(os.path.exists(os.path.join(out, "matrices")))

    def test_stdout_full_or_closed(self):
        self.build("b1", {BASE: {"times": [100]}})
        with open("/dev/full", "w") as full:
            proc = subprocess.run(
                self.command(rounds=1), stdout=full, stderr=subprocess.PIPE, text=True, timeout=300
            )
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(
            toolpath.messages(proc.stderr)[-1],
            "suite: cannot write to standard output: No space left on device "
            f"(the exports are in {self.out})",
        )
        self.assertTrue(os.path.exists(os.path.join(self.out, "summary.json")))
        shutil.rmtree(self.out)
        cmd = " ".join(f"'{c}'" for c in self.command(rounds=1))
        proc = subprocess.run(
            ["sh", "-c", f"exec {cmd} >&-"], capture_output=True, text=True, timeout=300
        )
        self.assertEqual((proc.returncode, proc.stderr), (2, "suite: standard output is closed\n"))
        self.assertFalse(os.path.exists(os.path.join(self.out, "matrices")))


class PlanTest(unittest.TestCase):
    """The real list of programs."""

    def test_static_programs_run_only_up_to_their_size(self):
        entries = [p for p in program_list.entries() if not p.get("study")]
        dims = [464, 500, 512]
        args, plist = run_mode.parse(["--dims", *map(str, dims), "--builds", "b"])
        found = {("b", p["name"]): p["name"] for p in entries}
        cells, skipped = workspace.plan(args.builds, args.dims, args.programs, found, plist)
        expected = {
            (p["name"], n) for p in entries for n in dims if p["limit"] is None or n <= p["limit"]
        }
        self.assertEqual({(p, n) for _, p, n in cells}, expected)
        self.assertEqual(len(skipped), len(entries) * len(dims) - len(expected))
        self.assertGreater(len(skipped), 0)

    def test_defaults_and_quick(self):
        args, _ = run_mode.parse([])
        self.assertEqual(
            (args.dims, args.rounds, args.builds, args.cpu),
            (
                [100, 300, 500],
                None,
                ["portable", "portable-clang", "native", "native-clang"],
                pin.default(),  # CPU 1, or under a taskset that leaves it out the first other
            ),
        )
        # every program but the studies, which a run times only when named
        studies = [p["name"] for p in program_list.entries() if p.get("study")]
        self.assertIn("bench_dot_ordered", studies)
        names = [p["name"] for p in program_list.entries() if p["name"] not in studies]
        self.assertEqual(args.programs, names)
        named = run_mode.parse(["--programs", "bench_dot_ordered"])[0]
        self.assertEqual(named.programs, ["bench_dot_ordered"])
        quick, _ = run_mode.parse(["--quick", "--min-time", "0.5"])
        self.assertEqual(
            (quick.dims, quick.max_time, quick.min_time, quick.builds),
            (
                run_mode.QUICK["dims"],
                run_mode.QUICK["max_time"],
                0.5,
                ["portable", "portable-clang"],
            ),
        )
        # every program and each one's peer, but no peer that is nobody's
        entries = program_list.entries()
        paired = {p["peer"] for p in entries if p["peer"]}
        expected = [p["name"] for p in entries if p["kind"] != "peer" or p["name"] in paired]
        self.assertEqual(quick.programs, [x for x in expected if x not in studies])
        self.assertIn("peer_flat_dot", quick.programs)
        self.assertEqual(run_mode.parse(["--dims", "300,100", "200"])[0].dims, [100, 200, 300])
        self.assertEqual(run_mode.parse(["--reps", "4", "--cpu", "none"])[0].rounds, 4)
        self.assertIsNone(run_mode.parse(["--cpu", "none"])[0].cpu)

    def test_help(self):
        for tool in ("suite.py", "compare.py"):
            with self.subTest(tool):
                proc = subprocess.run(
                    toolpath.command(tool, "--help"),
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertIn("usage:", proc.stdout)


if __name__ == "__main__":
    unittest.main()
