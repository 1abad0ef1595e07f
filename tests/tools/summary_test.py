"""Summary cells from known runs: per-round figures, ratios within rounds and their
intervals, the A/A noise floor, batches, exclusions."""

import unittest

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER, PLIST  # noqa: E402
from suitelib.analysis import noise, shape, summary  # noqa: E402
from suitelib.core import madds  # noqa: E402
from suitelib.core.record import Cell  # noqa: E402
from suitelib.core.runs import Run  # noqa: E402


def exact(ms):
    """The exact time of a run of ms milliseconds, as the programs offer it."""
    return None if ms is None else round(ms * 1_000_000)


def summarise(runs, batched=(), calibration=None):
    return summary.analyse(runs, PLIST, batched, calibration).cells


def runs(program, n, rounds, build="b", failed=(), size=None, exact_time=True):
    """Runs by round: each entry the milliseconds of one run, or a list for a batch; with
    exact_time False, timed by the report line's milliseconds alone."""
    out = []
    for r, batch in enumerate(rounds, 1):
        for i, ms in enumerate(batch if isinstance(batch, list) else [batch], 1):
            ok = (r, i) not in failed
            out.append(
                Run(
                    build,
                    program,
                    n,
                    round=r,
                    run=i,
                    ok=ok,
                    reason="" if ok else "result differs",
                    ms=ms,
                    elapsed_ns=exact(ms) if exact_time else None,
                    size=size if size is not None else madds.nominal(n),
                    own_ns=madds.program_ns(ms, madds.reported_ops(n)),
                )
            )
    return out


def by_key(cells):
    return {(c.build, c.program, c.n): c for c in cells}


class SummaryTest(unittest.TestCase):
    def test_median_interval_and_penalty_within_each_round(self):
        # N = 100: 10^8 multiply-adds, so ns = ms / 100
        cells = by_key(
            summarise(
                runs(BASE, 100, [100, 110, 105, 100, 120, 100])
                + runs(CHECKED, 100, [300, 330, 315, 300, 360, 300])
            )
        )
        base, checked = cells[("b", BASE, 100)], cells[("b", CHECKED, 100)]
        self.assertAlmostEqual(checked.ns.median, 3.075)
        self.assertEqual(checked.rounds, 6)
        self.assertAlmostEqual(checked.ns.lo, 3.0)
        self.assertAlmostEqual(checked.ns.hi, 3.6)
        self.assertAlmostEqual(checked.coverage, 1 - 2 / 64)
        # every round is exactly three times the baseline: no spread at all in the penalty
        for value in (checked.ratio.median, checked.ratio.lo, checked.ratio.hi):
            self.assertAlmostEqual(value, 3.0)
        for got, want in zip(checked.round_ns, [3.0, 3.3, 3.15, 3.0, 3.6, 3.0], strict=True):
            self.assertAlmostEqual(got, want)
        self.assertEqual((base.ratio.median, base.no_penalty), (1.0, False))
        self.assertFalse(checked.no_penalty)
        self.assertEqual(checked.own_ns, 3)

    def test_a_drift_in_half_the_rounds_does_not_move_the_penalty(self):
        # rounds 4-6 run 60% slower for everything: the figures move, the penalty does not
        slow = lambda ms: [ms] * 3 + [ms * 1.6] * 3
        cells = by_key(summarise(runs(BASE, 100, slow(100)) + runs(DOT, 100, slow(125))))
        dot = cells[("b", DOT, 100)]
        self.assertGreater(dot.ns.hi / dot.ns.lo, 1.5)
        self.assertAlmostEqual(dot.ratio.lo, 1.25)
        self.assertAlmostEqual(dot.ratio.hi, 1.25)

    def test_ratios_pair_figures_of_the_same_round(self):
        # the baseline lost round 2; round 2 of the program has no partner and is left out
        cells = by_key(
            summarise(
                runs(BASE, 100, [100, 999, 200], failed={(2, 1)}) + runs(DOT, 100, [150, 150, 300])
            )
        )
        dot = cells[("b", DOT, 100)]
        for value in (dot.ratio.median, dot.ratio.lo, dot.ratio.hi):
            self.assertAlmostEqual(value, 1.5)
        self.assertEqual(cells[("b", BASE, 100)].failures, 1)
        self.assertIn("1 failed", cells[("b", BASE, 100)].notes)

    def test_penalty_against_the_peer(self):
        cells = by_key(
            summarise(runs(PEER, 100, [200, 220, 210]) + runs(CHECKED, 100, [300, 330, 315]))
        )
        checked = cells[("b", CHECKED, 100)]
        self.assertEqual(checked.peer, PEER)
        self.assertAlmostEqual(checked.peer_ratio.median, 1.5)
        self.assertEqual(cells[("b", PEER, 100)].group, "peer")
        self.assertIsNone(cells[("b", PEER, 100)].peer_ratio)

    def test_a_clang_build_is_set_against_its_gcc_build_within_each_round(self):
        # the machine slows in rounds 4-6; clang's dot takes 0.8 of gcc's time in every round
        slow = lambda ms: [ms] * 3 + [ms * 1.6] * 3
        found = runs(BASE, 100, slow(100)) + runs(DOT, 100, slow(125))
        found += runs(BASE, 100, slow(90), build="b-clang") + runs(DOT, 100, slow(100), "b-clang")
        found += runs(DOT, 100, slow(100), build="c-clang")  # no gcc build of its flags
        cells = by_key(summarise(found))
        clang = cells[("b-clang", DOT, 100)]
        self.assertEqual(clang.gcc_twin, "b")
        for value in (clang.gcc_ratio.median, clang.gcc_ratio.lo, clang.gcc_ratio.hi):
            self.assertAlmostEqual(value, 0.8)
        self.assertFalse(clang.gcc_no_difference)
        self.assertAlmostEqual(cells[("b-clang", BASE, 100)].gcc_ratio.median, 0.9)
        for key in (("b", DOT, 100), ("c-clang", DOT, 100)):
            self.assertIsNone(cells[key].gcc_ratio)
        written = clang.to_dict()
        self.assertAlmostEqual(written["gcc_ratio_lo"], 0.8)

    def test_an_open_clang_gcc_ratio_leaves_the_cell_unsettled(self):
        # clang's penalty is exact in every round; only its ratio to gcc's dot moves
        steady, moving = [100] * 6, [100, 100, 130, 100, 70, 100]
        clang = runs(BASE, 100, steady, build="b-clang") + runs(DOT, 100, steady, build="b-clang")
        for gcc_dot, settled in ((steady, True), (moving, False)):
            found = runs(BASE, 100, steady) + runs(DOT, 100, gcc_dot) + clang
            cell = by_key(summarise(found))[("b-clang", DOT, 100)]
            with self.subTest(settled=settled):
                self.assertAlmostEqual(cell.ratio.half_width(), 0.0)
                self.assertEqual(cell.settled, settled)
                self.assertEqual(cell.width > summary.TARGET, not settled)

    def test_batches_give_one_figure_per_round_robust_to_a_stalled_run(self):
        # a batch of 8 runs per round; one run in each round stalls at 3x
        batch = [[10, 10, 11, 10, 30, 10, 11, 10]] * 6
        cell = summarise(runs(BASE, 100, batch, exact_time=False), {("b", BASE, 100)})[0]
        self.assertTrue(cell.batched)
        self.assertEqual((cell.runs, cell.total_ms, cell.rounds), (48, 6 * 102, 6))
        self.assertAlmostEqual(cell.ns.median, 72 / 7 / 100)  # every run but the stalled one
        # runs on two timer steps all count: none of them is far from the rest
        steps = summarise(runs(BASE, 100, [[7, 8, 7, 7, 8, 7, 7, 8]] * 6, exact_time=False))[0]
        self.assertAlmostEqual(steps.ns.median, 59 / 8 / 100)
        self.assertAlmostEqual(cell.resolution, 1 / 102)
        self.assertIn("48 short runs in 6 round(s)", cell.notes)

    def test_readings_on_a_coarse_clock_widen_the_interval_by_its_step(self):
        # Whole milliseconds of runs of 13 to 14 ms: most readings tie with the median, and the
        # true time of each lies within a step of its reading.
        a = [13, 13, 14, 13, 13, 13, 14, 13]
        b = [10, 10, 10, 11, 10, 10, 10, 10]
        cells = by_key(
            summarise(
                runs(CHECKED, 100, a, exact_time=False) + runs(PEER, 100, b, exact_time=False)
            )
        )
        checked = cells[("b", CHECKED, 100)]
        self.assertEqual(checked.clock, "ms")
        self.assertAlmostEqual(checked.resolution, 1 / 13)
        self.assertAlmostEqual(checked.ns.median, 0.13)
        self.assertAlmostEqual(checked.ns.lo, 0.13 * (1 - 1 / 13))  # no longer the median itself
        self.assertAlmostEqual(checked.ns.hi, 0.14 + 0.13 / 13)
        ratio = checked.peer_ratio
        self.assertAlmostEqual(ratio.median, 1.3)
        self.assertAlmostEqual(ratio.lo, 13 / 11 - 1.3 * (1 / 13 + 1 / 10))
        self.assertLess(ratio.lo, ratio.median)
        # the same runs with their exact time: no step to widen by
        exact = by_key(summarise(runs(CHECKED, 100, a) + runs(PEER, 100, b)))[("b", CHECKED, 100)]
        self.assertEqual(exact.clock, "ns")
        self.assertAlmostEqual(exact.ns.lo, 0.13)

    def test_few_rounds_are_said_to_cover_less(self):
        cell = summarise(runs(DOT, 100, [100, 110, 120]))[0]
        self.assertAlmostEqual(cell.coverage, 0.75)
        self.assertIn("3 round(s): intervals cover only 75%", cell.notes)

    def test_a_cell_without_a_good_run_has_no_figure_and_no_ratio(self):
        cells = by_key(
            summarise(runs(BASE, 100, [100]) + runs(DOT, 100, [100, 100], failed={(1, 1), (2, 1)}))
        )
        dot = cells[("b", DOT, 100)]
        self.assertIsNone(dot.ns)
        self.assertIsNone(dot.ratio)
        self.assertEqual(dot.notes[0], "FAILED")

    def test_wrapping_operation_count_is_flagged_and_the_figure_stays_exact(self):
        cell = summarise(runs(DOT, 2000, [80000]))[0]
        self.assertTrue(cell.ops_wrap)
        self.assertAlmostEqual(cell.ns.median, 80000e6 / 8e9)
        self.assertEqual(cell.own_ns, madds.program_ns(80000, 3705032704))
        self.assertTrue(any("wraps" in note for note in cell.notes))

    def test_size_against_nominal(self):
        cells = summarise(
            runs(CHECKED, 300, [500, 500], size=2000000) + runs(DOT, 300, [500, 500], size=0)
        )
        self.assertEqual(
            [(c.size, c.nominal, c.size_varies) for c in cells],
            [(2000000, 1080000, False), (0, 1080000, False)],
        )
        varied = runs(DOT_ALT, 300, [500, 500], size=10) + runs(DOT_ALT, 300, [500], size=20)
        varied[2].round = 3
        self.assertTrue(summarise(varied)[0].size_varies)

    def test_figures_as_multiples_of_the_limits(self):
        cells = summarise(
            runs(DOT, 100, [50]) + runs(DOT, 100, [50], build="c"),
            calibration={
                "b": {
                    "scalar_madds_per_ns": 2.0,
                    "vector_madds_per_ns": 16.0,
                    "vector_isa": "avx2",
                },
                "c": {"note": "none"},
            },
        )
        b, c = by_key(cells)[("b", DOT, 100)], by_key(cells)[("c", DOT, 100)]
        self.assertEqual((b.x_scalar, b.x_vector), (1.0, 8.0))
        self.assertIsNone(c.x_scalar)


class RecordTest(unittest.TestCase):
    def test_a_written_cell_reads_back_to_the_same_record(self):
        # every kind of cell: settled, two groups, batched, failed, a clang/gcc pair, A/A twins
        cells = summarise(
            runs(BASE, 100, [100, 102, 98, 101, 99, 100, 100, 101])
            + runs(CHECKED, 100, [300, 305, 295, 302, 298, 300, 301, 299])
            + runs(PEER, 100, [150, 150, 150, 150, 180, 181, 180, 182])
            + runs(DOT, 100, [100] * 8)
            + runs(DOT_ALT, 100, [101] * 8)
            + runs(BASE, 2, [[1, 1, 1]] * 6, failed={(2, 1)})
            + runs(CHECKED, 100, [240] * 6, build="b-clang", failed={(1, 1), (2, 1)})
            + runs(PEER, 2, [5] * 2, failed={(1, 1), (2, 1)})
            + runs(BASE, 100, [80] * 6, build="b-clang")
        )
        self.assertTrue(any(c.two_groups for c in cells))
        for c in cells:
            with self.subTest(cell=c.cell):
                written = c.to_dict()
                back = Cell.from_dict(written)
                self.assertEqual(back.to_dict(), written)
                self.assertEqual(
                    [x.kind for x in back.comparisons], [x.kind for x in c.comparisons]
                )

    def test_a_record_from_before_the_comparisons_reads_its_ratio_fields(self):
        (written,) = [
            c.to_dict()
            for c in summarise(runs(BASE, 100, [100] * 6) + runs(CHECKED, 100, [300] * 6))
            if c.program == CHECKED
        ]
        del written["comparisons"]
        back = Cell.from_dict(written)
        self.assertAlmostEqual(back.ratio.median, 3.0)
        self.assertEqual((back.ratio.lo, back.ratio.hi), (written["ratio_lo"], written["ratio_hi"]))
        self.assertIsNone(back.peer_ratio)


class NeighbourTest(unittest.TestCase):
    def block(self, r, level, program_ms, at):
        """One round's block of four runs of 0.1 s each: the baseline, two programs, the
        baseline again; the program in place `at` (1 or 2), a filler in the other. level:
        the machine's speed at each place."""
        run = lambda p, i, ms: Run(
            "b", p, 100, r, i, True, ms=ms, elapsed_ns=exact(ms), size=1, own_ns=1, wall_s=0.1
        )
        middle = [run(CHECKED, 1, program_ms), run(DOT, 1, 100)]
        if at == 2:
            middle.reverse()
        return [run(BASE, 1, 100 * level[0])] + middle + [run(BASE, 2, 100 * level[3])]

    def test_a_drift_within_a_block_cancels_against_the_baseline_at_the_programs_time(self):
        # The machine slows by 10% from one run to the next; the program takes twice the
        # baseline's time wherever it runs: 2.0 against the baseline's line at its time, where
        # the baseline's closer run would give 2.2 or 2.0 / 1.1 and their mean 1.93 or 2.07.
        level = [1.0, 1.1, 1.2, 1.3]
        group = []
        for r in range(1, 7):
            at = 1 + r % 2
            group += self.block(r, level, round(200 * level[at]), at)
        cells = by_key(summarise(group))
        checked = cells[("b", CHECKED, 100)]
        for value in (checked.ratio.lo, checked.ratio.median, checked.ratio.hi):
            self.assertAlmostEqual(value, 2.0)
        self.assertAlmostEqual(cells[("b", BASE, 100)].ns.median, 1.15)  # both runs

    def test_a_batched_comparator_counts_by_its_round_figure(self):
        group = []
        for r in range(1, 4):
            group += [
                Run(
                    "b",
                    BASE,
                    100,
                    r,
                    i,
                    True,
                    ms=ms,
                    elapsed_ns=exact(ms),
                    size=1,
                    own_ns=1,
                    batch=3,
                )
                for i, ms in enumerate((10, 14, 12), 1)
            ]
            group.append(
                Run("b", CHECKED, 100, r, 1, True, ms=24, elapsed_ns=exact(24), size=1, own_ns=1)
            )
        cell = by_key(summarise(group))[("b", CHECKED, 100)]
        self.assertAlmostEqual(cell.ratio.median, 2.0)
        self.assertTrue(by_key(summarise(group))[("b", BASE, 100)].batched)


class ShapeTest(unittest.TestCase):
    def test_outliers_and_two_groups(self):
        cases = [  # what, rounds, outliers, two groups (low, its rounds, high, its rounds)
            ("steady", [1.00, 1.01, 0.99, 1.00, 1.01, 1.00], 0, None),
            ("one spike", [1.00, 1.01, 0.99, 1.30, 1.00, 1.01, 1.00], 1, None),
            ("two spikes", [1.00, 1.01, 1.60, 0.99, 1.30, 1.00, 1.01, 1.00, 1.00], 2, None),
            ("on one timer step", [1.0] * 8 + [1.05], 1, None),
            ("spread evenly", [1.00, 1.04, 1.08, 1.12, 1.16, 1.20, 1.24], 0, None),
            (
                "two levels",
                [1.00, 1.31, 1.01, 1.30, 0.99, 1.32, 1.00, 1.29, 1.31],
                0,
                (1.00, 4, 1.31, 5),
            ),
            ("two levels too close", [1.00, 1.02, 1.00, 1.02, 1.00, 1.02, 1.01], 0, None),
            ("a group of two is no group", [1.0, 1.0, 1.0, 1.0, 1.3, 1.3, 1.0], 2, None),
            ("nor one of three", [1.0, 1.01, 1.0, 1.3, 1.31, 1.3, 1.0, 1.01], 3, None),
            ("a group of four is", [1.0, 1.3, 1.0, 1.31, 1.3, 1.0, 1.3, 1.01], 0, (1.0, 4, 1.3, 4)),
        ]
        for what, values, outliers, groups in cases:
            with self.subTest(what):
                self.assertEqual(shape.describe(values, 6)[0], outliers)
                got = shape.two_groups(values)
                if groups is None:
                    self.assertIsNone(got)
                else:
                    self.assertEqual((got.low, got.low_rounds, got.high, got.high_rounds), groups)

    def test_a_cell_in_two_groups_is_marked_settled_with_both_levels(self):
        # the program alternates between two speeds from one process to the next
        levels = [100, 140, 100, 140, 101, 139, 100, 141]
        cells = by_key(summarise(runs(BASE, 100, [100] * 8) + runs(DOT, 100, levels)))
        dot = cells[("b", DOT, 100)]
        self.assertEqual(dot.shape_of, "ratio")
        self.assertGreater(dot.width, summary.TARGET)
        self.assertTrue(dot.settled)
        self.assertEqual(
            dot.to_dict()["two_groups"],
            {"low": 1.0, "low_rounds": 4, "high": 1.4, "high_rounds": 4},
        )
        self.assertIn("two groups (penalty): 1 in 4 rounds, 1.4 in 4", dot.notes)
        base = cells[("b", BASE, 100)]
        self.assertEqual((base.shape_of, base.settled, base.two_groups), ("ns", None, None))


def pytest_approx(value):
    """Equal to any float within 1e-9 of value (for dicts compared whole)."""

    class Near(float):
        def __eq__(self, other):
            return abs(other - value) < 1e-9

        __hash__ = float.__hash__

    return Near(value)


class NoiseFloorTest(unittest.TestCase):
    def assess(self, dot, alt, base=None):
        group = runs(DOT, 100, dot) + runs(DOT_ALT, 100, alt)
        if base:
            group += runs(BASE, 100, base)
        result = summary.analyse(group, PLIST)
        return by_key(result.cells), result.noise

    def test_an_aa_gap_clear_of_one_makes_the_run_unreliable_and_no_gap_does_not(self):
        noisy = [100, 104, 97, 101, 99, 103, 98]
        cases = [  # what, A, A', verdict
            ("a real 20% gap", noisy, [round(t * 1.2) for t in noisy], "unreliable"),
            # no gap: a floor of +-7% tests the method less finely, and disowns no figure
            ("no gap, same noise", noisy, noisy[3:] + noisy[:3], "reliable"),
            ("no gap, quiet", [100] * 7, [100] * 7, "reliable"),
            ("no gap, within the target", [100] * 7, [100, 101, 99, 100, 101, 100, 99], "reliable"),
        ]
        for what, dot, alt, verdict in cases:
            with self.subTest(what):
                _, got = self.assess(dot, alt)
                self.assertEqual(got["verdict"], verdict)
                self.assertEqual(got["reliable"], verdict == "reliable")
                self.assertEqual(len(got["aa"]), 1)
                self.assertEqual(len(got["reasons"]), verdict != "reliable")
                if verdict == "unreliable":
                    self.assertRegex(
                        got["reasons"][0],
                        r"^dot_alt/dot b N=100: 1\.20\d \[1\.19\d-1\.20\d\] is clear of 1\.0",
                    )

    def test_too_few_rounds_or_no_pair_is_never_reliable(self):
        quiet = [100, 100]
        cases = [  # what, runs, verdict, the reason's start
            ("two rounds", runs(DOT, 100, quiet) + runs(DOT_ALT, 100, quiet), "coverage only"),
            ("no A/A pair", runs(DOT, 100, [100] * 6) + runs(BASE, 100, [50] * 6), "no A/A pair"),
            ("no rounds", [], "no A/A pair"),
        ]
        for what, group, reason in cases:
            with self.subTest(what):
                got = summary.analyse(group, PLIST).noise
                self.assertEqual(got["verdict"], "inconclusive")
                self.assertFalse(got["reliable"])
                self.assertIn(reason, got["reasons"][0])
        got = summary.analyse(runs(DOT, 100, quiet) + runs(DOT_ALT, 100, quiet), PLIST).noise
        self.assertEqual(got["coverage"], 0.5)
        self.assertIn("50% coverage only: 6 or more rounds give 95%", got["reasons"][0])

    def test_aa_pairs_are_judged_as_a_family(self):
        # Twelve A/A pairs of 9 rounds: one lies clear of 1.0 on its own (8 of 9 rounds a
        # little above), as one in twenty does by chance; corrected for the twelve, it is not
        # held against the run. Twelve of twelve rounds far above is evidence even among 13.
        level = [100] * 9
        slight = [103, 102, 103, 104, 102, 103, 99, 102, 103]
        group = []
        for n in range(1, 13):
            group += runs(DOT, n, level) + runs(DOT_ALT, n, slight if n == 1 else level)
        got = summary.analyse(group, PLIST).noise
        self.assertEqual(sum(p["clear"] for p in got["aa"]), 1)
        self.assertFalse(any(p["off"] for p in got["aa"]))
        self.assertNotEqual(got["verdict"], "unreliable")
        self.assertEqual(got["chance"], {"pairs": 12, "clear": 1, "expected": pytest_approx(0.6)})
        self.assertIn("chance alone puts 0.6 there", got["notes"][0])
        group += runs(DOT, 13, [100] * 12) + runs(DOT_ALT, 13, [120] * 12)
        got = summary.analyse(group, PLIST).noise
        self.assertEqual(got["verdict"], "unreliable")
        self.assertEqual([p["n"] for p in got["aa"] if p["off"]], [13])

    def test_a_wide_floor_disowns_no_tight_cell_and_a_wide_cell_is_named(self):
        # the busy machine of N = 100: A/A 0.83 .. 1.00 reaches 1.00; the checked program's
        # own penalty there is exact, so it stands; N = 200's checked program spreads +-10%
        wide = runs(DOT, 100, [100] * 6) + runs(DOT_ALT, 100, [83, 100, 95, 99, 90, 100])
        quiet = runs(DOT, 200, [100] * 6) + runs(DOT_ALT, 200, [100] * 6)
        base = runs(BASE, 100, [100] * 6) + runs(BASE, 200, [100] * 6)
        checked = runs(CHECKED, 100, [110] * 6) + runs(CHECKED, 200, [99, 110, 121, 110, 105, 115])
        result = summary.analyse(wide + quiet + base + checked, PLIST)
        cells = by_key(result.cells)
        tight, spread = cells[("b", CHECKED, 100)], cells[("b", CHECKED, 200)]
        self.assertEqual((tight.status, tight.vouched), ("target", True))
        self.assertEqual((spread.status, spread.vouched), ("wider", False))
        self.assertIsNone(cells[("b", DOT_ALT, 100)].status)  # a twin tests the method
        self.assertEqual(result.noise["verdict"], "partly reliable")
        self.assertEqual(result.noise["unvouched"], [f"{CHECKED} b N=200"])
        self.assertIn(
            f"1 of 4 cells have a penalty wider than +-5%: {CHECKED} b N=200",
            result.noise["reasons"],
        )
        self.assertEqual(result.noise["widest_floor"]["cell"], "dot_alt/dot b N=100")

    def test_unvouched_builds_and_n_read_in_order(self):
        pairs = [{"build": b, "n": n} for b, n in (("p", 200), ("x", 100), ("p", 100))]
        key = noise.block_key(pairs)
        blocks = sorted([("x", 100), ("p", 200), ("p", 100), ("q", 50)], key=key)
        self.assertEqual(
            noise.blocks_text([{"build": b, "n": n} for b, n in blocks]),
            "p N=100 200, x N=100, q N=50",  # builds as the pairs name them, one without last
        )

    def test_a_penalty_is_judged_by_its_own_interval_not_the_floor(self):
        # A/A per round 0.96 .. 1.04: a floor of 4%. A penalty of 1.02 .. 1.04 lies clear of
        # 1.00 in its own rounds: measurable, with the floor or without it.
        base, aa = runs(BASE, 100, [100] * 6), runs(DOT, 100, [100] * 6) + runs(
            DOT_ALT, 100, [96, 104, 100, 101, 99, 100]
        )
        checked = runs(CHECKED, 100, [103, 102, 104, 103, 103, 102])
        with_floor = by_key(summarise(base + aa + checked))
        without = by_key(summarise(base + checked))
        pairs = noise.aa_pairs(list(with_floor.values()))
        self.assertAlmostEqual(noise.floor_for(noise.floors(pairs), "b", 100), 0.04)
        for cells in (with_floor, without):
            self.assertFalse(cells[("b", CHECKED, 100)].no_penalty)
            self.assertAlmostEqual(cells[("b", CHECKED, 100)].ratio.median, 1.03)
        twin = with_floor[("b", DOT_ALT, 100)].compared("twin")
        self.assertEqual((twin.against, twin.other), (DOT, ("b", DOT, 100)))
        self.assertAlmostEqual(twin.interval.median, pairs[0]["ratio"])


if __name__ == "__main__":
    unittest.main()
