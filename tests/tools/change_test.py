"""suite.py change end to end against fake programs: this tree's builds as they are, the old
side a source folder that CMake builds (a project whose `suite` target copies its fake
programs into the build tree), in this process (inprocess.py); the revision's worktree on a
small repository of its own; and the change's statistics as a table of cases."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MATGEN = os.environ["MATGEN"]
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import fakelist  # noqa: E402
import inprocess  # noqa: E402
import toolpath  # noqa: E402
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER  # noqa: E402
from fakeprog import make_program  # noqa: E402
from suitelib import cli  # noqa: E402
from suitelib.analysis import change  # noqa: E402
from suitelib.core import comparison, sides  # noqa: E402
from suitelib.core.errors import Failure  # noqa: E402
from suitelib.modes import change as change_mode  # noqa: E402
from suitelib.modes import run as run_mode  # noqa: E402
from suitelib.output import changeview, headline  # noqa: E402
from suitelib.running import launch, rounds, trees  # noqa: E402

N = 2  # exactly 10^8 multiply-adds: ns = ms / 100
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(fake NONE)
add_custom_target(suite COMMAND ${CMAKE_COMMAND} -E copy_directory
                  ${CMAKE_SOURCE_DIR}/programs ${CMAKE_BINARY_DIR}/bin)
"""


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class ChangeCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "build")
        self.old = os.path.join(self.tmp.name, "old")
        self.out = os.path.join(self.tmp.name, "out")
        self.list = fakelist.write(os.path.join(self.tmp.name, "programs.json"))

    def tearDown(self):
        self.tmp.cleanup()

    def compiler(self, folder):
        path = os.path.join(folder, "fakecc")
        write(path, "#!/bin/sh\necho 'fakecc (Fake) 9.9'\n")
        os.chmod(path, 0o755)
        return path

    def new_tree(self, programs):
        """This tree's build b1, as tools/build.sh leaves it."""
        folder = os.path.join(self.root, "b1")
        os.makedirs(os.path.join(folder, "bin"))
        write(
            os.path.join(folder, "CMakeCache.txt"),
            "CMAKE_BUILD_TYPE:STRING=Release\n"
            f"CMAKE_CXX_COMPILER:FILEPATH={self.compiler(folder)}\n"
            "CMAKE_CXX_FLAGS:STRING=-m32\nCMAKE_CXX_FLAGS_RELEASE:STRING=-O2\n",
        )
        for name, config in programs.items():
            make_program(os.path.join(folder, "bin", name), config)

    def old_tree(self, programs, flags="-O2"):
        """A source folder with a preset b1 whose build copies the fake programs."""
        os.makedirs(os.path.join(self.old, "programs"))
        write(os.path.join(self.old, "CMakeLists.txt"), PROJECT)
        cache = {
            "CMAKE_BUILD_TYPE": "Release",
            "CMAKE_CXX_COMPILER": self.compiler(self.old),
            "CMAKE_CXX_FLAGS": "-m32",
            "CMAKE_CXX_FLAGS_RELEASE": flags,
        }
        presets = {
            "version": 6,
            "configurePresets": [
                {"name": "b1", "binaryDir": "${sourceDir}/build/b1", "cacheVariables": cache}
            ],
        }
        write(os.path.join(self.old, "CMakePresets.json"), json.dumps(presets))
        for name, config in programs.items():
            make_program(os.path.join(self.old, "programs", name), config)

    def suite(self, *options):
        return inprocess.suite(inprocess.script_args(self.command(*options)))

    def command(self, *options):
        return toolpath.command(
            "suite.py",
            "change",
            "--against",
            self.old,
            "--no-build",
            *toolpath.runner_options(self.root, MATGEN, self.out, self.list),
            "--builds",
            "b1",
            "--dims",
            str(N),
            "--cpu",
            "none",
            "--min-time",
            "0",
            "--gnuplot",
            os.path.join(self.root, "no-gnuplot"),
            *options,
        )

    def read(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as f:
            return f.read()


class ChangeRunTest(ChangeCase):
    def test_a_slower_program_is_flagged_and_both_trees_exported(self):
        # Times that wobble alike on both sides; CHECKED is 10% slower in the new tree.
        wobble = [100, 104, 98, 101, 103, 99, 102, 97]
        times = lambda k: {"times": [round(t * k) for t in wobble]}
        same = {BASE: times(1), DOT: times(2), DOT_ALT: times(2), PEER: times(1.5)}
        self.new_tree({**same, CHECKED: times(3.3)})
        self.old_tree({**same, CHECKED: times(3)}, flags="-O1")
        proc = self.suite("--rounds", "8")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = json.loads(self.read("summary.json"))
        cells = {(c["build"], c["program"]): c for c in data["cells"]}
        self.assertEqual({b for b, _ in cells}, {"b1", "b1@old"})
        slower = cells["b1", CHECKED]["change"]
        self.assertEqual(slower["against"], "b1@old")
        self.assertEqual(slower["status"], change.SLOWER)
        self.assertAlmostEqual(slower["ratio"], 1.1, delta=0.01)
        self.assertGreater(slower["ratio_lo"], 1.0)
        for program in (BASE, DOT, DOT_ALT, PEER):
            self.assertEqual(cells["b1", program]["change"]["status"], change.SAME, program)
        self.assertIsNone(cells["b1@old", CHECKED]["change"])
        # both trees' penalties: CHECKED over BASE, 3.3 and 3.0
        self.assertAlmostEqual(cells["b1", CHECKED]["ratio"], 3.3, delta=0.05)
        self.assertAlmostEqual(cells["b1@old", CHECKED]["ratio"], 3.0, delta=0.05)
        # the answer first, one sentence for the changed cell
        first = proc.stdout.split("\n\n")[0:6]
        self.assertIn(f"{CHECKED} b1 N={N}: 1.10 [", "\n".join(first), proc.stdout)
        self.assertLess(proc.stdout.index("What the change did"), proc.stdout.index("answer"))
        # each new cell ran next to its old one: adjacent in every round
        sides = data["meta"]["run"]["sides"]
        self.assertEqual(sides["old"]["tree"], os.path.realpath(self.old))
        self.assertIn("b1@old", data["meta"]["builds"])
        self.assertIn("-O1", data["meta"]["builds"]["b1@old"]["flags"])
        self.assertIn("<title>autovec matrix suite: change", self.read("report.html"))
        for name in ("summary.md", "runs.csv", "report.html"):
            text = self.read(name)
            self.assertIn("old tree: ", text, name)
            self.assertIn("b1@old", text, name)
        bench = json.loads(self.read("benchmark.json"))
        self.assertIn("old tree", bench["context"])
        names = {b["name"].split("/")[1] for b in bench["benchmarks"]}
        self.assertEqual(names, {"b1", "b1@old"})

    def test_the_two_sides_run_next_to_each_other(self):
        self.new_tree({BASE: {}, CHECKED: {}, DOT: {}})
        self.old_tree({BASE: {}, CHECKED: {}, DOT: {}})
        proc = self.suite("--rounds", "4")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        lines = [l for l in self.read("runs.csv").splitlines() if l and not l.startswith("#")]
        rows = [l.split(",") for l in lines[1:]]
        head = lines[0].split(",")
        at = {k: head.index(k) for k in ("build", "program", "round")}
        by_round = {}
        for r in rows:
            by_round.setdefault(r[at["round"]], []).append((r[at["build"]], r[at["program"]]))
        orders = set()
        for order in by_round.values():
            for program in (CHECKED, DOT):
                i, j = order.index(("b1", program)), order.index(("b1@old", program))
                self.assertEqual(abs(i - j), 1, order)
                orders.add(i < j)
        self.assertEqual(orders, {True, False})  # each side goes first in some rounds

    def test_a_changed_result_is_refused_naming_the_program_and_the_matrix(self):
        self.new_tree({BASE: {}, CHECKED: {"faults": {"*": "wrong"}}})
        self.old_tree({BASE: {}, CHECKED: {}})
        proc = self.suite("--rounds", "2")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertIn(f"{CHECKED} b1 N={N} on ", proc.stderr)
        self.assertIn(f"m{N}.txt", proc.stderr)
        self.assertIn("--allow-different", proc.stderr)
        kept = os.path.join(self.out, "work", "change", "results")
        self.assertEqual(
            sorted(os.listdir(kept)), [f"b1-{CHECKED}-N{N}.txt", f"b1@old-{CHECKED}-N{N}.txt"]
        )
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))
        allowed = self.suite("--rounds", "2", "--allow-different")
        self.assertEqual(allowed.returncode, 0, allowed.stdout + allowed.stderr)
        self.assertIn("differs between the trees (allowed)", allowed.stdout)

    def test_a_huge_result_is_refused_without_being_read(self):
        self.new_tree({BASE: {}, CHECKED: {"faults": {"*": "wrong"}}})
        self.old_tree({BASE: {}, CHECKED: {"faults": {"*": "huge"}}})
        proc = self.suite("--rounds", "2", "--allow-different")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        said = " ".join(proc.stderr.split())
        self.assertIn(f"b1@old-{CHECKED}-N{N}.txt: {64 << 30} bytes, more than the", said)
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_a_run_without_a_program_in_both_trees_is_refused(self):
        self.new_tree({DOT: {}})
        self.old_tree({BASE: {}, CHECKED: {}})
        proc = self.suite("--rounds", "2")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertIn("nothing to compare: no program found in both trees' builds", proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_a_failing_build_of_the_old_tree_names_it(self):
        self.new_tree({BASE: {}})
        self.old_tree({BASE: {}})
        write(os.path.join(self.old, "CMakeLists.txt"), "this is no cmake\n")
        proc = self.suite("--rounds", "2")
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        self.assertIn("building the old tree", proc.stderr)
        self.assertIn("b1 failed", proc.stderr)


class InterruptedChangeTest(ChangeCase):
    def test_a_signal_keeps_the_rounds_done_and_resume_continues_them(self):
        log = os.path.join(self.tmp.name, "calls.log")
        # call 1 is the check of the results; call 4 is in round 3
        self.new_tree({BASE: {}, CHECKED: {"log": log, "sleep": {"4": 30}}})
        self.old_tree({BASE: {}, CHECKED: {}})
        cmd = self.command("--rounds", "4")
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + 60
        while not (os.path.exists(log) and self.read(log).count("\n") == 4):
            self.assertLess(time.monotonic(), end, "no fourth call")
            time.sleep(0.05)
        time.sleep(0.2)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 143, err)
        cut = json.loads(self.read("summary.json"))["meta"]
        self.assertEqual(cut["interrupted"]["rounds_done"], 2)
        self.assertIn(f"tools/suite.py change --resume {self.out}", " ".join(out.split()))
        again = [c for c in cmd if c not in ("--rounds", "4")]
        again[again.index("--out")] = "--resume"
        plain = inprocess.suite(["run", "--resume", self.out, "--list", self.list])
        self.assertEqual(plain.returncode, 2)
        self.assertIn("holds a change's run: suite.py change --resume", plain.stderr)
        done = subprocess.run(again, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("resuming", done.stderr)
        data = json.loads(self.read("summary.json"))
        self.assertNotIn("interrupted", data["meta"])
        cells = {(c["build"], c["program"]): c for c in data["cells"]}
        self.assertEqual(cells["b1", CHECKED]["change"]["rounds"], 4)
        self.assertEqual(data["meta"]["run"]["sides"]["old"]["tree"], os.path.realpath(self.old))


class WorktreeTest(unittest.TestCase):
    def test_a_revision_is_verified_checked_out_and_removed(self):
        with tempfile.TemporaryDirectory() as tmp:
            repo = os.path.join(tmp, "repo")
            git = lambda *a: subprocess.run(
                ["git", "-C", repo, *a], check=True, capture_output=True, text=True
            )
            os.makedirs(repo)
            git("init", "-q")
            write(os.path.join(repo, "file"), "one\n")
            git("add", "file")
            git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "one")
            spawn = launch.Launcher().spawn
            sha = trees.revision(spawn, repo, "HEAD")
            self.assertEqual(sha, git("rev-parse", "HEAD").stdout.strip())
            for bad in ("no-such-rev", "--output=x", "HEAD:file", ""):
                with self.subTest(bad=bad), self.assertRaises(Failure):
                    trees.revision(spawn, repo, bad)
            path = os.path.join(tmp, "tree")
            trees.checkout(spawn, repo, sha, path)
            with open(os.path.join(path, "file")) as f:
                self.assertEqual(f.read(), "one\n")
            trees.remove(spawn, repo, path)
            self.assertFalse(os.path.exists(path))
            self.assertEqual(len(git("worktree", "list").stdout.splitlines()), 1)


class OptionsTest(unittest.TestCase):
    def test_the_caps_are_twice_a_timing_runs_and_the_help_says_so(self):
        for quick, cap in (([], 480), (["--quick"], 80), (["--quick", "--max-time", "9"], 9)):
            with self.subTest(quick):
                p = cli.parser("change")
                a = p.parse_args(quick + ["--cpu", "none"])
                change_mode.check(p, a)
                self.assertEqual(a.max_time, cap)
        self.assertIn(
            "(default 480; --quick 80)", " ".join(cli.parser("change").format_help().split())
        )


class NamesTest(unittest.TestCase):
    def test_the_old_sides_builds_pair_among_themselves_and_share_the_blocks(self):
        cases = [  # build, its GCC twin, its flags' block, the other compiler's build
            ("portable", None, "portable", "portable-clang"),
            ("portable-clang", "portable", "portable", "portable"),
            ("portable@old", None, "portable", "portable-clang@old"),
            ("portable-clang@old", "portable@old", "portable", "portable@old"),
        ]
        for build, gcc, flags, other in cases:
            with self.subTest(build):
                got = (sides.gcc_twin(build), sides.flags_of(build))
                self.assertEqual(got + (sides.other_compiler(build),), (gcc, flags, other))


class OrderTest(unittest.TestCase):
    def test_both_sides_of_a_program_are_adjacent_in_every_round_of_the_cycle(self):
        # A unit of two programs under two compilers, in both trees: 4 pairs, 8 rounds a cycle.
        builds = ("b", "b@old", "b-clang", "b-clang@old")
        unit = [(b, p, N) for p in (CHECKED, PEER) for b in builds]
        pairs = [((b, p, N), (b + "@old", p, N)) for p in (CHECKED, PEER) for b in builds[::2]]
        for first in (1, 41):
            orders = [rounds.balanced(unit, r, 7) for r in range(first, first + 8)]
            with self.subTest(first=first):
                for new, old in pairs:
                    at = [(o.index(new), o.index(old)) for o in orders]
                    self.assertTrue(all(abs(i - j) == 1 for i, j in at), at)
                    self.assertEqual(sum(i < j for i, j in at), 4)  # new first in half
                    self.assertEqual(
                        sorted(min(i, j) // 2 for i, j in at), sorted([0, 1, 2, 3] * 2)
                    )

    def test_the_programs_are_those_a_timing_run_times(self):
        with tempfile.TemporaryDirectory() as tmp:
            for argv in ([], ["--quick"]):
                p = cli.parser("change")
                a = p.parse_args(argv + ["--out", tmp])
                change_mode.check(p, a)
                with self.subTest(argv=argv):
                    self.assertEqual(a.programs, run_mode.parse(argv + ["--out", tmp])[0].programs)


class StatisticsTest(unittest.TestCase):
    def test_flags_need_the_corrected_test_and_an_interval_clear_of_the_floor(self):
        steady = [1.10, 1.11, 1.09, 1.10, 1.12, 1.10]
        cases = [  # round ratios of each cell, floor, expected statuses
            ([steady], 0.0, [change.SLOWER]),
            ([[1 / x for x in steady]], 0.0, [change.FASTER]),
            ([steady], 0.15, [change.SLOWER]),  # the floor is kept, not held against it
            ([[1.05, 1.06, 1.05, 1.06, 1.05, 0.999]], 0.0, [change.SAME]),  # reaches 1.00
            ([[1.0, 1.01, 0.99, 1.0, 1.02, 0.98]], 0.0, [change.SAME]),
            ([[1.3, 1.0]], 0.0, [change.SAME]),  # too few rounds to reject
            ([[1.1]], 0.0, [change.UNTESTED]),
            # a shift that one test alone would call, held back among many same cells
            (
                [[1.02, 1.03, 1.01, 1.04, 1.0, 1.03]] + [[1.0, 1.01, 0.99] * 2] * 30,
                0.0,
                [change.SAME] * 31,
            ),
        ]
        old = ("b@old", "p", 100)

        def record(ratios, floor):  # the old side's figures are 1.0: its ratios are the new's
            mine, theirs = dict(enumerate(ratios)), dict.fromkeys(range(len(ratios)), 1.0)
            found = comparison.between(comparison.CHANGE, old[0], old, mine, theirs)
            return change.record_of(found, floor)

        for ratios, floor, want in cases:
            with self.subTest(ratios=ratios[0], cells=len(ratios), floor=floor):
                records = [record(r, floor) for r in ratios]
                change.correct(records)
                self.assertEqual([r["status"] for r in records], want)

    def test_an_unchanged_cell_wider_than_the_target_cannot_be_told_apart(self):
        cases = [  # the interval, what the cell says, its colour
            ((1.0, 0.99, 1.01), "no measurable change", headline.NOISE),
            ((0.97, 0.86, 1.08), "cannot be told apart from its old time", headline.UNCLEAR),
        ]
        for (ratio, lo, hi), title, kind in cases:
            with self.subTest(title=title):
                record = {"ratio": ratio, "ratio_lo": lo, "ratio_hi": hi, "status": change.SAME}
                cell = changeview.mark(record, 100)
                self.assertEqual(cell.kind, kind)
                self.assertTrue(dict(cell.attrs)["title"].startswith(title))

    def test_sentences(self):
        record = {"ratio": 0.934, "ratio_lo": 0.912, "ratio_hi": 0.951, "status": change.FASTER}
        self.assertEqual(
            change.sentence("bench_indexed", "portable", 300, record),
            "bench_indexed portable N=300: 0.93 [0.91-0.95] of its old time",
        )
        mean = {**record, "programs": 9, "build": "portable", "n": 300}
        self.assertEqual(
            change.mean_sentence(mean),
            "geometric mean over 9 programs, portable N=300: 0.93 [0.91-0.95] of their old time",
        )


if __name__ == "__main__":
    unittest.main()
