"""The counting mode without real valgrind: the output parser on saved valgrind files, the
cache model, the derived figures, and suite.py --count against fake programs and a fake
valgrind."""

import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
MATGEN = os.environ["MATGEN"]
DATA = os.path.join(HERE, "data")
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import inprocess  # noqa: E402
import programs as listed  # noqa: E402
import toolpath  # noqa: E402
from fakeprog import make_program  # noqa: E402
from fakesysfs import write_sysfs  # noqa: E402
from fakevalgrind import make_valgrind  # noqa: E402
from suitelib.analysis import countcells, reasons  # noqa: E402
from suitelib.core.programs import ProgramList  # noqa: E402
from suitelib.output import compilertable, countsource, countview  # noqa: E402
from suitelib.running import cachemodel, launch, vgout  # noqa: E402

LISTED = ProgramList.load()
BASE = LISTED.baseline
OTHER, THIRD = [p["name"] for p in listed.entries() if p["name"] != BASE][:2]
N = 2  # 12500000 passes: exactly 10^8 multiply-adds
OPS = 100_000_000
COMPILER = shutil.which("c++") or shutil.which("g++")
SPAWN = launch.Launcher().spawn  # how a test starts getconf


class OutputFiles(unittest.TestCase):
    def test_both_kinds_of_saved_output_give_their_totals(self):
        # callgrind's passes dump: summary and totals differ in I1mr; summary holds.
        cg = vgout.parse_file(os.path.join(DATA, "callgrind.out.2"))
        self.assertEqual(cg.label, "passes")
        self.assertEqual(cg.part, 2)
        self.assertEqual(cg.get("Ir"), 715121647)
        self.assertEqual(cg.get("I1mr"), 7)
        self.assertEqual(cg.get("D1mr", "D1mw"), 101270000 + 1000001)
        self.assertEqual(cg.get("DLmr", "DLmw"), 700)
        self.assertIn("LL cache: 33554432 B, 64 B, 16-way associative", cg.desc)
        # cachegrind's output: another event order, no dump trigger.
        cache = vgout.parse_file(os.path.join(DATA, "cachegrind.out"))
        self.assertEqual(cache.label, "")
        self.assertEqual(
            (cache.get("Ir"), cache.get("Dr"), cache.get("Dw")), (726555709, 205856069, 3665296)
        )
        self.assertEqual(cache.get("D1mr", "D1mw"), 6871375 + 72328)
        self.assertIsNone(cache.get("Bc"))

    def test_summary_wins_over_totals_and_short_lines_end_in_zeros(self):
        text = "events: Ir Dr Dw\ntotals: 9 9 9\nsummary: 5 4\n"
        self.assertEqual(vgout.parse(text).events, {"Ir": 5, "Dr": 4, "Dw": 0})
        self.assertEqual(vgout.parse("events: Ir\ntotals: 3\n").events, {"Ir": 3})

    def test_malformed_output_is_an_error(self):
        cases = {
            "no events": "summary: 1 2\n",
            "no totals": "events: Ir Dr\n",
            "too many": "events: Ir\nsummary: 1 2\n",
            "not a number": "events: Ir\nsummary: x\n",
            "bad part": "part: x\nevents: Ir\nsummary: 1\n",
        }
        for what, text in cases.items():
            with self.subTest(what), self.assertRaises(vgout.OutputError):
                vgout.parse(text)
        with self.assertRaises(vgout.OutputError):
            vgout.parse_file(os.path.join(DATA, "no-such-file"))

    def test_dumps_of_one_run_are_found_in_order_and_by_label(self):
        with open(os.path.join(DATA, "callgrind.out.2"), encoding="utf-8") as f:
            passes = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            stem = os.path.join(tmp, "run[1].out")  # glob characters in the name
            reading = passes.replace("part: 2", "part: 1").replace("passes", "reading")
            final = passes.replace("part: 2", "part: 3").replace(
                "Client Request: passes", "Program termination"
            )
            for suffix, text in ((".2", passes), ("", final), (".1", reading)):
                with open(stem + suffix, "w", encoding="utf-8") as f:
                    f.write(text)
            with open(os.path.join(tmp, "other.out.2"), "w", encoding="utf-8") as f:
                f.write(passes.replace("715121647", "1"))
            found = vgout.dumps(stem)
            self.assertEqual([d.part for d in found], [1, 2, 3])
            self.assertEqual([d.label for d in found], ["reading", "passes", ""])
            self.assertEqual(vgout.by_label(found, "passes").get("Ir"), 715121647)
            self.assertIsNone(vgout.by_label(found, "nothing"))


class CacheModel(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def sysfs(self, entries):
        root = os.path.join(self.tmp.name, f"cache{len(os.listdir(self.tmp.name))}")
        os.makedirs(root)
        write_sysfs(root, entries)
        return root

    def fake_getconf(self, text):
        path = os.path.join(self.tmp.name, "getconf")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\ncat <<'EOF'\n{text}EOF\n")
        os.chmod(path, 0o755)
        return path

    def test_sysfs_levels_with_the_highest_unified_as_last_level(self):
        root = self.sysfs(
            [
                (1, "Data", "32K", 8, 64),
                (1, "Instruction", "32K", 8, 64),
                (2, "Unified", "512K", 8, 64),
                (3, "Unified", "32768K", 16, 64),
            ]
        )
        C = cachemodel.Cache
        self.assertEqual(
            cachemodel.from_sysfs(root),
            {
                "D1": C(32768, 8, 64),
                "I1": C(32768, 8, 64),
                "L2": C(524288, 8, 64),
                "LL": C(32 << 20, 16, 64),
            },
        )
        two_levels = self.sysfs([(1, "Data", "48K", 12, 64), (2, "Unified", "2048K", 16, 64)])
        found = cachemodel.from_sysfs(two_levels)
        self.assertEqual(found["L2"], found["LL"])
        self.assertEqual(cachemodel.from_sysfs(os.path.join(self.tmp.name, "none")), {})

    def test_given_levels_win_then_sysfs_then_getconf(self):
        root = self.sysfs([(1, "Data", "32K", 8, 64), (3, "Unified", "32768K", 16, 64)])
        # getconf's last level has no associativity (0): it must not be used.
        getconf = self.fake_getconf(
            "LEVEL1_ICACHE_SIZE 65536\nLEVEL1_ICACHE_ASSOC 4\n"
            "LEVEL1_ICACHE_LINESIZE 64\nLEVEL2_CACHE_SIZE 1048576\n"
            "LEVEL2_CACHE_ASSOC 8\nLEVEL2_CACHE_LINESIZE 64\n"
            "LEVEL3_CACHE_SIZE 268435456\nLEVEL3_CACHE_ASSOC 0\n"
            "LEVEL3_CACHE_LINESIZE 64\n"
        )
        caches, origin = cachemodel.model("d1=64k,4,64", SPAWN, sysfs=root, getconf=getconf)
        self.assertEqual(origin, {"I1": "getconf", "D1": "given", "L2": "getconf", "LL": "sysfs"})
        self.assertEqual(caches["D1"], cachemodel.Cache(65536, 4, 64))
        self.assertEqual(caches["LL"].size, 32 << 20)
        self.assertEqual(
            cachemodel.valgrind_args(caches, "L2"),
            ["--I1=65536,4,64", "--D1=65536,4,64", "--LL=1048576,8,64"],
        )
        # Nothing known: the level is left to valgrind, and the line says so.
        caches, origin = cachemodel.model(
            "", SPAWN, sysfs=os.path.join(self.tmp.name, "none"), getconf=self.fake_getconf("")
        )
        self.assertEqual((caches, cachemodel.valgrind_args(caches)), ({}, []))
        self.assertIn(
            "I1 D1 L2 LL: valgrind's own detection", cachemodel.summary_line(caches, origin)
        )

    def test_hand_given_model_syntax(self):
        C = cachemodel.Cache
        good = {
            "D1=32K,8,64 LL=32M,16,64": {"D1": C(32768, 8, 64), "LL": C(32 << 20, 16, 64)},
            "i1=32768,8,64; l2=1MiB,8,64": {"I1": C(32768, 8, 64), "L2": C(1 << 20, 8, 64)},
            "": {},
        }
        for text, want in good.items():
            with self.subTest(text):
                self.assertEqual(cachemodel.parse_override(text), want)
        bad = (
            "L3=32M,16,64",
            "D1=32K,8",
            "D1=32X,8,64",
            "D1=0,8,64",
            "D1=32K,eight,64",
            # geometries valgrind's simulator refuses
            "LL=12M,16,64",  # 12288 sets
            "D1=32K,8,63",  # line not a power of two
            "D1=32K,3,64",  # 170.67 sets
            "D1=32K,8,8",  # line below 16 bytes
            "D1=64,1,64",  # no larger than one line
        )
        for text in bad:
            with self.subTest(text), self.assertRaises(cachemodel.ModelError):
                cachemodel.parse_override(text)

    def test_a_machine_geometry_valgrind_refuses_is_rounded_or_left_out(self):
        # A 12 MiB 16-way L3 has 12288 sets: the same size and line in 24 ways has 8192.
        root = self.sysfs(
            [
                (1, "Data", "32K", 8, 63),
                (2, "Unified", "512K", 8, 64),
                (3, "Unified", "12M", 16, 64),
            ]
        )
        caches, origin = cachemodel.model("", SPAWN, sysfs=root, getconf=self.fake_getconf(""))
        self.assertEqual(caches["LL"], cachemodel.Cache(12 << 20, 24, 64))
        self.assertIn("rounded", origin["LL"])
        self.assertNotIn("D1", caches)  # no line of 63 bytes can be rounded
        line = cachemodel.summary_line(caches, origin)
        self.assertIn("D1: sysfs gave 32 KiB 8-way 63 B lines, which valgrind cannot", line)
        self.assertEqual(caches["L2"], cachemodel.Cache(512 << 10, 8, 64))
        for cache in caches.values():
            self.assertEqual(cache.problem(), "")


def dump(instr, reads, writes, d1, ll):
    return vgout.Dump(
        {"Ir": instr, "Dr": reads, "Dw": writes, "D1mr": d1, "D1mw": 0, "DLmr": ll, "DLmw": 0}
    )


class DerivedFigures(unittest.TestCase):
    def test_per_madd_ratios_and_readings(self):
        n = 100  # 100 passes: 10^8 multiply-adds
        base = countcells.make_cell(BASE, "b", n, dump(700, 200, 2, 7, 1), dump(700, 200, 2, 7, 2))
        other = countcells.make_cell(
            OTHER, "b", n, dump(2800, 1700, 2, 7, 1), dump(2800, 1700, 2, 7, 3)
        )
        third = countcells.make_cell(
            THIRD, "b", n, dump(700, 200, 2, 105, 1), dump(701, 200, 2, 105, 9)
        )
        countcells.add_ratios([base, other, third], BASE)
        self.assertEqual(other.instr_per_madd, 2800 / OPS)
        self.assertEqual(other.mem_refs_per_madd, 1702 / OPS)
        self.assertEqual(other.l2_miss_per_madd, 3 / OPS)
        self.assertEqual((other.instr_vs_baseline, other.d1_vs_baseline), (4.0, 1.0))
        self.assertEqual(other.l2_vs_baseline, 1.5)
        self.assertTrue(other.repeat_identical)
        self.assertFalse(third.repeat_identical)
        self.assertIn("second run differs", third.notes)
        self.assertEqual(base.instr_vs_baseline, 1.0)
        lines = countcells.readings([base, other, third], LISTED)
        # The largest absolute difference is quoted: THIRD's D1 misses (98 more per 10^8),
        # not its L2 misses, whose ratio (4.5) is smaller but comes from a few misses.
        self.assertEqual(
            lines,
            [
                f"{OTHER} (b): 4.00× the instructions of {BASE}; 1.50× its L2 misses at N = 100 "
                "(3e-08 against 2e-08 per multiply-add)",
                f"{THIRD} (b): 1.00× the instructions of {BASE}; 15× its D1 misses at N = 100 "
                "(1.05e-06 against 7e-08 per multiply-add)",
            ],
        )

    def test_without_a_baseline_cell_there_are_no_ratios(self):
        cell = countcells.make_cell(OTHER, "b", 100, dump(700, 200, 2, 7, 1))
        countcells.add_ratios([cell], BASE)
        self.assertIsNone(cell.instr_vs_baseline)
        self.assertIsNone(cell.l2_misses)
        self.assertEqual(countcells.readings([cell], LISTED), [])
        # the tables' captions promise no multiple of the baseline's where none is shown
        run = countsource.CountRun([cell], [], [], [], {}, [], "")
        side = [b for b in countview.blocks(run, LISTED, ["b"]) if hasattr(b, "blocks")][0]
        captions = [t.caption for t in side.blocks]
        self.assertEqual(len(captions), 2)
        for caption in captions:
            self.assertIn("no multiple of the baseline's: not counted, or 0", caption)
            self.assertNotIn("\u00d7", caption)

    def test_the_compiler_table_sets_each_clang_cell_beside_its_gcc_twin(self):
        make = lambda program, build, instr, d1, ll: countcells.make_cell(
            program, build, 100, dump(instr, 200, 2, d1, ll)
        )
        cells = [
            make(BASE, "b", 700, 7, 1),
            make(OTHER, "b", 2800, 9, 2),
            make(BASE, "b-clang", 560, 8, 1),
            make(OTHER, "b-clang", 1400, 9, 3),
            make(OTHER, "c-clang", 1400, 9, 3),  # no gcc build of its flags: no row
        ]
        rows = compilertable.rows(cells, cells)
        self.assertEqual(
            [(r[0], r[1], r[5]) for r in rows], [(BASE, "b", "0.80"), (OTHER, "b", "0.50")]
        )
        self.assertEqual(rows[1][3:5], [f"{2800 / OPS:.4g}", f"{1400 / OPS:.4g}"])
        self.assertEqual(rows[1][8:], [f"{2 / OPS:.4g}", f"{3 / OPS:.4g}"])
        self.assertEqual(compilertable.rows(cells[:2], cells[:2]), [])


class Reasons(unittest.TestCase):
    def test_each_comparison_has_both_sides_counts_or_none(self):
        def cell(build, program, instr, refs):
            c = countcells.CountCell(program, build, N, ops=OPS)
            c.instr_per_madd, c.mem_refs_per_madd = instr, refs
            c.d1_miss_per_madd, c.ll_miss_per_madd = 0.07, 0.001
            return c

        counted = {
            (c.build, c.program, N): c
            for c in [
                cell("b-clang", OTHER, 28.25, 17.12),
                cell("b-clang", "peer", 18.36, 7.16),
                cell("b-clang", BASE, 5.0, 2.0),
            ]
        }
        timed = [
            SimpleNamespace(build="b-clang", program=OTHER, n=N, peer="peer", gcc_twin="b"),
            SimpleNamespace(build="b-clang", program=BASE, n=N, peer=None, gcc_twin=None),
            SimpleNamespace(build="b", program=OTHER, n=N, peer="peer", gcc_twin=None),
        ]
        got = reasons.reasons(timed, counted, BASE)
        self.assertEqual(
            [sorted(g) for g in got], [["baseline", "gcc", "peer"], [], ["baseline", "peer"]]
        )
        peer = got[0]["peer"]
        self.assertEqual((peer.mine["mem_refs"], peer.theirs["mem_refs"]), (17.12, 7.16))
        self.assertTrue(peer.text().startswith("17.1 against 7.16 memory references, 28.2"))
        self.assertEqual(got[0]["baseline"].theirs["instr"], 5.0)
        self.assertIsNone(got[0]["gcc"])  # no count of the GCC build
        self.assertEqual(got[2], {"peer": None, "baseline": None})


class CountMode(unittest.TestCase):
    """suite.py --count end to end with fake programs and a fake valgrind."""

    MODEL = "I1=32K,8,64 D1=32K,8,64 L2=512K,8,64 LL=32M,16,64"

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.name, "build")
        self.out = os.path.join(self.tmp.name, "out")
        self.valgrind = os.path.join(self.tmp.name, "valgrind")

    def build(self, name, program_faults, flags="-O2"):
        bin_dir = os.path.join(self.root, name, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(self.root, name, "CMakeCache.txt"), "w") as f:
            f.write(
                f"CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_CXX_COMPILER:FILEPATH={COMPILER}\n"
                f"CMAKE_CXX_FLAGS:STRING=-m32\nCMAKE_CXX_FLAGS_RELEASE:STRING={flags}\n"
            )
        for program, faults in program_faults.items():
            make_program(os.path.join(bin_dir, program), {"faults": faults})

    def change(self, build, program):
        """Makes the fake program's binary one of its own (its behaviour stays)."""
        with open(os.path.join(self.root, build, "bin", program), "a", encoding="utf-8") as f:
            f.write(f"# {program} {os.urandom(4).hex()}\n")

    def count(self, *options, builds=("b1",)):
        """The count in this process (inprocess.py: the fake valgrind and programs as calls)."""
        return inprocess.suite(inprocess.script_args(self.count_command(*options, builds=builds)))

    def count_command(self, *options, builds=("b1",)):
        return toolpath.command(
            "suite.py",
            "--count",
            "--build-root",
            self.root,
            "--matgen",
            MATGEN,
            "--out",
            self.out,
            "--builds",
            *builds,
            "--dims",
            str(N),
            "--valgrind",
            self.valgrind,
            "--cache-model",
            self.MODEL,
            "--store",
            "none",  # every count counts (the store's own test gives one)
            *options,
        )

    def summary(self):
        with open(os.path.join(self.out, "summary.json"), encoding="utf-8") as f:
            data = json.load(f)
        data["by_key"] = {(c["build"], c["program"], c["n"]): c for c in data["cells"]}
        return data

    def test_counts_become_cells_with_ratios_exports_and_readings(self):
        make_valgrind(
            self.valgrind,
            {
                BASE: {
                    "instr": 7 * OPS,
                    "reads": 2 * OPS,
                    "writes": OPS // 100,
                    "d1": OPS // 10,
                    "ll": 10,
                    "l2": 1000,
                },
                OTHER: {
                    "instr": 28 * OPS,
                    "reads": 17 * OPS,
                    "writes": OPS // 100,
                    "d1": OPS,
                    "ll": 10,
                    "l2": 5000,
                },
            },
        )
        self.build("b1", {BASE: {}, OTHER: {}})
        proc = self.count()
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        over = [l for l in (proc.stdout + proc.stderr).splitlines() if len(l) > 100]
        self.assertEqual(over, [])  # the console within 100 columns
        data = self.summary()
        self.assertEqual((data["format"], data["mode"]), ("autovec-suite-summary", "count"))
        cell = data["by_key"][("b1", OTHER, N)]
        expected = {
            "instr_per_madd": 28.0,
            "mem_refs_per_madd": 17.01,
            "d1_miss_per_madd": 1.0,
            "l2_miss_per_madd": 5e-5,
            "ll_miss_per_madd": 1e-7,
            "instr_vs_baseline": 4.0,
            "d1_vs_baseline": 10.0,
            "l2_vs_baseline": 5.0,
            "ll_vs_baseline": 1.0,
        }
        for field, value in expected.items():
            with self.subTest(field):
                self.assertAlmostEqual(cell[field], value)
        self.assertEqual(
            (cell["instr"], cell["data_reads"], cell["data_writes"]),
            (28 * OPS, 17 * OPS, OPS // 100),
        )
        self.assertTrue(cell["repeat_identical"])
        self.assertEqual(
            data["readings"],
            [
                f"{OTHER} (b1): 4.00× the instructions of {BASE}; 10× its D1 misses at N = {N} "
                "(1 against 0.1 per multiply-add)"
            ],
        )
        self.assertEqual(data["meta"]["cache_model"]["L2"]["source"], "given")
        # Two runs per cell, each with the model: the last level, then the L2 as last level.
        with open(self.valgrind + ".log", encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual(len(calls), 4)
        self.assertEqual(
            sorted(c[c.index("--cache-sim=yes") + 3] for c in calls),
            ["--LL=33554432,16,64"] * 2 + ["--LL=524288,8,64"] * 2,
        )
        self.assertTrue(all("--D1=32768,8,64" in c for c in calls))
        # The program sees the same short arguments whatever the output folder.
        self.assertTrue(all(c[-3:] == ["./p", "m", "r"] for c in calls))
        with open(os.path.join(self.out, "counts.csv"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        rows = list(csv.DictReader(l for l in lines if not l.startswith("#")))
        self.assertEqual(
            [(r["program"], r["instr"]) for r in rows],
            sorted(
                [(BASE, str(7 * OPS)), (OTHER, str(28 * OPS))],
                key=lambda r: listed.entries().index(listed.by_name()[r[0]]),
            ),
        )
        self.assertTrue(any("cache model: " in l and "L2 512 KiB 8-way" in l for l in lines))
        with open(os.path.join(self.out, "summary.md"), encoding="utf-8") as f:
            md = f.read()
        self.assertRegex(md, rf"\| {OTHER} +\| b1 +\| +{N} \| +28 \| +17\.01 \| +1 \|")
        self.assertIn("## Reading", md)
        if shutil.which("gnuplot"):
            with open(os.path.join(self.out, "counts.svg"), encoding="utf-8") as f:
                self.assertIn(OTHER, f.read())

    def test_a_count_of_the_same_binaries_is_taken_from_the_store(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}, OTHER: {"instr": 28 * OPS}})
        self.build("b1", {BASE: {}, OTHER: {}})
        for program in (BASE, OTHER):  # two binaries, as two programs are
            self.change("b1", program)
        store = os.path.join(self.tmp.name, "store")
        first = self.count("--store", store)
        self.assertEqual(first.returncode, 0, first.stderr)
        cells = self.summary()["by_key"]
        runs = len(self.ran())
        self.assertEqual(len(os.listdir(store)), 2)  # one file per binary and N
        self.assertRegex(
            first.stdout, r"counted 2 cell\(s\) in \d+ s, (\d+) valgrind run\(s\), up to "
        )
        # Another output folder, the same binaries: nothing is counted again, nothing differs.
        self.out = os.path.join(self.tmp.name, "again")
        second = self.count("--store", store)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(len(self.ran()), runs)
        again = self.summary()
        self.assertEqual(again["meta"]["count_options"]["reused"], 2)
        # no valgrind run made: the header claims nothing about how one would have run
        self.assertIsNone(again["meta"]["count_options"]["fixed_addresses"])
        self.assertIn("counted 2 cell(s) in 0 s, 0 valgrind run(s); 2 cell(s) taken", second.stdout)
        self.assertIn("address randomisation no run made here", second.stdout)
        for key, cell in cells.items():
            self.assertEqual(again["by_key"][key]["instr"], cell["instr"], key)
        # A changed binary is counted anew, the unchanged one is not.
        self.change("b1", OTHER)
        self.count("--store", store)
        self.assertEqual([p for _, p in self.ran()[runs:]], [OTHER] * (len(self.ran()) - runs))
        self.assertGreater(len(self.ran()), runs)

    def test_a_stored_count_that_is_not_sound_is_counted_again(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}})
        self.build("b1", {BASE: {}})
        store = os.path.join(self.tmp.name, "store")
        self.assertEqual(self.count("--store", store).returncode, 0)
        [name] = os.listdir(store)
        with open(os.path.join(store, name), encoding="utf-8") as f:
            good = json.load(f)
        edits = {  # a hand-edited or damaged file: each value the exports or ratios would trip on
            "a count as text": ("instr", "7"),
            "a negative count": ("d1_misses", -1),
            "a figure as text": ("instr_per_madd", "x"),
            "no L2 count beside an L2 figure": ("l2_misses", None),
            "seconds as text": ("seconds", "1"),
            "notes as text": ("notes", "second run differs"),
        }
        for what, (key, value) in edits.items():
            with self.subTest(what):
                with open(os.path.join(store, name), "w", encoding="utf-8") as f:
                    json.dump({**good, "cell": {**good["cell"], key: value}}, f)
                runs = len(self.ran())
                proc = self.count("--store", store)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                self.assertGreater(len(self.ran()), runs)  # counted anew, and stored again
                self.assertEqual(self.summary()["by_key"][("b1", BASE, N)]["instr"], 7 * OPS)

    def test_a_store_that_cannot_be_written_costs_only_the_stored_counts(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}})
        self.build("b1", {BASE: {}})
        a_file = os.path.join(self.tmp.name, "file")
        open(a_file, "w").close()
        proc = self.count("--store", os.path.join(a_file, "store"))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(f"the counts could not be stored in {a_file}", proc.stderr)
        self.assertNotIn("Traceback", proc.stderr)
        self.assertEqual(self.summary()["by_key"][("b1", BASE, N)]["instr"], 7 * OPS)

    def test_a_run_s_folder_is_as_long_wherever_the_output_goes(self):
        # The program's counts depend on the lengths of the paths it sees, so every run happens
        # in a fresh folder of the system's temporary folder, not in the output folder.
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}})
        self.build("b1", {BASE: {}})
        for out in ("o", "a-much-longer-name-for-the-output-folder" * 3):
            proc = self.count("--out", os.path.join(self.tmp.name, out))
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        with open(self.valgrind + ".cwd", encoding="utf-8") as f:
            folders = f.read().splitlines()
        self.assertEqual(len(folders), 4, folders)  # two counts of two runs
        self.assertEqual(len({len(folder) for folder in folders}), 1, folders)
        self.assertFalse(any(folder.startswith(self.tmp.name) for folder in folders), folders)

    def test_with_the_l2_as_last_level_one_run_gives_both(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS, "ll": 10, "l2": 1000}})
        self.build("b1", {BASE: {}})
        proc = self.count("--cache-model", "I1=32K,8,64 D1=32K,8,64 L2=512K,8,64 LL=512K,8,64")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        [cell] = self.summary()["cells"]
        self.assertEqual((cell["l2_misses"], cell["ll_misses"]), (1000, 1000))
        with open(self.valgrind + ".log", encoding="utf-8") as f:
            self.assertEqual(len(f.readlines()), 1)

    @unittest.skipUnless(COMPILER, "needs a C++ compiler to ask for its target")
    def test_builds_valgrind_cannot_run_are_listed_and_the_rest_is_counted(self):
        make_valgrind(
            self.valgrind,
            {BASE: {"instr": 7 * OPS}, OTHER: {"unhandled": True}, THIRD: {"instr": 9 * OPS}},
        )
        self.build("plain", {BASE: {}})
        self.build("avx", {BASE: {}}, flags="-O2 -mavx2")
        self.build("odd", {OTHER: {}, THIRD: {}})  # valgrind stops on OTHER's code
        proc = self.count(builds=("plain", "avx", "odd"))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = self.summary()
        reasons = {x["build"]: x["reason"] for x in data["not_countable"]}
        self.assertEqual(sorted(reasons), ["avx", "odd"])
        self.assertIn("32-bit AVX code", reasons["avx"])
        self.assertIn("-mavx2", reasons["avx"])
        self.assertIn("instruction it does not handle", reasons["odd"])
        self.assertEqual(list(data["by_key"]), [("plain", BASE, N)])
        self.assertIn("not countable: avx: 32-bit AVX code", proc.stdout)
        with open(self.valgrind + ".log", encoding="utf-8") as f:
            self.assertFalse(any("/avx/" in line for line in f))  # never started

    def test_every_program_a_count_starts_goes_through_the_hosts_launcher(self):
        # matgen, the compiler asked for its version and target, setarch's probe, objdump
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}})
        self.build("b1", {BASE: {}})
        with inprocess.started() as started:
            proc = self.count()
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        names = {name for name, _ in started}
        self.assertLessEqual({"matgen", os.path.basename(COMPILER)}, names)
        self.assertEqual([name for name, by_launcher in started if not by_launcher], [])

    def test_without_valgrind_nothing_is_counted_and_the_run_fails(self):
        self.build("b1", {BASE: {}})
        proc = self.count()  # self.valgrind was never written
        self.assertEqual(proc.returncode, 2, proc.stdout + proc.stderr)
        line = toolpath.messages(proc.stderr)[-1]  # after the progress of its matrices
        self.assertIn("valgrind not found", line)
        self.assertIn("nothing can be counted", line)
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_a_program_fault_or_missing_marks_are_not_silent(self):
        make_valgrind(
            self.valgrind,
            {BASE: {"instr": 7 * OPS}, OTHER: {"instr": 1}, THIRD: {"no_marks": True}},
        )
        self.build("b1", {BASE: {}, OTHER: {"*": "wrong"}})
        self.build("b2", {THIRD: {}})
        proc = self.count(builds=("b1", "b2"))
        self.assertEqual(proc.returncode, 1)
        data = self.summary()
        self.assertEqual(
            [(f["program"], f["reason"][:25]) for f in data["failures"]],
            [(OTHER, "result differs from the r")],
        )
        self.assertIn("no pass marks", data["not_countable"][0]["reason"])
        self.assertEqual(list(data["by_key"]), [("b1", BASE, N)])

    def test_an_interrupted_count_writes_the_cells_it_counted(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}, OTHER: {"instr": 28 * OPS}})
        self.build("b1", {BASE: {}})
        self.build("b2", {OTHER: {}})
        exe = os.path.join(self.root, "b2", "bin", OTHER)
        log = self.sleeper("b2", OTHER)  # its first run sleeps
        code, out = self.interrupt(self.count_command("--jobs", "1", builds=("b1", "b2")), log)
        self.assertEqual(code, 130)
        self.assertFalse(os.path.exists(exe + ".woke.1"), "the program outlived the count")
        data = self.summary()
        self.assertEqual(data["meta"]["interrupted"]["cells_left_out"], [f"b2 {OTHER} N={N}"])
        self.assertEqual(list(data["by_key"]), [("b1", BASE, N)])
        self.assertIn("INTERRUPTED: stopped by SIGINT; 1 of 2 cell(s) not counted", out)

    def resume_command(self, *options):
        return toolpath.command(
            "suite.py",
            "count",
            "--resume",
            self.out,
            "--build-root",
            self.root,
            "--matgen",
            MATGEN,
            "--valgrind",
            self.valgrind,
            "--store",
            "none",
            *options,
        )

    def sleeper(self, build, program):
        """Makes build's program sleep through its first call, and log each call first: the
        log's appearance says that the count is inside that call."""
        exe = os.path.join(self.root, build, "bin", program)
        log = os.path.join(self.tmp.name, f"{build}-{program}.log")
        with open(exe + ".json", "w", encoding="utf-8") as f:
            json.dump({"log": log, "sleep": {"1": 30}}, f)
        return log

    def interrupt(self, cmd, log):
        """Runs cmd, sends SIGINT once log appears; (exit code, stdout)."""
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in range(1200):
            if os.path.exists(log):
                break
            time.sleep(0.05)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertNotIn("Traceback", err)
        return proc.returncode, out

    def ran(self):
        """(build, program) of each valgrind run so far, in order."""
        with open(self.valgrind + ".ran", encoding="utf-8") as f:
            return [tuple(Path(line.strip()).parts[-3::2]) for line in f]

    def test_a_count_interrupted_twice_and_resumed_ends_as_one_uninterrupted_count(self):
        make_valgrind(
            self.valgrind,
            {BASE: {"instr": 7 * OPS, "d1": 70, "l2": 7, "ll": 1}, OTHER: {"instr": 28 * OPS}},
        )
        self.build("b1", {OTHER: {"*": "wrong"}, BASE: {}})
        self.build("b2", {OTHER: {}, BASE: {}})
        first, second = self.sleeper("b2", OTHER), self.sleeper("b2", BASE)
        # The baseline comes last in each build: b2's ratios need a cell counted later.
        options = ("--jobs", "1", "--programs", OTHER, BASE)
        code, out = self.interrupt(self.count_command(*options, builds=("b1", "b2")), first)
        self.assertEqual(code, 130)
        cut = self.summary()["meta"]["interrupted"]
        self.assertEqual(cut["cells_left_out"], [f"b2 {OTHER} N={N}", f"b2 {BASE} N={N}"])
        # a line of the header, wrapped within the console's width
        said = " ".join(out.split())
        self.assertIn(f"continue it with: python3 tools/suite.py count --resume {self.out}", said)
        before = len(self.ran())

        # Resumed with the kept options given again, the cache model in other words.
        same = ("--seed", "1", "--cache-model", self.MODEL.lower().replace("32k", "32768"))
        code, out = self.interrupt(self.resume_command("--jobs", "1", *same), second)
        self.assertEqual(code, 130)
        data = self.summary()
        self.assertEqual(data["meta"]["interrupted"]["cells_left_out"], [f"b2 {BASE} N={N}"])
        self.assertEqual(sorted(data["by_key"]), [("b1", BASE, N), ("b2", OTHER, N)])
        self.assertEqual([f["build"] for f in data["failures"]], ["b1"])
        self.assertEqual(self.ran()[before:], [("b2", OTHER)] * 2 + [("b2", BASE)])
        before = len(self.ran())

        proc = inprocess.suite(inprocess.script_args(self.resume_command()))
        self.assertEqual(proc.returncode, 1, proc.stderr)  # b1's failure, kept
        self.assertEqual(self.ran()[before:], [("b2", BASE)] * 2)
        resumed = self.summary()
        self.assertNotIn("interrupted", resumed["meta"])
        self.assertEqual(resumed["meta"]["resumed"], 3)
        self.assertEqual(resumed["meta"]["count_options"]["jobs"], 1)  # the stored --jobs
        with open(os.path.join(self.out, "counts.csv"), encoding="utf-8") as f:
            resumed_csv = [l for l in f.read().splitlines() if not l.startswith("#")]

        self.out = os.path.join(self.tmp.name, "whole")
        proc = self.count(*options, builds=("b1", "b2"))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        whole = self.summary()
        with open(os.path.join(self.out, "counts.csv"), encoding="utf-8") as f:
            whole_csv = [l for l in f.read().splitlines() if not l.startswith("#")]
        counts = lambda data: [
            {k: v for k, v in c.items() if k != "seconds"} for c in data["cells"]
        ]
        self.assertEqual(counts(resumed), counts(whole))
        self.assertEqual(resumed["by_key"][("b2", OTHER, N)]["instr_vs_baseline"], 4.0)
        for key in ("readings", "failures", "not_countable"):
            self.assertEqual(resumed[key], whole[key], key)
        no_seconds = lambda rows: [r.rsplit(",", 1)[0] for r in rows]
        self.assertEqual(no_seconds(resumed_csv), no_seconds(whole_csv))

    def test_a_resume_that_does_not_agree_or_has_nothing_to_resume_is_refused(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}})
        self.build("b1", {BASE: {}})
        proc = self.count()
        self.assertEqual(proc.returncode, 0, proc.stderr)
        done = self.out
        cut = os.path.join(self.tmp.name, "cut")  # the same count, marked as interrupted
        shutil.copytree(done, cut)
        data = self.summary()
        del data["by_key"]
        data["meta"]["interrupted"] = {"reason": "stopped by SIGINT", "left_out": "0 of 1"}
        elsewhere = json.loads(json.dumps(data))  # a machine with another last level
        elsewhere["meta"]["cache_model"]["LL"].update(size=16 << 20, text="16 MiB")
        timing = {"format": data["format"], "version": 3, "meta": {"interrupted": {}}}
        edited = {}  # summaries edited by hand: a stored option of the wrong type
        for key, value in (("dims", "3"), ("seed", "x"), ("builds", [["b1"]])):
            edited[f"edited-{key}"] = json.loads(json.dumps(data))
            edited[f"edited-{key}"]["meta"]["count_options"][key] = value
        folders = {"cut": data, "elsewhere": elsewhere, "timing": timing, **edited}
        for name, summary in folders.items():
            os.makedirs(os.path.join(self.tmp.name, name), exist_ok=True)
            with open(os.path.join(self.tmp.name, name, "summary.json"), "w") as f:
                json.dump(summary, f)
        calls = len(self.ran())
        cases = [  # folder, options, words the one line must hold
            ("cut", ("--seed", "8"), "--seed 8 differs from the interrupted count's 1"),
            ("cut", ("--dims", "3"), f"--dims 3 differs from the interrupted count's {N}"),
            ("cut", ("--builds", "b1", "b2"), "--builds b1 b2 differs"),
            ("cut", ("--cache-model", "LL=16M,16,64"), "--cache-model LL=16M,16,64 differs"),
            ("cut", ("--out", done), "a resumed count writes to its own folder"),
            ("elsewhere", (), "cache model differs from the interrupted count's: LL 32 MiB"),
            ("out", (), "was not interrupted: there is nothing to resume"),
            ("timing", (), "is not the summary of a counting run"),
            ("nowhere", (), "summary.json: cannot read"),
            ("edited-dims", (), "the stored --dims '3' is not valid: not a list"),
            ("edited-seed", (), "the stored --seed 'x' is not valid"),
            ("edited-builds", (), "the stored --builds [['b1']] is not valid"),
        ]
        for folder, options, words in cases:
            with self.subTest(folder=folder, options=options):
                self.out = os.path.join(self.tmp.name, folder)
                proc = inprocess.suite(inprocess.script_args(self.resume_command(*options)))
                self.assertEqual(proc.returncode, 2, proc.stdout)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                self.assertEqual(len(self.ran()), calls)
        # A timing run's resume refuses a count's folder in the same way.
        proc = inprocess.suite(["run", "--resume", cut])
        self.assertEqual(proc.returncode, 2)
        self.assertIn(
            "is not the summary of a timing run", " ".join(toolpath.messages(proc.stderr))
        )

    def test_bad_count_options_are_errors(self):
        self.build("b1", {BASE: {}})
        cases = [  # options, words the one line must hold
            (("--cache-model", "L9=1,1,1"), "--cache-model"),
            (("--cache-model", "LL=12M,16,64"), "set count"),
            (("--cache-model", "D1=32K,8,63"), "not a power of two"),
            (("--cache-model", "D1=32K,3,64"), "set count"),
            (("--jobs", "0"), "--jobs"),
            (("--out", "/dev/full/x"), "--out"),
        ]
        for options, words in cases:
            with self.subTest(options):
                proc = self.count(*options)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "matrices")))
                self.assertFalse(os.path.exists(self.valgrind + ".log"))

    def test_another_list_takes_the_ratios_against_its_own_baseline(self):
        make_valgrind(self.valgrind, {BASE: {"instr": 7 * OPS}, OTHER: {"instr": 28 * OPS}})
        self.build("b1", {BASE: {}, OTHER: {}})
        data = listed.load()
        data["baseline"] = OTHER
        other_list = os.path.join(self.tmp.name, "other.json")
        with open(other_list, "w", encoding="utf-8") as f:
            json.dump(data, f)
        proc = self.count("--list", other_list, "--programs", BASE, OTHER)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        cells = self.summary()["by_key"]
        self.assertEqual(cells[("b1", BASE, N)]["instr_vs_baseline"], 0.25)
        self.assertEqual(cells[("b1", OTHER, N)]["instr_vs_baseline"], 1.0)
        self.assertIn(f"instr vs {OTHER}", proc.stdout)


if __name__ == "__main__":
    unittest.main()
