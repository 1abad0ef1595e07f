"""The scale study: its grid, the cache boundaries from a fake sysfs tree, the slope fit on
figures of known slopes, the plan of rounds and counts, and suite.py scale end to end against
fake programs of known duration and a fake valgrind, with its report.html against scale.md and
summary.json (and in headless Chromium where there is one: CHROMIUM or 'chromium' on PATH)."""

import base64
import collections
import csv
import json
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock
from types import SimpleNamespace

HERE = os.path.dirname(os.path.abspath(__file__))
MATGEN = os.environ["MATGEN"]
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import browser  # noqa: E402
import fakelist  # noqa: E402
import inprocess  # noqa: E402
import toolpath  # noqa: E402
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER  # noqa: E402
from fakeprog import make_program  # noqa: E402
from fakesysfs import write_sysfs  # noqa: E402
from fakevalgrind import make_valgrind  # noqa: E402
from suitelib.analysis import scaling  # noqa: E402
from suitelib.core import stats  # noqa: E402
from suitelib.core.runs import Run  # noqa: E402
from suitelib.modes import resume, scale  # noqa: E402
from suitelib.output import scaletables, verdict  # noqa: E402
from suitelib.running import cachemodel, counting, pin, scaleplan, scalerun  # noqa: E402
from suitelib.running.launch import Host  # noqa: E402

C = cachemodel.Cache
ZEN3 = {"D1": C(32 << 10, 8, 64), "L2": C(512 << 10, 8, 64), "LL": C(32 << 20, 16, 64)}


class GridTest(unittest.TestCase):
    def test_geometric_grids(self):
        cases = [  # from, to, points, grid
            (
                16,
                2048,
                15,
                [16, 23, 32, 45, 64, 91, 128, 181, 256, 362, 512, 724, 1024, 1448, 2048],
            ),
            (1, 8, 4, [1, 2, 4, 8]),
            (100, 1000, 3, [100, 316, 1000]),
            (16, 20, 15, [16, 17, 18, 19, 20]),  # values that round alike count once
            (50, 50, 5, [50]),
            (10, 90, 1, [10, 90]),  # both ends, whatever the count
        ]
        for lo, hi, k, want in cases:
            with self.subTest(lo=lo, hi=hi, k=k):
                self.assertEqual(scaleplan.grid(lo, hi, k), want)

    def test_a_grid_from_the_caches_reaches_past_the_last_level_around_every_boundary(self):
        zen5 = {"D1": C(48 << 10, 12, 64), "L2": C(1 << 20, 16, 64), "LL": C(32 << 20, 16, 64)}
        for name, caches in (("zen3", ZEN3), ("zen5", zen5)):
            with self.subTest(name):
                bounds = scaling.boundaries(caches)
                ranks = scaleplan.machine_grid(bounds, 16)
                grid = sorted(ranks)
                last = scaling.matrices_n(caches["LL"].size)
                self.assertEqual(grid[0], 16)
                self.assertEqual(grid[-1], math.ceil(last * scaleplan.TOP_MARGIN))
                self.assertEqual((ranks[16], ranks[grid[-1]]), (0, 0))
                self.assertGreaterEqual(len(grid), 12)
                for b in scaling.within(bounds, 16, grid[-1]):
                    below = [n for n in grid if n < b.n]
                    above = [n for n in grid if n >= b.n]
                    self.assertTrue(below and above, b.label())
                    self.assertLess(b.n / below[-1], 1.12, b.label())  # 10% each side, in whole N
                    self.assertLess(above[0] / b.n, 1.12, b.label())
                l2 = scaling.matrices_n(caches["L2"].size)
                near = [n for n in grid if l2 / 1.6 < n < l2 * 1.6]
                self.assertGreaterEqual(sum(n < l2 for n in near), 3)
                self.assertGreaterEqual(sum(n > l2 for n in near), 3)
                self.assertTrue(all(ranks[n] == 0 for n in near))  # a short budget keeps them
                # No more than a doubling between neighbours, and no two within 6% that a
                # boundary does not part.
                for a, b in zip(grid, grid[1:]):
                    self.assertLessEqual(b / a, scaleplan.STEP + 0.01)
                    if b / a < scaleplan.MERGE:
                        self.assertTrue(scaling.within(bounds, a, b), (a, b))
        self.assertEqual(scaleplan.machine_grid([], 16), {})
        # A resumed study ranks its grid again where it is the caches' grid or a --to cut of
        # it, and leaves every other grid whole.
        cut = {n: r for n, r in ranks.items() if n < 500} | {500: 0}
        gap = [n for n in grid if n != 128]  # a grid of --dims
        cases = [(grid, ranks), (sorted(cut), cut), (gap, {}), ([16, 64, 1024], {})]
        for dims, want in cases:
            with self.subTest(dims=dims):
                self.assertEqual(scaleplan.resumed_ranks(ranks, dims), want)
        self.assertEqual(scaleplan.resumed_ranks({}, grid), {})


class BoundaryTest(unittest.TestCase):
    def sysfs(self, entries):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return write_sysfs(os.path.join(tmp.name, "cache"), entries)

    def test_boundaries_from_a_fake_sysfs_tree(self):
        root = self.sysfs(
            [
                (1, "Data", "32K", 8, 64),
                (1, "Instruction", "32K", 8, 64),
                (2, "Unified", "1024K", 16, 128),  # 128-byte lines: the walk takes twice the room
                (3, "Unified", "16384K", 16, 64),
            ]
        )
        found = {
            (b.footprint, b.name): b.n for b in scaling.boundaries(cachemodel.from_sysfs(root))
        }
        want = {
            ("matrices", "L1d"): math.sqrt(32768 / 12),  # 52.3
            ("matrices", "L2"): math.sqrt((1 << 20) / 12),  # 295.6
            ("matrices", "L3"): math.sqrt((16 << 20) / 12),  # 1182.4
            ("column", "L1d"): 512,
            ("column", "L2"): 8192,  # 1 MiB / 128 bytes
            ("column", "L3"): 262144,
        }
        self.assertEqual(found.keys(), want.keys())
        for key, n in want.items():
            with self.subTest(key):
                self.assertAlmostEqual(found[key], n)

    def test_a_last_level_that_is_the_l2_is_not_marked_twice(self):
        root = self.sysfs([(1, "Data", "48K", 12, 64), (2, "Unified", "2048K", 16, 64)])
        bounds = scaling.boundaries(cachemodel.from_sysfs(root))
        self.assertEqual(
            [(b.footprint, b.name, b.first) for b in bounds],
            [
                ("matrices", "L1d", 64),
                ("matrices", "L2", 419),
                ("column", "L1d", 768),
                ("column", "L2", 32768),
            ],
        )

    def test_regimes_say_where_the_data_fits_and_a_boundary_starts_the_next(self):
        regs = scaling.regimes(ZEN3, 16, 2048)
        self.assertEqual(
            [(r.span(), r.label) for r in regs],
            [
                ("N < 52", "3 matrices in L1d, column walk in L1d"),
                ("52 <= N < 209", "3 matrices in L2, column walk in L1d"),
                ("209 <= N < 512", "3 matrices in L3, column walk in L1d"),
                ("512 <= N < 1672", "3 matrices in L3, column walk in L2"),
                ("1672 <= N", "3 matrices in memory, column walk in L2"),
            ],
        )
        # N = 512: its column walk fills the L1d exactly, so it lies past that boundary.
        where = {
            n: scaling.regime_of(regs, n).index for n in (16, 52, 53, 208, 209, 511, 512, 2048)
        }
        self.assertEqual(where, {16: 1, 52: 1, 53: 2, 208: 2, 209: 2, 511: 3, 512: 4, 2048: 5})


def cell(program, build, n, ns):
    return SimpleNamespace(program=program, build=build, n=n, ns=stats.interval([ns]))


class SlopeTest(unittest.TestCase):
    def test_known_slopes_are_found_exactly(self):
        for slope in (0.0, 0.5, 1.0, -0.25, 2.0):
            with self.subTest(slope=slope):
                fit = scaling.fit_slope([(n, 3.0 * n**slope) for n in (16, 32, 64, 128)])
                self.assertAlmostEqual(fit.slope, slope)
                self.assertAlmostEqual(fit.stderr, 0.0)
                self.assertEqual((fit.points, fit.n_lo, fit.n_hi), (4, 16, 128))

    def test_noise_leaves_the_slope_near_and_gives_it_an_error(self):
        rng = random.Random(7)
        points = [
            (n, 2.0 * n**0.5 * (1 + rng.uniform(-0.03, 0.03))) for n in range(100, 2000, 50)
        ]
        fit = scaling.fit_slope(points)
        self.assertAlmostEqual(fit.slope, 0.5, delta=0.03)
        self.assertGreater(fit.stderr, 0)
        self.assertLess(fit.stderr, 0.03)

    def test_too_few_points(self):
        self.assertEqual(scaling.fit_slope([]).points, 0)
        one = scaling.fit_slope([(64, 1.0)])
        self.assertEqual((one.slope, one.points), (None, 1))
        two = scaling.fit_slope([(64, 1.0), (128, 2.0)])
        self.assertAlmostEqual(two.slope, 1.0)
        self.assertIsNone(two.stderr)

    def test_each_regime_is_fitted_on_its_own_points(self):
        # Flat inside L1d, then rising as N^1 past the L2, then as N^0.5: the cliff between
        # the regimes does not leak into the slopes.
        regs = scaling.regimes(ZEN3, 16, 2048)
        law = {1: (1.0, 0.0), 2: (5.0, 1.0), 3: (0.1, 0.5), 4: (0.1, 0.5), 5: (9.0, 0.0)}
        cells = []
        for n in scaleplan.grid(16, 2048, 15):
            c, s = law[scaling.regime_of(regs, n).index]
            cells.append(cell("p", "b", n, c * n**s))
        cells.append(cell("q", "b", 64, 2.0))
        got = {(s.program, s.regime): s.fit for s in scaling.slopes(cells, regs)}
        for regime, (_, slope) in law.items():
            with self.subTest(regime=regime):
                fit = got[("p", regime)]
                if fit.points >= 2:
                    self.assertAlmostEqual(fit.slope, slope)
        self.assertEqual([got[("p", r)].points for r in range(1, 6)], [4, 4, 2, 4, 1])
        self.assertEqual((got[("q", 2)].points, got[("q", 2)].slope), (1, None))


class PlanTest(unittest.TestCase):
    def test_rounds_go_to_the_fewest_first_and_stop_where_they_no_longer_fit(self):
        small, large = ("b", 16), ("b", 2048)
        cases = [  # costs, rounds so far, seconds available, closed, further rounds
            ({small: 1, large: 50}, {small: 1, large: 1}, 20, (), {small: 20, large: 0}),
            ({small: 1, large: 50}, {small: 1, large: 1}, 60, (), {small: 10, large: 1}),
            ({small: 1, large: 50}, {small: 1, large: 1}, 0.5, (), {small: 0, large: 0}),
            ({small: 1, large: 50}, {small: 30, large: 1}, 100, (), {small: 0, large: 2}),
            ({small: 1, large: 5}, {small: 1, large: 1}, 100, {small}, {small: 0, large: 20}),
            # Short of the floor of 3 rounds, the small N's third round comes before the large
            # N's second.
            ({small: 1, large: 50}, {small: 1, large: 1}, 51, (), {small: 29, large: 0}),
            ({small: 1, large: 50}, {small: 1, large: 1}, 52, (), {small: 2, large: 1}),
        ]
        for costs, done, available, closed, want in cases:
            with self.subTest(available=available, done=done, closed=closed):
                self.assertEqual(scaleplan.allocate(costs, done, available, 30, closed), want)
        # A large N past the last level wants 3 rounds and has them: the small N's six come
        # first, though it has fewer rounds.
        costs, done = {small: 1, large: 50}, {small: 3, large: 3}
        want = {small: 6, large: 3}
        self.assertEqual(scaleplan.allocate(costs, done, 52, 30), {small: 2, large: 1})
        got = scaleplan.allocate(costs, done, 52, 30, wanted=want)
        self.assertEqual(got, {small: 27, large: 0})

    def test_a_plan_never_spends_more_than_it_has(self):
        rng = random.Random(3)
        for _ in range(200):
            costs = {("b", i): rng.uniform(0.01, 40) for i in range(rng.randrange(1, 8))}
            done = {b: rng.randrange(1, 4) for b in costs}
            available = rng.uniform(0, 100)
            extra = scaleplan.allocate(costs, done, available, 12)
            self.assertLessEqual(sum(extra[b] * costs[b] for b in costs), available + 1e-9)
            self.assertTrue(all(done[b] + extra[b] <= max(12, done[b]) for b in costs))
            # Whatever is left could not pay for one more round of any block under the cap.
            left = available - sum(extra[b] * costs[b] for b in costs)
            self.assertFalse(any(costs[b] <= left and done[b] + extra[b] < 12 for b in costs))

    def test_a_sweep_brings_the_short_n_to_the_floor_first(self):
        small, mid, large = ("b", 16), ("b", 512), ("b", 2048)
        cases = [  # rounds so far, the plan's further rounds, the blocks of the next sweep
            ({small: 1, mid: 2, large: 1}, {small: 5, mid: 1, large: 1}, {small, mid}),
            ({small: 3, mid: 3, large: 1}, {small: 3, mid: 0, large: 1}, {large}),
            ({small: 3, mid: 3, large: 3}, {small: 3, mid: 1, large: 0}, {small, mid}),
            ({small: 3, mid: 3, large: 3}, {small: 0, mid: 0, large: 0}, set()),
        ]
        for done, extra, want in cases:
            with self.subTest(done=done, extra=extra):
                self.assertEqual(set(scaleplan.sweep_blocks(extra, done)), want)

    def test_first_round_estimates(self):
        ops = lambda n: n**3 * max(1, 100_000_000 // n**3)
        firsts = {("p", 512): 4.0, ("p", 1024): 20.0, ("q", 1024): 30.0}
        cases = [  # block, expected seconds
            (("p", 16), None),  # nothing smaller ran
            (("p", 2048), 20.0 * ops(2048) / ops(1024) * 4),  # growth (2048/1024)^2 = 4, the cap
            (("p", 1448), 20.0 * ops(1448) / ops(1024) * (1448 / 1024) ** 2),
            (("q", 1448), 30.0 * ops(1448) / ops(1024) * (1448 / 1024) ** 2),
            (("r", 1448), 30.0 * ops(1448) / ops(1024) * (1448 / 1024) ** 2),  # dearest at 1024
            (("q", 512), 4.0),  # another build's block at the same N, and nothing smaller
            (("q", 724), 4.0 * ops(724) / ops(512) * (724 / 512) ** 2),
        ]
        for (build, n), want in cases:
            with self.subTest(build=build, n=n):
                got = scaleplan.first_estimate(n, build, firsts)
                if want is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, want)
        self.assertEqual(scaleplan.first_estimate(1024, "q", {("p", 1024): 9.0}), 9.0)

    def test_a_short_budget_leaves_out_the_dearest_n_by_rank_and_keeps_the_rest_whole(self):
        host = Host()
        now = host.now()
        # One build; N = 100's one round took 1 s, its program's run 1/1.1 s (10^8
        # multiply-adds), so a round is expected to take 1.25 s at N = 500, 10 s at 1000 and
        # 80 s at 2000. The baseline stops at N = 100: it weighs on no larger N.
        ranks = {100: 0, 500: scaleplan.FILL, 1000: scaleplan.MATRICES, 2000: 0}
        cells = [("b", "p", n) for n in ranks] + [("b", "base", 100)]
        run = lambda p, wall: Run("b", p, 100, 1, 1, True, wall_s=wall)
        opts = SimpleNamespace(builds=["b"])
        cases = [  # seconds left, whether 500 and 1000 stay
            (1000, True, True),
            # 5 s owed to N = 100, and six rounds of 1000 and 2000: 540 s, with the margin of
            # a quarter on these estimates 675 s; 500's: 7.5 s more, 9.4 with the margin.
            (690, True, True),
            # 1000's 60 s weigh more than 500's 7.5 s as a doubling (times 4): it goes first.
            (620, True, False),
            (600, False, False),
        ]
        for left, keeps_500, keeps_1000 in cases:
            with self.subTest(left=left):
                clock = scalerun.Clock(now, now + left, host.now)
                st = scalerun.Study(cells, {}, opts, None, None, None, None, clock, host)
                st.ranks = ranks
                st.costs = {("b", 100): [1.0]}
                st.runs = [run("p", 1 / scaleplan.AROUND), run("base", 5.0)]
                self.assertEqual(st.keeps(500), keeps_500)
                self.assertEqual(st.keeps(1000), keeps_1000)
                self.assertTrue(st.keeps(2000))  # rank 0: kept, with fewer rounds
        st.past = frozenset({2000})  # past the last level, three rounds: 240 s, not 480
        self.assertEqual((st.wanted(1000), st.wanted(2000)), (6, scaleplan.FLOOR_ROUNDS))
        self.assertTrue(st.keeps(1000))
        # The top N's first round comes right after the smallest's: the N kept are planned
        # from what it took. A grid the plan does not thin runs in order of N.
        order = [n for _, n in st.first_order()]
        self.assertEqual(order, [100, 2000, 500, 1000])
        st.ranks = {}
        self.assertEqual([n for _, n in st.first_order()], [100, 500, 1000, 2000])

    def test_a_round_is_charged_to_its_blocks_by_their_runs(self):
        charged = scaleplan.charge({("a", 1): 1.0, ("b", 1): 3.0}, 8.0)
        self.assertEqual(charged, {("a", 1): 2.0, ("b", 1): 6.0})
        self.assertEqual(scaleplan.charge({("a", 1): 0.0, ("b", 1): 0.0}, 1.0)[("a", 1)], 0.5)

    def test_counted_cells_are_the_largest_short_enough_in_each_regime(self):
        regs = scaling.regimes(ZEN3, 16, 2048)
        walls = {
            ("b", p, n): w
            for p, n, w in [
                ("fast", 16, 0.01),
                ("fast", 45, 0.01),
                ("fast", 64, 0.02),
                ("fast", 181, 0.03),
                ("fast", 362, 0.1),
                ("fast", 512, 0.2),
                ("fast", 1024, 3.0),
                ("slow", 45, 0.2),
                ("slow", 181, 0.25),
                ("slow", 362, 0.28),
                ("slow", 512, 0.4),
            ]
        }
        chosen = scaleplan.choose_counts(walls, regs, limit=60, slowdown=200)
        self.assertEqual(
            chosen,
            [
                ("b", "fast", 45),
                ("b", "slow", 45),
                ("b", "fast", 181),
                ("b", "slow", 181),
                ("b", "fast", 362),
                ("b", "slow", 362),
                ("b", "fast", 512),
            ],
        )
        # 0.4 s at N = 512 would take 81 s counted: over the limit, so regime 4 has no "slow".
        # With the boundaries, the three N nearest the L2's (N = 209) on each side of it too.
        sides = scaleplan.choose_counts(walls, regs, 60, 200, scaling.boundaries(ZEN3))
        self.assertEqual(sorted(set(sides) - set(chosen)), [("b", "fast", 64)])
        self.assertEqual(sorted(n for _, p, n in sides if p == "fast"), [45, 64, 181, 362, 512])

    def test_the_counts_beside_the_l2_come_first_and_the_longest_are_left_out(self):
        estimate = {
            ("b", "fast", 45): 1.0,
            ("b", "fast", 181): 2.0,
            ("b", "slow", 45): 3.0,
            ("b", "slow", 181): 4.0,
            ("b", "fast", 512): 8.0,
        }
        chosen = sorted(estimate)
        cases = [  # seconds available, jobs, cells counted
            (100, 1, 5),
            (10, 1, 4),  # 1 + 2 + 3 + 4 s: the 8 s cell is the one left out
            (9, 1, 3),
            (6, 2, 4),  # 1 + 3 and 2 + 4 on two CPUs
            (0.5, 1, 0),
        ]
        for available, jobs, count in cases:
            with self.subTest(available=available, jobs=jobs):
                kept, dropped = scaleplan.fit(chosen, estimate, 1, jobs, available)
                self.assertEqual(sorted(kept), sorted(sorted(chosen, key=estimate.get)[:count]))
                self.assertEqual(sorted(kept + dropped), chosen)
        self.assertEqual(scaleplan.makespan([10, 9, 8, 2, 2, 2], 2), 17)
        self.assertEqual(scaleplan.makespan([2, 2, 2, 10, 9, 8], 2), 20)  # in the order given
        order = scaleplan.count_order(chosen, estimate)
        self.assertEqual(order, sorted(chosen, key=estimate.get))  # the shortest first
        # The cells beside the L2 boundary come first: of 10 s, the 8 s cell before the rest,
        # then the 1 s one that still fits.
        first = {("b", "fast", 512)}
        self.assertEqual(scaleplan.count_order(chosen, estimate, first)[0], ("b", "fast", 512))
        kept, _ = scaleplan.fit(chosen, estimate, 1, 1, 10, first)
        self.assertEqual(sorted(kept), [("b", "fast", 45), ("b", "fast", 512)])


class CountStartTest(unittest.TestCase):
    def test_the_counts_start_once_no_larger_n_can_be_counted(self):
        # At half of --slowdown 100, a run of 1.0 s counts in 51 s (under the 60 s limit),
        # one of 1.3 s in 66 s: from N = 300 on nothing is counted. The baseline's and a
        # twin's runs, never counted, do not hold the counts back.
        a = SimpleNamespace(slowdown=100, count_limit=60)
        plist = SimpleNamespace(twin={"twin": "p"}, baseline="base")
        walls = {("p", 100): 0.2, ("p", 200): 1.0, ("p", 300): 1.3, ("q", 300): 1.4}
        walls.update({("base", 300): 0.01, ("twin", 300): 0.01})
        runs = [Run("b", p, n, 1, 1, True, wall_s=w) for (p, n), w in walls.items()]
        st = SimpleNamespace(runs=runs)
        cases = [(100, False), (200, False), (300, False), (301, True), (5000, True)]
        for n, want in cases:
            with self.subTest(n=n):
                self.assertEqual(scale.none_countable(a, st, plist, n, set()), want)
        # A build valgrind cannot run has no say.
        self.assertFalse(scale.none_countable(a, st, plist, 301, {"b"}))

    def test_the_counts_start_once_the_first_rounds_are_past_the_l2_sides(self):
        zen5 = {"D1": C(48 << 10, 12, 64), "L2": C(1 << 20, 16, 64), "LL": C(32 << 20, 16, 64)}
        bounds = scaling.boundaries(zen5)  # the L2 boundary at N = 295.6
        grid = sorted(scaleplan.machine_grid(bounds, 16))
        cases = [(grid, 444), ([16, 100, 300, 400, 500, 2000], 500), ([16, 300, 400], 400)]
        cases.append(([16, 64], 64))  # nothing above it: the counts wait for the first rounds
        for dims, top in cases:
            with self.subTest(dims=dims):
                self.assertEqual(scale.l2_sides_top(bounds, dims), top)

    def test_the_rounds_go_on_beside_the_counts_of_a_resumed_study_too(self):
        # Counts an interrupted study had begun go on where they stopped: the further rounds
        # are told their plan before they count, as in a study not resumed, and do not wait
        # for their end.
        seen = []

        class Probe(scale.Counts):
            def cells(self, *args, **kwargs):
                seen.append(self.planned.is_set())
                return counting.Counting()

        host = Host()
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        a = SimpleNamespace(no_counts=False, valgrind=sys.executable, builds=["b"], jobs=1)
        a.__dict__.update(build_root=tmp.name, count_limit=999, slowdown=1)
        runs = [Run("b", p, 100, 1, 1, True, wall_s=0.5) for p in ("p", "base")]
        plist = SimpleNamespace(twin={}, baseline="base")
        clock = scalerun.Clock(host.now(), host.now() + 100, host.now)
        st = SimpleNamespace(runs=runs, clock=clock, plist=plist, host=host)
        was = {"left_out_for_budget": [], "available": 50.0, "ended": False, "runs": 1}
        taken = resume.Taken(phase="further rounds", count_record=was)
        regs = scaling.regimes(ZEN3, 16, 2048)
        merged, record = Probe(a, st, ZEN3, regs, taken, (None, None)).finish()
        self.assertEqual(seen, [True])
        self.assertEqual((record["left_out_for_budget"], record["ended"]), ([], True))


class PinTest(unittest.TestCase):
    def test_the_default_cpu_and_the_jobs_come_from_the_allowed_cpus(self):
        cases = [  # allowed, default CPU, jobs beside it
            ({0, 1, 2, 3}, 1, 2),
            ({4, 5, 6}, 4, 2),  # under taskset -c 4,5,6: never CPU 1, at most 2 beside 4
            ({0, 7}, 7, 1),
            ({0}, 0, 1),
            (set(range(15)), 1, 8),
        ]
        for cpus, cpu, jobs in cases:
            with self.subTest(cpus=cpus):
                self.assertEqual(pin.default(cpus), cpu)
                self.assertEqual(pin.jobs(cpus, cpu), jobs)
        self.assertEqual(pin.jobs({4, 5, 6}, None, 4), 2)  # unpinned: half, rounded up

    @unittest.skipUnless(len(pin.allowed() or ()) >= 2, "needs two CPUs")
    def test_work_elsewhere_keeps_off_the_timing_cpu_and_pins_back(self):
        before = pin.allowed()
        cpu = min(before)
        try:
            os.sched_setaffinity(0, {cpu})
            with pin.elsewhere(before, cpu):
                self.assertEqual(pin.allowed(), before - {cpu})
            self.assertEqual(pin.allowed(), {cpu})
        finally:
            os.sched_setaffinity(0, before)


class OpsTableTest(unittest.TestCase):
    def test_the_exact_count_is_given_where_the_printed_one_wraps(self):
        view = SimpleNamespace(cells=[cell("p", "b", n, 1.0) for n in (1625, 1626, 2048)])
        lines = scaletables.ops_table(view).text().splitlines()[2:]
        cols = [[x.strip() for x in line.strip("|").split("|")] for line in lines]
        self.assertEqual(
            [c[:4] for c in cols],
            [
                ["1625", "1", str(1625**3), str(1625**3)],
                ["1626", "1", str(1626**3), str(1626**3 - 2**32)],
                ["2048", "1", str(2**33), "0"],
            ],
        )
        self.assertEqual([bool(c[4]) for c in cols], [False, True, True])


def md_tables(text):
    """Every table of a Markdown text: (headings, rows, whether each column aligns right)."""
    out, block = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("|"):
            block.append([c.strip() for c in line.strip()[1:-1].split("|")])
        elif block:
            out.append((block[0], block[2:], [c.endswith(":") for c in block[1]]))
            block = []
    return out


def section_of(node):
    while node is not None and node.tag != "section":
        node = node.parent
    return node.attrs.get("id") if node is not None else None


def html_tables(tree):
    """Every table of a page but its setup's, in md_tables' form; a column aligns right where
    its heading does, and None where its cells do not all align as its heading."""
    out = []
    for t in tree.find_all("table"):
        if section_of(t) == "setup":
            continue
        heads = list(t.find("thead").find_all("th"))
        rows = [list(tr.find_all("td")) for tr in t.find("tbody").find_all("tr")]
        right = []
        for i, th in enumerate(heads):
            num = "num" in th.classes()
            right.append(num if all(("num" in r[i].classes()) == num for r in rows) else None)
        out.append(([h.text() for h in heads], [[td.text() for td in r] for r in rows], right))
    return out


def first_table(tree, section):
    """(headings, rows) of the first table in a section of the page."""
    t = tree.find("section", id=section).find("table")
    heads = [th.text() for th in t.find("thead").find_all("th")]
    return heads, [[td.text() for td in tr.find_all("td")] for tr in t.find("tbody").find_all("tr")]


# Fake caches so small that the boundaries fall among tiny N: the three matrices reach the
# "L1d" at N = 4 and the "L2" at N = 8, a column walk (16-byte lines) the "L1d" at N = 12.
FAKE_CACHES = [
    (1, "Data", "192", 3, 16),
    (1, "Instruction", "192", 3, 16),
    (2, "Unified", "768", 3, 16),
    (3, "Unified", "3K", 3, 16),
]


class ScaleMode(unittest.TestCase):
    """suite.py scale against fake programs; --cpu none: nothing is pinned."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.name, "build")
        self.out = os.path.join(self.tmp.name, "out")
        self.list = fakelist.write(os.path.join(self.tmp.name, "programs.json"))
        self.sysfs = write_sysfs(os.path.join(self.tmp.name, "cache"), FAKE_CACHES)
        self.valgrind = os.path.join(self.tmp.name, "valgrind")

    def build(self, name, programs):
        bin_dir = os.path.join(self.root, name, "bin")
        os.makedirs(bin_dir)
        for program, config in programs.items():
            make_program(os.path.join(bin_dir, program), config)

    def scale(self, *options):
        """The study in this process (inprocess.py: fake programs take no real time)."""
        return inprocess.suite(inprocess.script_args(self.command(*options)))

    def command(self, *options):
        return toolpath.command(
            "suite.py",
            "scale",
            *toolpath.runner_options(self.root, MATGEN, self.out, self.list),
            "--builds",
            "b1",
            "--cpu",
            "none",
            "--sysfs",
            self.sysfs,
            "--valgrind",
            self.valgrind,
            *options,
        )

    def test_a_signal_keeps_the_rounds_that_ended(self):
        # N = 5's runs sleep far past the signal: its round is cut short and left out.
        config = {"times": [100], "sleep": {"N=5": 60}}
        self.build("b1", {p: config for p in (BASE, CHECKED, PEER)})
        os.makedirs(self.out)
        with open(os.path.join(self.out, "scale-counts.svg"), "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg"/>')  # an earlier study's plot
        cmd = self.command("--dims", "2", "5", "--budget", "300", "--no-counts")
        bin_dir = os.path.join(self.root, "b1", "bin")
        at_5 = lambda: any(f.endswith(".count.5") for f in os.listdir(bin_dir))
        data, out = self.stopped(cmd, at_5)
        self.assertEqual(data["meta"]["interrupted"]["signal"], "SIGTERM")
        self.assertEqual({c["n"] for c in data["cells"]}, {2})
        self.assertIn("INTERRUPTED: stopped by SIGTERM", out)
        # The page holds what was measured, and says at its top that the study was cut short.
        tree = self.assert_report_is_scale_md()
        first = tree.find("section")
        self.assertEqual(first.attrs["id"], "answer")
        banner = next(n for n in first.children if n.tag == "div")
        self.assertEqual(banner.classes(), {"banner", "bad"})
        self.assertTrue(banner.text().startswith("INTERRUPTED"), banner.text())
        self.assertEqual(first_table(tree, "ns-per-multiply-add")[0], ["program", "build", "N=2"])
        # Only this study's plots: ns and the penalty, not the counts an earlier one drew.
        images = list(tree.find("section", id="plots").find_all("img"))
        self.assertEqual(len(images), 2 if shutil.which("gnuplot") else 0)

    def assert_report_is_scale_md(self):
        """report.html holds scale.md's sections in its order, each table cell for cell and
        aligned alike, then the setup; the page's tree."""
        md = self.read("scale.md")
        tree = browser.Tree.parse(self.read("report.html"))
        self.assertEqual(tree.find("h1").text(), "autovec matrix suite: scale")
        headings = re.findall(r"(?m)^## (.*)$", md) + ["Machine, builds, options"]
        self.assertEqual([h.text() for h in tree.find_all("h2")], headings)
        self.assertEqual(html_tables(tree), md_tables(md))
        return tree

    def assert_report_shows(self, data, stdout):
        """report.html against summary.json: the lead line, the boundaries, the figures, the
        counts; the plots this study drew inlined; in Chromium, nothing fetched."""
        self.assertIn(os.path.join(self.out, "report.html"), stdout)
        tree = self.assert_report_is_scale_md()
        m = data["meta"]["machine"]
        lead = tree.find("p", **{"class": "lead"}).text()
        self.assertEqual(lead, f"{m['date']} on {m['cpu']} ({m['host']})")
        _, rows = first_table(tree, "cache-boundaries")
        self.assertEqual(
            sorted((r[1], r[3]) for r in rows),
            sorted((b["name"], f"{b['n']:.1f}") for b in data["boundaries"]),
        )
        heads, rows = first_table(tree, "ns-per-multiply-add")
        shown = {(r[0], r[1], h): v for r in rows for h, v in zip(heads, r)}
        for c in data["cells"]:
            with self.subTest(program=c["program"], n=c["n"]):
                got = shown[(c["program"], c["build"], f"N={c['n']}")]
                self.assertTrue(got.startswith(f"{c['ns']:.2f} +-"), got)
        heads, rows = first_table(tree, "counted-misses")
        d1 = heads.index("D1 miss")
        self.assertEqual(
            {(r[0], int(r[2])): r[d1] for r in rows},
            {(c["program"], c["n"]): f"{c['d1_miss_per_madd']:.4g}" for c in data["counts"]},
        )
        images = list(tree.find("section", id="plots").find_all("img"))
        stems = ["scale", "scale-penalty", "scale-counts"] if shutil.which("gnuplot") else []
        self.assertEqual(len(images), len(stems))
        for img, stem in zip(images, stems):
            head, _, payload = img.attrs["src"].partition(",")
            self.assertEqual(head, "data:image/svg+xml;base64")
            with open(os.path.join(self.out, f"{stem}.svg"), "rb") as f:
                self.assertEqual(base64.b64decode(payload), f.read(), stem)
        with self.subTest("in chromium"):
            exe = browser.find()
            if not exe:
                self.skipTest("chromium not found (CHROMIUM or chromium on PATH)")
            dom, probe = browser.open_page(exe, os.path.join(self.out, "report.html"))
            self.assertEqual(html_tables(browser.Tree.parse(dom)), html_tables(tree))
            self.assertEqual(len(probe["images"]), len(stems))
            for image in probe["images"]:
                self.assertTrue(image["complete"] and image["width"] > 0 and image["shown"] > 0)
            self.assertEqual((probe["fetched"], probe["refused"]), ([], []))
            # on a phone: the answer first, only tables and plots scroll, nothing cut
            dom, narrow = browser.open_page(exe, os.path.join(self.out, "report.html"), 390)
            self.assertEqual(browser.Tree.parse(dom).find("section").attrs["id"], "answer")
            self.assertLessEqual(narrow["page_width"], narrow["window_width"])
            self.assertEqual(narrow["cut"], [])

    def summary(self):
        with open(os.path.join(self.out, "summary.json"), encoding="utf-8") as f:
            return json.load(f)

    def test_long_n_get_fewer_rounds_a_block_that_cannot_fit_is_named_and_the_budget_holds(self):
        # Times that vary from run to run, so that no block's intervals become narrow enough
        # to end it early: only the budget ends the rounds.
        times = {"times": [100, 140, 110, 125, 105]}
        slow = {"sleep": {"N=5": 0.6, "N=9": 0.6}}
        programs = {p: {**times, **slow} for p in (BASE, CHECKED, PEER)}
        programs.update({p: {"times": [100, 300]} for p in (DOT, DOT_ALT)})  # an A/A pair
        self.build("b1", programs)
        budget = 4.0
        proc = self.scale("--dims", "2", "5", "9", "--budget", str(budget), "--no-counts")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = self.summary()
        study = data["meta"]["study"]
        rounds = {r["n"]: r["rounds"] for r in study["rounds"]}
        self.assertGreaterEqual(rounds[5], 1)
        self.assertGreater(rounds[2], rounds[5])
        # N = 9 would take about six times N = 5's 2.6 s: it was never started.
        self.assertNotIn(9, rounds)
        self.assertEqual([(s["build"], s["n"]) for s in study["skipped"]], [("b1", 9)])
        self.assertIn("first round would take", study["skipped"][0]["reason"])
        self.assertLessEqual(study["seconds"], budget)
        cells = {(c["program"], c["n"]): c for c in data["cells"]}
        self.assertEqual(cells[(CHECKED, 2)]["rounds"], rounds[2])
        self.assertEqual(cells[(CHECKED, 5)]["peer"], PEER)
        self.assertIsNotNone(cells[(CHECKED, 5)]["peer_ratio"])
        # The true coverage of few rounds travels with the figure.
        self.assertAlmostEqual(cells[(CHECKED, 5)]["coverage"], stats.order_index(rounds[5])[1])
        self.assertIn("b1 N=9: its first round would take", self.read("scale.md"))
        # Too few rounds at the large N: the verdict is judged from the N of 95% intervals,
        # and says so; summary.json's verdict is the one every format says.
        judged = data["meta"]["noise"]
        self.assertGreaterEqual(judged["coverage"], stats.LEVEL)
        self.assertNotEqual(judged["verdict"], "inconclusive")
        self.assertEqual(sorted(p["n"] for p in judged["aa"]), [2, 5])  # every pair kept
        self.assertTrue(
            any("judged from the A/A pairs and cells of 6" in x for x in judged["notes"])
        )
        page = browser.Tree.parse(self.read("report.html")).find("section", id="answer")
        said = {
            "scale.md": self.read("scale.md"),
            "report.html": page.text(),
            "console": " ".join(proc.stdout.split()),
        }
        # The answer says, in every format, the budget that would give every block its
        # rounds; no figure of few rounds reads as exact.
        self.assertRegex(study["short"], r"A budget of about \d+ s \(--budget \d+\)")
        want = int(re.search(r"--budget (\d+)", study["short"]).group(1))
        self.assertGreater(want, budget)
        for name, text in said.items():
            with self.subTest(name):
                for kind, (head, _) in verdict.HEADS.items():
                    self.assertEqual(head in text, kind == judged["verdict"], kind)
                self.assertIn(f"(--budget {want})", text)
        self.assertNotIn("+-0%", self.read("scale.md"))
        self.assertRegex(self.read("scale.md"), r"\| +[0-9.]+\*? ~(0|50|75)% \|")

    def read(self, name):
        with open(os.path.join(self.out, name), encoding="utf-8") as f:
            return f.read()

    def test_what_the_budget_left_out_is_one_line_a_reason(self):
        study = mock.Mock(
            budget=60,
            seconds=50,
            total_seconds=None,
            within_budget=True,
            first_round_seconds=10,
            more_rounds_seconds=30,
            count_seconds=0,
            pad_var="SUITE_PAD",
            pad_max=4096,
            pinning="pinned to CPU 1",
            skipped=[
                {"build": b, "n": n, "reason": "left out of the grid: the budget"}
                for n in (32, 58)
                for b in ("portable", "native")
            ]
            + [{"build": "native", "n": 900, "reason": "its first round would take 90 s"}],
        )
        meta = mock.Mock(study=study, options={"programs": ["p"], "seed": 1})
        lines = scaletables.budget_lines(mock.Mock(meta=meta, dims=[16, 900]))
        self.assertEqual(
            [x for x in lines if x.startswith("left out: ")],
            [
                "left out: portable N=32 58; native N=32 58: left out of the grid: the budget",
                "left out: native N=900: its first round would take 90 s",
            ],
        )

    def test_a_grid_from_the_caches_runs_its_top_n_right_after_its_smallest(self):
        # The fake caches' last level holds the three matrices up to N = 16: the top is 17.
        self.build("b1", {p: {"times": [100]} for p in (BASE, CHECKED, PEER)})
        proc = self.scale("--from", "2", "--budget", "30", "--no-counts")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        study = self.summary()["meta"]["study"]
        self.assertEqual(study["skipped"], [])
        firsts = {}
        for r in self.runs():
            firsts.setdefault(int(r["round"]), int(r["n"]))
        order = [firsts[k] for k in sorted(firsts)]
        grid = sorted({r["n"] for r in study["rounds"]})
        self.assertEqual((grid[0], grid[-1]), (2, 17))
        self.assertEqual(order[: len(grid)], [2, 17] + grid[1:-1])

    def test_a_short_study_keeps_three_rounds_when_valgrind_is_slower_than_planned(self):
        # Counted runs take 3 s where --slowdown 1 planned about 1: the runs that ended set the
        # estimate of the rest, and the counts leave the rounds' floor its time.
        self.build("b1", {p: {"times": [100]} for p in (BASE, CHECKED, PEER)})
        slow = {"sleep": {n: 3 for n in "2359"}}
        counts = {"instr": 10**9, "reads": 10**8, "d1": 10**7, "ll": 50, "l2": 500}
        make_valgrind(self.valgrind, {p: {**counts, **slow} for p in (CHECKED, PEER)})
        options = ("--dims", "2", "3", "5", "9", "--slowdown", "1", "--jobs", "1")
        proc = self.scale(*options, "--budget", "12")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = self.summary()
        study, counting = data["meta"]["study"], data["meta"]["counting"]
        self.assertTrue(all(r["rounds"] >= 3 for r in study["rounds"]), study["rounds"])
        self.assertGreater(len(counting["not_started"]), 0)
        self.assertLessEqual(counting["seconds"], counting["available"])
        self.assertGreater(counting["slowdown_measured"], 50)
        self.assertLessEqual(study["total_seconds"], 12)
        # The progress: one line a round, each with the budget's time left, the counts too.
        lines = proc.stderr.splitlines()
        done = [l.split(":")[0] for l in lines if l.startswith("round ")]
        self.assertEqual(len(done), len(set(done)), proc.stderr)
        self.assertEqual(len(done), sum(r["rounds"] for r in study["rounds"]))
        counted = [l for l in lines if "] counting " in l]
        self.assertTrue(counted and all(l.endswith(" s of the budget left") for l in counted))
        with open(self.valgrind + ".log", encoding="utf-8") as f:  # one line a run started
            self.assertEqual(len(counted), len(f.readlines()))
        # Planned as far slower, no count fits: said before the counts, with what the budget
        # buys and what a real answer needs.
        shutil.rmtree(self.out)
        proc = self.scale(*options[:-4], "--slowdown", "1000", "--jobs", "1", "--budget", "12")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        left_out = self.summary()["meta"]["counting"]["left_out_for_budget"]
        said = " ".join(proc.stderr.split())
        self.assertEqual(said.count("A real answer"), 1, proc.stderr)
        self.assertIn(" buy 6 rounds or more a block at N=2-9; ", said)
        self.assertIn(f"; 0 of {len(left_out)} counted cells. A real answer", said)
        self.assertRegex(said, r"every count\) needs a budget about \d+ s longer\.")

    def test_cells_left_out_for_a_slowdown_planned_too_high_are_counted_once_measured(self):
        self.build("b1", {p: {"times": [100]} for p in (BASE, CHECKED, PEER)})
        counts = {"instr": 10**9, "reads": 10**8, "d1": 10**7, "ll": 50, "l2": 500}
        make_valgrind(self.valgrind, {p: counts for p in (CHECKED, PEER)})
        options = ("--dims", "2", "3", "5", "9", "--slowdown", "40", "--count-limit", "999")
        options += ("--jobs", "1")
        proc = self.scale(*options, "--budget", "30")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = self.summary()
        counting = data["meta"]["counting"]
        again = [tuple(c) for c in counting.get("recounted", [])]
        self.assertTrue(again, counting)
        counted = {(c["build"], c["program"], c["n"]) for c in data["counts"]}
        self.assertTrue(set(again) <= counted)
        self.assertFalse(set(again) & {tuple(c) for c in counting["left_out_for_budget"]})
        self.assertLess(counting["slowdown_measured"], 40)

    def test_a_counted_run_still_going_at_the_counts_deadline_is_stopped_not_failed(self):
        # Planned at about 1 s, each counted run takes 8: the first cell's second run, admitted
        # with its first, would end past the counts' time (the 11 s left of the rounds').
        self.build("b1", {p: {"times": [100]} for p in (BASE, CHECKED, PEER)})
        slow = {"sleep": {n: 8 for n in "2359"}}
        make_valgrind(self.valgrind, {p: slow for p in (CHECKED, PEER)})
        options = ("--dims", "2", "3", "5", "9", "--slowdown", "1", "--jobs", "1")
        proc = self.scale(*options, "--budget", "12")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        data = self.summary()
        study, counting = data["meta"]["study"], data["meta"]["counting"]
        self.assertEqual((data["counts"], data["count_failures"]), ([], []))
        self.assertEqual(counting["runs"], 1)  # the first run ended; the second was stopped
        self.assertIn(data["cells"][0]["build"], {c[0] for c in counting["not_started"]})
        self.assertLessEqual(counting["seconds"], counting["available"] + 0.1)
        self.assertTrue(all(r["rounds"] >= 3 for r in study["rounds"]), study["rounds"])
        self.assertLessEqual(study["total_seconds"], 12)

    def counted_study(self):
        """A build of a baseline, a program and its peer of known times and known counts; the
        multiply-adds of a run at every N."""
        quick = {p: {"times": [100]} for p in (BASE, CHECKED, PEER)}
        quick[CHECKED]["times"] = [300]
        self.build("b1", quick)
        ops = 100_000_000  # every N here runs about 10^8 multiply-adds
        make_valgrind(
            self.valgrind,
            {
                BASE: {"instr": 7 * ops, "reads": 2 * ops, "d1": ops // 10, "ll": 50, "l2": 500},
                CHECKED: {"instr": 28 * ops, "reads": 15 * ops, "d1": ops, "ll": 70, "l2": 900},
                PEER: {"instr": 35 * ops, "reads": 15 * ops, "d1": ops, "ll": 60, "l2": 800},
            },
        )
        return ops

    def test_boundaries_regimes_slopes_and_counts_reach_every_export(self):
        ops = self.counted_study()
        proc = self.scale(
            "--dims", "2", "3", "5", "9", "--budget", "60", "--slowdown", "1", "--jobs", "4"
        )
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        over = [l for l in (proc.stdout + proc.stderr).splitlines() if len(l) > 100]
        self.assertEqual(over, [])  # the console within 100 columns
        data = self.summary()
        self.assertEqual((data["format"], data["mode"]), ("autovec-suite-summary", "scale"))
        bounds = {(b["footprint"], b["name"]): b for b in data["boundaries"]}
        self.assertAlmostEqual(bounds[("matrices", "L1d")]["n"], 4.0)
        self.assertAlmostEqual(bounds[("matrices", "L2")]["n"], 8.0)
        self.assertEqual(bounds[("column", "L1d")]["first_n"], 12)
        self.assertEqual([r["n"] for r in data["regimes"]], [[2, 3], [5], [9]])
        # Constant fake times: every cell is flat, and only regime 1 has two points.
        slopes = {(s["program"], s["regime"]): s for s in data["slopes"]}
        self.assertAlmostEqual(slopes[(CHECKED, 1)]["slope"], 0.0, places=4)
        self.assertEqual(slopes[(CHECKED, 1)]["points"], 2)
        self.assertIsNone(slopes[(CHECKED, 2)]["slope"])
        # Counted: three N on each side of the L2 boundary (8) and the largest N of each
        # regime, for each program and its peer (the baseline is the counting mode's).
        counted = {(c["program"], c["n"]): c for c in data["counts"]}
        self.assertEqual(
            sorted(counted), sorted((p, n) for p in (CHECKED, PEER) for n in (2, 3, 5, 9))
        )
        self.assertAlmostEqual(
            counted[(CHECKED, 5)]["d1_miss_per_madd"], ops / counted[(CHECKED, 5)]["ops"]
        )
        self.assertEqual(counted[(CHECKED, 5)]["l2_misses"], 900)
        self.assertEqual(data["meta"]["counting"]["runs_per_cell"], 2)
        # A block ends once its intervals hold 95% and its penalties are within the target.
        self.assertTrue(all(r["rounds"] == 6 for r in data["meta"]["study"]["rounds"]))
        checked = next(c for c in data["cells"] if (c["program"], c["n"]) == (CHECKED, 5))
        self.assertAlmostEqual(checked["peer_ratio"], 3.0)
        self.assertEqual(checked["regime"], 2)
        with open(os.path.join(self.out, "scale.csv"), encoding="utf-8") as f:
            rows = list(csv.DictReader(l for l in f if not l.startswith("#")))
        by = {(r["program"], r["n"]): r for r in rows}
        self.assertEqual(by[(CHECKED, "9")]["regime"], "3")
        self.assertAlmostEqual(float(by[(CHECKED, "9")]["ns"]), 3.0, places=4)
        self.assertEqual(by[(BASE, "2")]["d1_miss_per_madd"], "")  # not counted here
        self.assertAlmostEqual(float(by[(CHECKED, "3")]["d1_miss_per_madd"]), 1.0, places=2)
        md = self.read("scale.md")
        for heading in ("Cache boundaries", "Slope in each cache regime", "Counted misses"):
            self.assertIn(f"## {heading}", md)
        self.assertRegex(
            md, r"\| three matrices \(12·N² bytes\) \| L1d +\| 192 B +\| +4\.0 \| +5 \|"
        )
        if shutil.which("gnuplot"):
            for stem in ("scale", "scale-penalty", "scale-counts"):
                self.assertTrue(os.path.exists(os.path.join(self.out, f"{stem}.png")), stem)
            svg = self.read("scale.svg")
            self.assertIn("3 matrices > L1d", svg)
            self.assertIn(CHECKED, svg)
        self.assert_report_shows(data, proc.stdout)

    def resume_command(self, folder, *options):
        command = self.command(*options)
        at = command.index("--out")
        return command[:at] + ["--resume", folder] + command[at + 2 :]

    def resumable(self, root, stop=False):
        """BASE, CHECKED (which logs its calls) and PEER under root, the quick fakes of the
        boundaries test, CHECKED's fourth and sixth timed runs at N = 2 a minute long where
        `stop` (its counted runs, which may come before or after them, are not numbered with
        them); the log."""
        self.root = root
        config = {p: {"times": [300 if p == CHECKED else 100]} for p in (BASE, CHECKED, PEER)}
        config[CHECKED]["log"] = os.path.join(root, "calls.log")
        config[CHECKED]["sleep"] = {"N=2:timed:4": 60, "N=2:timed:6": 60} if stop else {}
        self.build("b1", config)
        return config[CHECKED]["log"]

    def counter(self, path, **more):
        counts = {"instr": 10**9, "reads": 10**8, "d1": 10**7, "ll": 50, "l2": 500}
        make_valgrind(path, {p: {**counts, **more.get(p, {})} for p in (CHECKED, PEER)})

    def stopped(self, command, ready):
        """The study of command, stopped by SIGTERM once ready() holds; its summary and what
        it printed."""
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.kill)
        end = time.monotonic() + 60
        while not ready():
            self.assertIsNone(proc.poll(), "the study ended before it got there")
            self.assertLess(time.monotonic(), end, "the study never got there")
            time.sleep(0.05)
        time.sleep(0.3)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 143, err)
        self.assertNotIn("Traceback", err)
        return self.summary(), out

    def test_a_study_resumed_twice_ends_as_an_uninterrupted_one_without_redoing_anything(self):
        options = ("--dims", "2", "3", "5", "--budget", "60", "--slowdown", "1")
        options += ("--jobs", "8", "--seed", "3")  # seed 3: N = 2 comes last in the third pass
        self.resumable(os.path.join(self.tmp.name, "whole"))
        self.counter(self.valgrind)
        whole = self.scale(*options)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        expected, expected_runs = self.summary(), self.runs()
        os.remove(self.valgrind + ".ran")

        # Stopped in a sweep of further rounds with its counts beside them: PEER's counted runs
        # take a minute, CHECKED's are quick.
        self.out = os.path.join(self.tmp.name, "out-resumed")
        slow = os.path.join(self.tmp.name, "slow-valgrind")
        log = self.resumable(os.path.join(self.tmp.name, "build"), stop=True)
        self.counter(slow, **{PEER: {"sleep": {n: 60 for n in "235"}}})
        work = os.path.join(self.out, "work", "callgrind")
        timed_at_2 = lambda line: json.loads(line)["n"] == 2 and json.loads(line)["timed"]
        at_2 = lambda k: sum(map(timed_at_2, self.read_lines(log))) >= k
        done = lambda: (
            at_2(4)
            and os.path.isdir(work)
            and any(
                f.startswith(f"b1-{CHECKED}-") and f.endswith("-LL")
                for f in os.listdir(work)
                if f.replace("-LL", "-L2") in os.listdir(work)
            )
        )
        first, _ = self.stopped(self.command(*options, "--valgrind", slow), done)
        self.assertEqual(first["meta"]["interrupted"]["phase"], "further rounds")
        self.assertFalse(first["meta"]["counting"]["ended"])
        self.assertGreater(first["meta"]["study"]["open_pass"]["at"], 0)  # cut mid-sweep
        self.assertIn("tools/suite.py scale --resume", self.read("scale.md"))
        had = {(c["program"], c["n"]) for c in first["counts"]}
        self.assertTrue(had and all(p == CHECKED for p, _ in had), had)
        kept_first = self.runs()

        # Resumed, it counts the cells left beside its rounds, then is stopped in a sweep.
        todo = [(c["program"], c["n"]) for c in expected["counts"]]
        todo = [(p, n) for p, n in todo if (p, n) not in had]
        left = [p for p, _ in todo]
        ended = lambda p, n, last: os.path.exists(
            os.path.join(work, f"b1-{p}-N{n}-{last}", "callgrind.out")
        )
        ran = lambda: all(ended(p, n, last) for p, n in todo for last in ("LL", "L2"))
        second, _ = self.stopped(self.resume_command(self.out), lambda: at_2(6) and ran())
        self.assertEqual(second["meta"]["interrupted"]["phase"], "further rounds")
        self.assertTrue(second["meta"]["counting"]["ended"])
        self.assertEqual(second["meta"]["study"]["resumed"]["counts"], len(had))
        with open(self.valgrind + ".ran") as f:
            recounted = collections.Counter(os.path.basename(l.strip()) for l in f)
        self.assertEqual(recounted, collections.Counter(left * 2))
        kept_second, calls = self.runs(), self.lines(log)

        resumed = inprocess.suite(inprocess.script_args(self.resume_command(self.out)))
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        got, runs = self.summary(), self.runs()
        self.assertNotIn("interrupted", got["meta"])
        done = second["meta"]["study"]["completed"]
        self.assertEqual(got["meta"]["study"]["resumed"]["rounds"], done)
        # The same cells, rounds, blocks of each round and counts as the uninterrupted study.
        shape = lambda data: sorted((c["program"], c["n"], c["rounds"]) for c in data["cells"])
        self.assertEqual(shape(got), shape(expected))
        plan = lambda rows: sorted((r["program"], r["n"], r["round"]) for r in rows)
        self.assertEqual(plan(runs), plan(expected_runs))
        counts = lambda data: sorted((c["program"], c["n"], c["instr"]) for c in data["counts"])
        self.assertEqual(counts(got), counts(expected))
        # What each part took over it kept as it was, and ran no round of it again; the last
        # part counted nothing.
        for kept in (kept_first, kept_second):
            self.assertTrue(kept and all(r in runs for r in kept))
        new = [r for r in runs if int(r["round"]) > done and r["program"] == CHECKED]
        self.assertEqual(self.lines(log) - calls, len(new))
        self.assertEqual(self.lines(self.valgrind + ".ran"), sum(recounted.values()))

    def runs(self):
        with open(os.path.join(self.out, "runs.csv"), encoding="utf-8") as f:
            return list(csv.DictReader(l for l in f if not l.startswith("#")))

    def read_lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.readlines()

    def lines(self, path):
        return len(self.read_lines(path))

    def test_a_resume_that_does_not_fit_ends_in_one_line_and_exit_code_2(self):
        self.build("b1", {BASE: {}, CHECKED: {}})
        options = {
            "dims": [2, 3],
            "from": 16,
            "to": 2048,
            "points": 15,
            "programs": [BASE],
            "builds": ["b1"],
            "budget": 60.0,
            "min_time": 0.1,
            "seed": 1,
            "cpu": None,
            "counts": True,
            "count_limit": 60.0,
            "slowdown": 200,
            "jobs": 4,
            "cache_model": "",
        }
        cut = {"signal": "SIGTERM", "reason": "stopped by SIGTERM", "phase": "counts"}
        summaries = {
            "study": {
                "mode": "scale",
                "meta": {"options": options, "study": {}, "interrupted": cut},
            },
            "finished": {"mode": "scale", "meta": {"options": options, "study": {}}},
            "edited": {
                "mode": "scale",
                "meta": {"options": {**options, "budget": "soon"}, "study": {}, "interrupted": cut},
            },
            "count": {
                "mode": "count",
                "meta": {"count_options": {}, "cache_model": {}, "interrupted": cut},
            },
            "run": {"meta": {"options": {}, "run": {}, "interrupted": cut}},
        }
        for name, data in summaries.items():
            os.makedirs(os.path.join(self.tmp.name, name))
            with open(os.path.join(self.tmp.name, name, "summary.json"), "w") as f:
                json.dump({"format": "autovec-suite-summary", "version": 3, **data}, f)
        folder = lambda name: os.path.join(self.tmp.name, name)
        cases = [  # folder, options, the line says
            (
                "study",
                ("--budget", "30"),
                "--budget 30.0 differs from the interrupted study's 60.0",
            ),
            ("study", ("--from", "4"), "--from 4 differs from the interrupted study's 16"),
            (
                "study",
                ("--no-counts",),
                "--no-counts True differs from the interrupted study's False",
            ),
            ("study", ("--seed", "2"), "--seed 2 differs from the interrupted study's 1"),
            ("study", ("--out", self.out), "writes to its own folder: leave out --out"),
            ("edited", (), "the stored --budget 'soon' is not valid"),
            ("finished", (), "was not interrupted: there is nothing to resume"),
            ("count", (), "is not the summary of a scale study"),
            ("run", (), "is not the summary of a scale study"),
            ("missing", (), "summary.json"),
        ]
        for name, options, says in cases:
            with self.subTest(name=name, options=options):
                before = self.lines(os.path.join(folder(name), "summary.json"))
                command = self.resume_command(folder(name))
                proc = inprocess.suite(inprocess.script_args(command) + list(options))
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertIn(says, " ".join(toolpath.messages(proc.stderr)))
                self.assertEqual(self.lines(os.path.join(folder(name), "summary.json")), before)

    def test_bad_options_end_in_one_line_and_exit_code_2(self):
        self.build("b1", {BASE: {}})
        cases = [
            ("--dims", "2", "--from", "2"),
            ("--from", "64", "--to", "16"),
            ("--points", "0"),
            ("--points", "1"),  # a grid has its two ends
            ("--budget", "0"),
            ("--count-limit", "-1"),
            ("--slowdown", "nan"),
        ]
        for options in cases:
            with self.subTest(options):
                proc = self.scale(*options)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))


if __name__ == "__main__":
    unittest.main()
