"""The counting mode on a real program under real valgrind: one counted run of the baseline at a
small N, and the restriction of the counts to the timed passes.

    count_real_test.py   (environment: BIN_DIR, the build's bin folder; VALGRIND; MATGEN)

Every valgrind run here is started at once in setUpClass (a run takes seconds); the tests then
only read what they wrote.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import oracle  # noqa: E402
import programs as listed  # noqa: E402
import toolpath  # noqa: E402
import valgrind_out  # noqa: E402

BIN_DIR = os.environ["BIN_DIR"]
VALGRIND = os.environ["VALGRIND"]
MATGEN = os.environ["MATGEN"]
BASE = listed.load()["baseline"]
EXE = os.path.join(BIN_DIR, BASE)
BUILD_DIR = os.path.dirname(os.path.abspath(BIN_DIR))
PADDING = 200  # blanks after every number of the padded matrix file
SEED = "7"  # the suite's matrices and the test's own are the same files
# A fixed model keeps the test's expectations the same on any machine; the suite's runs and the
# test's own use it alike.
MODEL = {"I1": "32768,8,64", "D1": "32768,8,64", "L2": "524288,8,64", "LL": "33554432,16,64"}


class CountReal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        t = cls.tmp.name
        cls.matrix = {}
        for n in (100, 200):
            cls.matrix[n] = os.path.join(t, f"m{n}.txt")
            subprocess.run(
                [MATGEN, "--seed", SEED, str(n), cls.matrix[n]], check=True, capture_output=True
            )
        # The same numbers for N = 100, each followed by many blanks: a costlier reading.
        cls.padded = os.path.join(t, "m100-padded.txt")
        with open(cls.matrix[100]) as f, open(cls.padded, "w") as g:
            g.write("".join(token + " " * PADDING + "\n" for token in f.read().split()))
        cls.out = os.path.join(t, "out")

        suite = toolpath.command(
            "suite.py",
            "--count",
            "--build-root",
            os.path.dirname(BUILD_DIR),
            "--builds",
            os.path.basename(BUILD_DIR),
            "--programs",
            BASE,
            "--dims",
            "100",
            "--matgen",
            MATGEN,
            "--valgrind",
            VALGRIND,
            "--seed",
            SEED,
            "--cache-model",
            " ".join(f"{level}={spec}" for level, spec in MODEL.items()),
            "--jobs",
            "2",
            "--out",
            cls.out,
        )

        jobs = {
            "suite": suite,
            # The whole process by another valgrind tool, blind to the pass marks.
            "whole": [
                VALGRIND,
                "--tool=cachegrind",
                "--cache-sim=no",
                f"--cachegrind-out-file={t}/whole.out",
                EXE,
                cls.matrix[100],
                f"{t}/r0",
            ],
        }
        # The suite's own run of N = 100 with the last level as LL is kept: it is the plain run
        # the others are held against. They need instructions only, which callgrind counts
        # without its cache simulation at a third of the cost.
        cls.dump = {
            "plain100": os.path.join(cls.out, "work", "callgrind", f"{cls.kept(100)}/callgrind.out")
        }
        for name, matrix in (("padded100", cls.padded), ("plain200", cls.matrix[200])):
            cls.dump[name] = f"{t}/{name}.out"
            jobs[name] = [
                VALGRIND,
                "--tool=callgrind",
                "--cache-sim=no",
                f"--callgrind-out-file={t}/{name}.out",
                EXE,
                matrix,
                f"{t}/r-{name}",
            ]
        with ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            futures = {
                name: pool.submit(subprocess.run, cmd, capture_output=True, text=True, timeout=600)
                for name, cmd in jobs.items()
            }
            cls.proc = {name: f.result() for name, f in futures.items()}
        cls.proc["plain100"] = cls.proc["suite"]

    @staticmethod
    def kept(n):
        return f"{os.path.basename(BUILD_DIR)}-{BASE}-N{n}-LL"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def ok(self, name):
        proc = self.proc[name]
        self.assertEqual(proc.returncode, 0, f"{name}: {proc.stdout[-2000:]}{proc.stderr[-2000:]}")

    def passes(self, name):
        part = valgrind_out.labelled(self.dump[name], "passes")
        self.assertIsNotNone(part, f"{name}: no dump closed by the passes mark")
        return part

    def summary(self, out):
        with open(os.path.join(out, "summary.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_a_counted_run_gives_the_count_fields(self):
        self.ok("suite")
        data = self.summary(self.out)
        self.assertEqual(data["not_countable"], [])
        [cell] = data["cells"]
        self.assertEqual(
            (cell["program"], cell["n"], cell["ops"]), (BASE, 100, oracle.op_count(100))
        )
        self.assertTrue(cell["repeat_identical"])
        self.assertGreater(cell["instr_per_madd"], 3)  # a multiply, an add, two loads at least
        self.assertLess(cell["instr_per_madd"], 15)
        self.assertGreaterEqual(cell["data_reads"], 2 * cell["ops"])
        # N = 100 fits the L2: D1 misses are the column walk's, and next to none reach further.
        self.assertGreater(cell["d1_miss_per_madd"], 0.01)
        self.assertLess(cell["l2_miss_per_madd"], cell["d1_miss_per_madd"] / 100)
        self.assertLessEqual(cell["ll_miss_per_madd"], cell["l2_miss_per_madd"])
        # The suite's own count of the passes is the one the marks delimit.
        plain = self.passes("plain100")
        self.assertEqual(
            (cell["instr"], cell["data_reads"], cell["data_writes"]),
            (plain["Ir"], plain["Dr"], plain["Dw"]),
        )

    def test_the_loop_read_from_the_binary_is_what_the_count_finds(self):
        # The passes are almost all inner loop: its instructions and references per
        # multiply-add, read from the disassembly, are the counted ones to within 10%.
        self.ok("suite")
        data = self.summary(self.out)
        [cell] = data["cells"]
        [loop] = data["loops"]
        self.assertEqual(loop["program"], BASE)
        self.assertGreaterEqual(loop["madds"], 1)
        for figure, counted in (("instructions", "instr"), ("refs", "mem_refs")):
            with self.subTest(figure):
                ratio = loop[f"{figure}_per_madd"] / cell[f"{counted}_per_madd"]
                self.assertAlmostEqual(ratio, 1, delta=0.1)

    def test_whole_process_minus_passes_is_the_reading_and_writing(self):
        for name in ("whole", "plain100"):
            self.ok(name)
        whole = valgrind_out.totals(os.path.join(self.tmp.name, "whole.out"))["Ir"]
        parts = valgrind_out.whole(self.dump["plain100"])["Ir"]
        outside = whole - self.passes("plain100")["Ir"]
        # cachegrind's whole count agrees with callgrind's dumps together to a few thousand
        # instructions in 7 * 10^8 ...
        self.assertLess(abs(whole - parts), whole * 1e-4)
        # ... and what lies outside the passes is what it costs to read 2 * N * N + 1 numbers,
        # write N * N and start and end: at least an instruction a number, under 10% here.
        self.assertGreater(outside, 3 * 100 * 100)
        self.assertLess(outside, whole / 10)

    def test_a_costlier_reading_leaves_the_passes_count_unchanged(self):
        for name in ("plain100", "padded100"):
            self.ok(name)
        self.assertEqual(self.passes("plain100")["Ir"], self.passes("padded100")["Ir"])
        extra = (
            valgrind_out.whole(self.dump["padded100"])["Ir"]
            - valgrind_out.whole(self.dump["plain100"])["Ir"]
        )
        self.assertGreater(extra, PADDING * (2 * 100 * 100 + 1))  # one instruction a blank

    def test_two_dimensions_agree_per_multiply_add(self):
        for name in ("plain100", "plain200"):
            self.ok(name)
        passes = {n: self.passes(f"plain{n}")["Ir"] / oracle.op_count(n) for n in (100, 200)}
        whole = {
            n: valgrind_out.whole(self.dump[f"plain{n}"])["Ir"] / oracle.op_count(n)
            for n in (100, 200)
        }
        self.assertAlmostEqual(passes[200] / passes[100], 1, delta=0.02)
        # Over the whole process the reading's share, larger at N = 200, parts them further.
        self.assertGreater(abs(whole[200] - whole[100]), abs(passes[200] - passes[100]))


if __name__ == "__main__":
    unittest.main()
