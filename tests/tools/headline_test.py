"""The views of a run's answer from known runs: what each penalty shows, the headline's lines
and sentences, the console table within its width, benchmark.json's repetitions, aggregates
and context, the counts read back for a report, and the progress line."""

import io
import json
import os
import statistics
import tempfile
import unittest
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

import browser
import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER, PLIST, SMALL  # noqa: E402
from suitelib.analysis import countcells, summary  # noqa: E402
from suitelib.core import comparison, madds, stats  # noqa: E402
from suitelib.core.errors import Failure  # noqa: E402
from suitelib.core.interruption import Interruption  # noqa: E402
from suitelib.core.meta import CountMeta, TimingMeta  # noqa: E402
from suitelib.core.record import Result  # noqa: E402
from suitelib.core.runs import Run  # noqa: E402
from suitelib.output import benchjson, console, countsource, csvfile, headline  # noqa: E402
from suitelib.output import nextstep, verdict  # noqa: E402
from suitelib.output import (
    timingtables as tables,
    files,
    html,
    jsonfile,
    markdown,
    timingview,
)  # noqa: E402
from suitelib.output.progress import Progress  # noqa: E402
from suitelib.running import machine  # noqa: E402
from suitelib.running.rounds import Stop  # noqa: E402


def exact(ms):
    """The exact time of a run of ms milliseconds, as the programs offer it."""
    return None if ms is None else round(ms * 1_000_000)


def runs(program, n, ms_by_round, build="b"):
    out = []
    for r, ms in enumerate(ms_by_round, 1):
        if ms is None:  # a failed run
            out.append(Run(build, program, n, round=r, run=1, ok=False, reason="exit code 1"))
            continue
        out.append(
            Run(
                build,
                program,
                n,
                round=r,
                run=1,
                ok=True,
                ms=ms,
                elapsed_ns=exact(ms),
                size=madds.nominal(n),
                own_ns=madds.program_ns(ms, madds.reported_ops(n)),
            )
        )
    return out


def written(out, why_not=""):
    """What publish hands the report of a set written into out."""
    return files.Written(Path(out) / "stage", why_not=why_not)


def meta_of(result, **extra):
    return TimingMeta(noise=result.noise, builds={"b": {"flags": "-O2"}}, **extra)


SIX = [100, 104, 98, 102, 96, 106]  # the baseline's rounds; 6 rounds give a 95% interval


def sample(dims=(100, 200)):
    """checked: 3x the baseline and 2x its peer at every N; dot: half the baseline's time at
    the first N, the baseline's own within its A/A floor at the second."""
    out = []
    for n in dims:
        out += runs(BASE, n, SIX)
        out += runs(CHECKED, n, [3 * t for t in SIX])
        out += runs(PEER, n, [t * 3 // 2 for t in SIX])
        if n == dims[0]:
            dot = [t // 2 for t in SIX]
        else:  # within 4% of the baseline's, either way
            dot = [(t + u) // 2 for t, u in zip(SIX, SIX[::-1])]
        out += runs(DOT, n, dot)
        out += runs(DOT_ALT, n, dot[1:] + dot[:1])
    return out


class HeadlineTest(unittest.TestCase):
    def test_what_an_interval_shows_and_how_sure_it_is(self):
        # from its own interval alone, the target +-2%
        cases = [  # lo, median, hi, rounds, finding, status, text
            (
                1.10,
                1.20,
                1.30,
                8,
                headline.PENALTY,
                "wider",
                "1.20 +-8.4%",
            ),  # rounded up: never narrower than it is
            (0.70, 0.80, 0.90, 8, headline.GAIN, "wider", "0.80 +-13%"),
            (1.002, 1.01, 1.02, 8, headline.PENALTY, "target", "1.01 +-1.0%"),
            (0.99, 1.00, 1.015, 8, headline.NOISE, "target", "1.00 +-1.5%"),
            (
                0.97,
                1.01,
                1.05,
                8,
                headline.UNCLEAR,
                "wide",
                "1.01 +-4.0%",
            ),  # reaches 1.00, too wide
            (1.42, 1.50, 2.50, 8, headline.PENALTY, "wider", "1.50 [1.42-2.50]"),  # lopsided
            # about even, but +-8.3% would reach 1.00 where the interval lies below it
            (0.851, 0.927, 0.987, 8, headline.GAIN, "wider", "0.93 [0.85-0.99]"),
            (1.012, 1.07, 1.14, 8, headline.PENALTY, "wider", "1.07 [1.01-1.14]"),
            (0.85, 0.93, 1.01, 8, headline.UNCLEAR, "wider", "0.93 +-8.7%"),  # reaches it anyway
            (3.50, 3.55, 3.55, 3, headline.PENALTY, "few", "3.55 ~75%"),  # never +-0%
            (3.549, 3.55, 3.551, 8, headline.PENALTY, "target", "3.55 +-0.1%"),
            # just past the target: shown past it, not as +-2.0%
            (0.9796, 1.00, 1.0204, 8, headline.UNCLEAR, "wide", "1.00 +-2.1%"),
        ]
        for lo, mid, hi, rounds, finding, status, text in cases:
            with self.subTest(lo=lo, hi=hi, rounds=rounds):
                interval = stats.interval([lo, hi] + [mid] * (rounds - 2))
                self.assertEqual(comparison.finding(interval, 0.02), finding)
                self.assertEqual(comparison.status(interval, 0.02), status)
                self.assertEqual(comparison.interval_text(interval), text)

    def test_a_sentence_from_too_few_rounds_names_a_range_not_an_interval(self):
        def mark(rounds):
            i = stats.interval([1.20, 1.30] + [1.25] * (rounds - 2))
            return mock.Mock(finding=comparison.finding(i, 0.02), interval=i, few=rounds < 6)

        for rounds, bound in ((3, "every range above 1.20"), (8, "every interval above 1.20")):
            with self.subTest(rounds=rounds):
                row = mock.Mock(marks={100: mark(rounds)}, against=BASE)
                self.assertIn(bound, headline.describe(row, [100]))

    def test_lines_in_order_and_a_sentence_per_program(self):
        result = summary.analyse(sample(), PLIST)
        (b,) = headline.builds(result.cells, PLIST, ["b"])
        self.assertEqual(
            [(r.program, r.against, r.first) for r in b.lines],
            [
                (CHECKED, BASE, True),
                (CHECKED, PEER, False),
                (DOT, BASE, True),
                (PEER, BASE, True),  # the peers last; no line for the baseline or the twin
            ],
        )
        self.assertEqual(
            [b.lines[2].marks[n].finding for n in (100, 200)], [headline.GAIN, headline.UNCLEAR]
        )
        self.assertEqual(
            b.sentences[:2],
            [
                f"{CHECKED}: 3.00 times {BASE} at every N (every interval above 3.00); "
                f"2.00 times {PEER} at every N (every interval above 2.00).",
                f"{DOT}: faster than {BASE}, 0.50 of its time at N = 100 (every interval below "
                f"0.50); cannot be told apart from {BASE} at this run's width (+-4.2%) at N = 200.",
            ],
        )
        aa = verdict.build_table(result.noise, "b")
        self.assertEqual(sorted({row[0] for row in aa.rows}), [100, 200])

    def test_a_clang_build_has_a_line_against_gcc_for_every_program_and_the_baseline(self):
        # clang's code takes 0.8 of gcc's time for every program, the A/A pair included
        clang = [
            Run(
                **{
                    **r.__dict__,
                    "build": "b-clang",
                    "ms": r.ms * 4 // 5,
                    "elapsed_ns": exact(r.ms * 0.8),
                }
            )
            for r in sample()
        ]
        result = summary.analyse(sample() + clang, PLIST)
        gcc, mine = headline.builds(result.cells, PLIST, ["b", "b-clang"])
        self.assertNotIn("gcc", {r.against for r in gcc.lines})
        against_gcc = [(r.program, r.first) for r in mine.lines if r.against == "gcc"]
        self.assertEqual(against_gcc, [(CHECKED, False), (DOT, False), (BASE, True), (PEER, False)])
        for row in (r for r in mine.lines if r.against == "gcc"):
            for n, mark in row.marks.items():
                with self.subTest(program=row.program, n=n):
                    self.assertEqual(mark.finding, headline.GAIN)
                    self.assertAlmostEqual(mark.interval.median, 0.8, delta=0.01)
        text = "\n".join(console.split(timingview.headline_table(mine, PLIST)))
        self.assertIn(f"| {BASE} vs gcc ", text)
        self.assertIn("|   vs gcc ", text)
        # benchmark.json: each repetition of a Clang cell has its round's clang/gcc ratio
        meta = TimingMeta(builds={"b-clang": {"compiler": "clang 19"}})
        doc = json.loads(benchjson.document(meta, result.cells, sample() + clang, BASE, {}))
        reps = [e for e in doc["benchmarks"] if e["name"] == f"{DOT}/b-clang/N:100"]
        self.assertEqual(len(reps), 6)
        for e in reps:
            self.assertAlmostEqual(e["vs_gcc"], 0.8, delta=0.02)
        gcc_reps = [e for e in doc["benchmarks"] if e["name"] == f"{DOT}/b/N:100"]
        self.assertNotIn("vs_gcc", gcc_reps[0])
        self.assertIn("clang 19", doc["context"]["build b-clang"])
        # summary.md's clang/gcc table and the report's word on the gcc line; none without Clang
        found = [gcc, mine]
        said = lambda section: " ".join(str(b) for b in section.blocks)
        self.assertIn("clang/gcc", said(timingview.answer(meta_of(result), found, PLIST)))
        self.assertNotIn("clang/gcc", said(timingview.answer(TimingMeta(), [gcc], PLIST)))
        with tempfile.TemporaryDirectory() as out:
            whole = Result(meta_of(result, options={"builds": ["b", "b-clang"]}), result.cells)
            view = timingview.document(whole, PLIST, [], written(out))
        text = markdown.render(view)
        table = text.split("## clang/gcc")[1].split("##")[0]
        self.assertIn(f"| {DOT} ", table)
        self.assertIn("0.80", table)
        self.assertNotIn("| b ", table)

    def test_every_n_only_where_each_n_of_the_build_has_the_figure(self):
        extra = runs(CHECKED, 2, [300] * 6) + runs(PEER, 2, [150] * 6)  # no baseline at N = 2
        result = summary.analyse(sample() + extra, PLIST)
        (b,) = headline.builds(result.cells, PLIST, ["b"])
        self.assertEqual(b.dims, [2, 100, 200])
        self.assertEqual(
            b.sentences[0],
            f"{CHECKED}: 3.00 times {BASE} at N = 100, 200 (every interval above 3.00); "
            f"2.00 times {PEER} at every N (every interval above 2.00).",
        )

    def test_an_interruption_is_shown_first(self):
        result = summary.analyse(sample(), PLIST)
        cut = Interruption(
            "SIGINT", "round 5 was cut short", "suite.py --resume o", {"runs_left": 3}
        )
        meta = meta_of(result, interrupted=cut)
        found = headline.builds(result.cells, PLIST, ["b"])
        section = timingview.answer(meta, found, PLIST)
        # in words, not the record's keys
        self.assertEqual(
            section.blocks[0].text,
            "INTERRUPTED: stopped by SIGINT: the figures are from what was done before it "
            "(runs left: 3); round 5 was cut short; continue it with: suite.py --resume o",
        )
        plain = timingview.answer(meta_of(result), found, PLIST)
        self.assertNotIn("INTERRUPTED", str(plain.blocks[0]))


class TimingViewTest(unittest.TestCase):
    def test_the_answer_puts_the_counted_memory_references_beside_the_time_ratio(self):
        result = summary.analyse(sample(), PLIST)
        counts = lambda mine, theirs: {"mem_refs_per_madd": mine, "other_mem_refs_per_madd": theirs}
        cases = [  # the counts by N, what the column says
            ({100: counts(17.12, 7.16), 200: counts(17.03, 7.16)}, "17.0-17.1 vs 7.16"),
            ({100: counts(17.12, 7.16)}, "17.1 vs 7.16"),  # one N counted: that N's
            ({}, None),  # nothing counted: no column
        ]
        for by_n, text in cases:
            with self.subTest(text=text):
                reasons = {("b", CHECKED, n): {"peer": r} for n, r in by_n.items()}
                table = timingview.answer_table(
                    result.cells, PLIST, ["b"], meta_of(result), reasons
                )
                heads = table.headers
                self.assertEqual("memory refs/madd, counted" in heads, text is not None)
                if text:
                    row = next(r for r in table.rows if getattr(r, "cells", None))
                    self.assertEqual(str(row.cells[-1]), text)

    def test_a_build_without_penalties_says_why_and_where_its_figures_are(self):
        timed = lambda *programs: [
            SimpleNamespace(program=p, build="b", n=100, ns=1.0) for p in programs
        ]
        cases = [  # options, the programs with a figure, why
            ([CHECKED], timed(CHECKED), "has no figure: it was not timed (add it to --programs)"),
            ([CHECKED, BASE], [], "has no figure: it holds N up to 500 only"),
            ([CHECKED, BASE], timed(CHECKED), "has no figure: its runs failed (see the failures)"),
            ([CHECKED, BASE], timed(BASE), "has its figure, and no other program has one: their"),
            ([BASE], timed(BASE), "has its figure, and no other program has one: none was timed"),
        ]
        for programs, cells, why in cases:
            with self.subTest(why=why):
                dims = [600] if "500 only" in why else [100]
                meta = TimingMeta(options={"programs": programs, "dims": dims})
                text = timingview.no_penalty(meta, PLIST, cells, "b")
                self.assertIn(f"No penalty in this build: {BASE} {why}", text)
                self.assertIn("ns per multiply-add is in the details (--details", text)

    def test_what_would_settle_the_rest_follows_the_stop_rule(self):
        meta = mock.Mock(run={"rounds": 12, "seconds": 60.0, "target": 0.02})

        def cell(program, width, status=comparison.WITHIN_WIDE, rounds=12):
            return mock.Mock(
                program=program,
                build="b",
                n=100,
                width=width,
                status=status,
                rounds=rounds,
                settled=width <= 0.02,
            )

        cases = [  # the cells, what the line says (a part of it)
            ([cell(CHECKED, 0.01, comparison.TARGET_OK)], None),
            ([cell(CHECKED, 0.03)], "about --max-time 180 (checked b N=100 +-3.0% after 12"),
            ([cell(CHECKED, 0.3, comparison.WIDER)], "more rounds will not do it here"),
            ([cell(CHECKED, 0.03, comparison.FEW, 3)], "fewer than 6 rounds"),
            # a narrow cell of too few rounds has too few all the same
            (
                [cell(CHECKED, 0.03, comparison.FEW, 3), cell(DOT, 0.01, comparison.FEW, 3)],
                "2 cells have fewer than 6 rounds",
            ),
            # rounds go to a program outside the answer only while it is wider than +-5%
            ([cell(SMALL, 0.03)], "outside the answer (small), which the rounds time only to"),
            ([cell(SMALL, 0.08, comparison.WIDER)], "--max-time 960 (small b N=100"),
            ([cell(CHECKED, 0.03), cell(SMALL, 0.03)], "wider than +-2% (1 more, outside"),
        ]
        for cells, text in cases:
            with self.subTest(text=text):
                got = nextstep.line(meta, cells, PLIST)
                if text is None:
                    self.assertEqual(got, "")
                else:
                    self.assertIn(text, got)
        # The widest had 12 of the run's 40 rounds: its 15 more pass the 60 s already spent.
        meta.run["rounds"] = 40
        self.assertIn(
            "about --max-time 120 (checked", nextstep.line(meta, [cell(CHECKED, 0.03)], PLIST)
        )

    def test_every_writer_opens_with_the_answer_and_the_details_are_the_console_s_on_request(self):
        result = summary.analyse(sample(), PLIST)
        cells = tables.ordered(result.cells, PLIST, ["b"])
        meta = meta_of(result, options={"builds": ["b"]})
        with tempfile.TemporaryDirectory() as out:
            for details in (False, True):
                with self.subTest(details=details):
                    view = timingview.document(
                        Result(meta, cells),
                        PLIST,
                        ["machine: m"],
                        written(out, why_not="no plot"),
                        closing=["written"],
                        view={"details": details},
                    )
                    self.assertEqual(view.sections[0].id, "answer")
                    md = markdown.render(view)
                    page = browser.Tree.parse(html.render(view))
                    said = console.render(view)
                    self.assertLess(md.index("## The answer"), md.index("## Plots"))
                    self.assertEqual(page.find("section").attrs["id"], "answer")
                    self.assertEqual(page.find("section", id="plots").text(), "Plotsno plot")
                    self.assertTrue(all(len(line) <= console.WIDTH for line in said))
                    self.assertIn("| " + CHECKED, "\n".join(said))
                    # the details: always in the files, on the console behind --details
                    self.assertIn("ns/madd", md)
                    self.assertEqual(any("ns/madd" in line for line in said), details)


class ConsoleTableTest(unittest.TestCase):
    def test_many_dims_split_over_tables_that_fit_the_width(self):
        dims = list(range(100, 1300, 100))
        wide = []
        for i, n in enumerate(dims):
            wide += runs(BASE, n, SIX)
            wide += runs(CHECKED, n, [t * (100 + i) + 37 * k for k, t in enumerate(SIX)])
            wide += runs(PEER, n, SIX[::-1])
        result = summary.analyse(wide, PLIST)
        (b,) = headline.builds(result.cells, PLIST, ["b"])
        lines = console.split(timingview.headline_table(b, PLIST))
        self.assertTrue(all(len(line) <= console.WIDTH for line in lines))
        heads = [line for line in lines if line.startswith("| program")]
        self.assertGreater(len(heads), 1)
        shown = [h.strip() for line in heads for h in line.strip("|").split("|")[1:]]
        self.assertEqual(shown, [f"N={n}" for n in dims])  # every N once, in order
        rows = [line for line in lines if line.startswith(f"| {CHECKED} ")]
        self.assertEqual(len(rows), len(heads))
        texts = " ".join(rows)
        for n in dims:
            mark = b.lines[0].marks[n]
            self.assertEqual(mark.finding, headline.PENALTY)
            self.assertIn(timingview.short(mark), texts)
            self.assertRegex(
                timingview.short(mark), r"^\d+(\.\d+)? (\+-\d+(\.\d)?%|\[[\d.]+-[\d.]+\])$"
            )

    def test_figures_to_three_digits(self):
        cases = [(0.8249, "0.82"), (3.625, "3.62"), (9.994, "9.99"), (9.996, "10.0")]
        cases += [(22.87, "22.9"), (99.94, "99.9"), (99.96, "100"), (1234.4, "1234")]
        for value, text in cases:
            with self.subTest(value):
                self.assertEqual(comparison.figure(value), text)

    def test_lines_of_text_are_wrapped_not_cut(self):
        text = "word " * 60 + "end"
        lines = console.fit([text, "short"], 40)
        self.assertTrue(all(len(line) <= 40 for line in lines))
        self.assertEqual(" ".join(l.strip() for l in lines[:-1]), text)
        self.assertEqual(lines[-1], "short")


class BenchJsonTest(unittest.TestCase):
    def test_rounds_are_repetitions_with_google_benchmark_s_aggregates(self):
        all_runs = sample(dims=(100,)) + runs(CHECKED, 2, [500, None, 520])
        all_runs += runs(BASE, 2, [100, 101, 99]) + runs(DOT, 2, [None, None, None])
        result = summary.analyse(all_runs, PLIST)
        meta = TimingMeta(machine={"host": "h", "date": "d", "cores": 2}, run={"rounds": 6})
        facts = {"mhz_per_cpu": 1, "cpu_scaling_enabled": False, "caches": [], "load_avg": []}
        doc = json.loads(benchjson.document(meta, result.cells, all_runs, BASE, facts))
        self.assertEqual((doc["context"]["host_name"], doc["context"]["num_cpus"]), ("h", 2))
        by_name = {}
        for e in doc["benchmarks"]:
            by_name.setdefault(e["name"], []).append(e)
        self.assertNotIn(f"{DOT}/b/N:2", by_name)  # no figure, no benchmark
        reps = by_name[f"{CHECKED}/b/N:2"]
        self.assertEqual([e["real_time"] for e in reps], [5.0, 5.2])  # the failed round is out
        self.assertEqual([e["repetition_index"] for e in reps], [0, 1])
        self.assertEqual([e["vs_baseline"] for e in reps], [5.0, 5.2 / 0.99])
        for name in (f"{CHECKED}/b/N:100", f"{BASE}/b/N:100", f"{CHECKED}/b/N:2"):
            values = [e["real_time"] for e in by_name[name]]
            expected = {
                "mean": statistics.fmean(values),
                "median": statistics.median(values),
                "stddev": statistics.stdev(values),
                "cv": statistics.stdev(values) / statistics.fmean(values),
            }
            for agg, value in expected.items():
                with self.subTest(name=name, aggregate=agg):
                    (entry,) = by_name[f"{name}_{agg}"]
                    self.assertEqual(entry["run_type"], "aggregate")
                    self.assertEqual(entry["aggregate_name"], agg)
                    self.assertEqual(entry["run_name"], name)
                    self.assertEqual(entry["repetitions"], len(values))
                    self.assertAlmostEqual(entry["real_time"], value)
                    self.assertEqual(entry["cpu_time"], entry["real_time"])
                    unit = "percentage" if agg == "cv" else "time"
                    self.assertEqual(entry["aggregate_unit"], unit)
        cell = {(c.program, c.n): c for c in result.cells}[(CHECKED, 100)]
        self.assertAlmostEqual(by_name[f"{CHECKED}/b/N:100_median"][0]["vs_baseline"], 3.0)
        self.assertAlmostEqual(by_name[f"{CHECKED}/b/N:100_median"][0]["real_time"], cell.ns.median)
        self.assertNotIn("vs_baseline", by_name[f"{BASE}/b/N:100"][0])
        # a family per program and build, an instance per N
        families = {(e["run_name"].split("/N:")[0], e["family_index"]) for e in doc["benchmarks"]}
        self.assertEqual(len(families), len({f for f, _ in families}))
        self.assertEqual(by_name[f"{CHECKED}/b/N:2"][0]["per_family_instance_index"], 1)
        self.assertEqual([e["iterations"] for e in reps], [madds.exact_ops(2)] * 2)

    def test_caches_cpu_speed_and_scaling_from_the_machine_s_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            levels = [  # folder, type, level, size, shared CPUs
                ("index0", "Data", "1", "32K", "0"),
                ("index1", "Instruction", "1", "32K", "0"),
                ("index2", "Unified", "2", "512K", "0-1"),
                ("index3", "Unified", "3", "32768K", "0-7,16"),
            ]
            root = os.path.join(tmp, "cache")
            for folder, kind, level, size, shared in levels:
                os.makedirs(os.path.join(root, folder))
                for name, value in (
                    ("type", kind),
                    ("level", level),
                    ("size", size),
                    ("shared_cpu_list", shared),
                ):
                    with open(os.path.join(root, folder, name), "w") as f:
                        f.write(value + "\n")
            self.assertEqual(
                machine.caches(root),
                [
                    {"type": "Data", "level": 1, "size": 32768, "num_sharing": 1},
                    {"type": "Instruction", "level": 1, "size": 32768, "num_sharing": 1},
                    {"type": "Unified", "level": 2, "size": 524288, "num_sharing": 2},
                    {"type": "Unified", "level": 3, "size": 33554432, "num_sharing": 9},
                ],
            )
            self.assertEqual(machine.caches(os.path.join(tmp, "none")), [])
            cpuinfo = os.path.join(tmp, "cpuinfo")
            with open(cpuinfo, "w") as f:
                f.write("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2445.406\n")
            self.assertEqual(machine.mhz(cpuinfo), 2445)
            for governor, scaled in (("performance", False), ("powersave", True)):
                freq = os.path.join(tmp, governor, "cpu0", "cpufreq")
                os.makedirs(freq)
                with open(os.path.join(freq, "scaling_governor"), "w") as f:
                    f.write(governor + "\n")
                self.assertEqual(machine.scaling(os.path.join(tmp, governor)), scaled)


class CountSourceTest(unittest.TestCase):
    def cells(self):
        out = []
        for program, instr, d1 in ((BASE, 7, 0.1), (CHECKED, 28, 1.0)):
            c = countcells.CountCell(program, "b", 100, ops=10**8, instr=instr * 10**8)
            c.d1_misses, c.ll_misses, c.l2_misses = int(d1 * 10**8), 10, None
            c.data_reads, c.data_writes = 2 * 10**8, 10**6
            c.mem_refs = c.data_reads + c.data_writes
            for figure, total in countcells.PER_MADD.items():
                value = getattr(c, total)
                setattr(c, figure, None if value is None else value / c.ops)
            c.seconds = 1.5
            out.append(c)
        countcells.add_ratios(out, BASE)
        return out

    def test_a_folder_s_counts_read_back_from_its_csv_or_its_summary(self):
        cells = self.cells()
        readings = countcells.readings(cells, PLIST)
        with tempfile.TemporaryDirectory() as tmp:
            self.assertIsNone(countsource.load(tmp, PLIST))
            with open(os.path.join(tmp, "counts.csv"), "w", encoding="utf-8", newline="") as f:
                f.write(csvfile.counts_csv(["machine: m", "cache model: x"], cells))
            got = countsource.load(tmp, PLIST)
            self.assertEqual(got.cells, cells)
            self.assertEqual(got.readings, readings)
            self.assertEqual(got.header, ["machine: m", "cache model: x"])
            # a timing run's summary beside it is not a count summary: the CSV still counts
            with open(os.path.join(tmp, "summary.json"), "w") as f:
                f.write(jsonfile.timing(TimingMeta(), [], [], []))
            self.assertTrue(countsource.load(tmp, PLIST).source.endswith("counts.csv"))
            meta = CountMeta(machine={"cpu": "c"})
            with open(os.path.join(tmp, "summary.json"), "w") as f:
                f.write(jsonfile.counting(meta, cells, [], {"v": "AVX"}, [], ["a reading"]))
            got = countsource.load(tmp, PLIST)
            self.assertTrue(got.source.endswith("summary.json"))
            self.assertEqual((got.cells, got.readings), (cells, ["a reading"]))
            self.assertEqual(got.not_countable, {"v": "AVX"})
            # a count edited by hand is said, not shown (its tables could not format it)
            for key, value in (("instr_per_madd", "x"), ("instr", -1), ("notes", "n")):
                with self.subTest(key):
                    setattr(cells[1], key, value)
                    with open(os.path.join(tmp, "summary.json"), "w") as f:
                        f.write(jsonfile.counting(meta, cells, [], {}, [], []))
                    with self.assertRaisesRegex(Failure, f"counts of b {CHECKED} N=100 are not"):
                        countsource.load(tmp, PLIST)
                    cells = self.cells()


class TtyBuffer(io.StringIO):
    def isatty(self):
        return True


class ProgressTest(unittest.TestCase):
    def test_the_time_left_under_the_cap_or_by_the_pace_of_fixed_rounds(self):
        cases = [  # stop, rounds done, seconds spent, (seconds left, cap)
            (Stop(None, 40), 1.5, 12, (28, 40)),
            (Stop(None, 40), 3, 50, (0, 40)),  # a round that runs past the cap
            (Stop(4, 1), 2, 10, (10, None)),
            (Stop(4, 1), 0.5, 3, (21, None)),
            (Stop(4, 1), 0, 0, (None, None)),
        ]
        for stop, done, spent, expected in cases:
            with self.subTest(rounds=stop.rounds, done=done, spent=spent):
                self.assertEqual(stop.left(done, spent), expected)

    def test_one_redrawn_line_on_a_terminal_plain_lines_otherwise(self):
        plain = io.StringIO()
        p = Progress(plain)
        p.round(2, 5, 10, 12.4, 27.6, 40, "b1 checked 100")  # minor: not in a log
        p.round(2, 10, 10, 20, 20, 40, "widest +-12.0% (" + "x" * 120 + ")", minor=False)
        lines = plain.getvalue().splitlines()
        self.assertTrue(lines[0].startswith("round 2: 10/10 cells, 20 s spent, 20 s left under "))
        self.assertIn("the 40 s cap", plain.getvalue())
        self.assertTrue(all(len(line) <= 100 for line in lines))
        tty = TtyBuffer()
        with mock.patch.dict(os.environ, {"COLUMNS": "40", "LINES": "10"}):
            p = Progress(tty)
            p.round(3, 1, 24, 5, None, None, "b1 checked 100")
            p.round(3, 2, 24, 6, 30, None, "b1 dot 100")
        drawn = tty.getvalue().split("\r\x1b[K")[1:]
        self.assertEqual(len(drawn), 2)
        self.assertTrue(all(len(d) <= 39 and "\n" not in d for d in drawn))
        self.assertTrue(
            drawn[0].startswith("round 3: 1/24 cells, 5 s spent, time left unknown"[:39])
        )
        self.assertTrue(drawn[1].startswith("round 3: 2/24 cells, 6 s spent, about 30"[:39]))


if __name__ == "__main__":
    unittest.main()
