"""The round plan: the stop rule, batch sizes, the order of a round and the blocks that a
round runs once the first rounds are done."""

import sys
import unittest

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER, PLIST  # noqa: E402
from suitelib.core.runs import Run  # noqa: E402
from suitelib.running import launch, rounds, runner  # noqa: E402


class ExactTimeTest(unittest.TestCase):
    def test_what_a_program_writes_to_the_channel(self):
        cases = [  # channel bytes, the report's ms, (ns, reason start)
            (b"", 12, (None, "")),  # offers no exact time: Time= is the figure
            (b"12345678\n", 12, (12345678, "")),
            (b"12999999\n", 13, (12999999, "")),  # the report's two floors: one more
            (b"12345678\n", 14, (None, "exact time 12345678 ns disagrees")),
            (b"12345678", 12, (None, "exact time is not one integer")),
            (b"-5\n", 0, (None, "exact time is not one integer")),
            (b"\xd9\xa1\n", 0, (None, "exact time is not one integer")),  # a non-ASCII digit
        ]
        for channel, ms, (ns, why) in cases:
            with self.subTest(channel=channel):
                got_ns, got_why = runner.exact_ns(channel, ms)
                self.assertEqual(got_ns, ns)
                self.assertTrue(got_why.startswith(why), got_why)
                self.assertEqual(bool(got_why), bool(why))

    def test_launch_hands_a_program_the_channel_only_when_asked(self):
        script = "import os; os.write(int(os.environ['BENCH_NS_FD']), b'42\\n')"
        cmd = [sys.executable, "-c", script]
        launcher = launch.Launcher()
        done = launcher.spawn(cmd, 30, exact=True)
        self.assertEqual((done.code, done.channel), (0, b"42\n"))
        plain = launcher.spawn(
            [sys.executable, "-c", "import os; print(os.environ.get('BENCH_NS_FD'))"], 30
        )
        self.assertEqual((plain.code, plain.stdout, plain.channel), (0, b"None\n", b""))


class StopTest(unittest.TestCase):
    def test_the_rule(self):
        auto = rounds.Stop(None, max_time=60)
        target = rounds.TARGET
        cases = [  # stop, rounds done, seconds so far, widest open interval, next round, reason
            (auto, 5, 10, 0.0, None, None),  # too few rounds for a 95% interval
            (auto, 6, 12, target, None, "converged"),
            (auto, 6, 12, target + 0.001, None, None),
            (auto, 6, 52, 0.2, None, "time cap"),  # a 7th round would end near 60.7 s
            (auto, 5, 49, 0.2, None, None),  # 49 + 9.8 = 58.8: one more fits
            (auto, 5, 51, 0.2, None, "time cap"),  # 51 + 10.2 = 61.2: it does not
            (auto, 1, 61, 0.0, None, "time cap"),  # one round always runs
            (auto, 8, 50, 0.2, 9.5, None),  # the next round runs only a few blocks: it fits
            (auto, 8, 50, 0.2, 10.5, "time cap"),
            (auto, 8, 40, 0.03, 9.5, None),  # nothing beyond WIDE: it leaves as much again
            (auto, 8, 45, 0.03, 9.5, "time cap"),
            (auto, 5, 45, 0.03, 2.5, None),  # the first rounds are not held to that
            (auto, rounds.MAX_ROUNDS, 30, 0.5, None, "round limit"),
            (rounds.Stop(3, max_time=1), 2, 100, 0.5, None, None),  # fixed rounds ignore the cap
            (rounds.Stop(3, max_time=1), 3, 100, 0.5, None, "fixed"),
        ]
        for stop, done, elapsed, widest, next_s, reason in cases:
            with self.subTest(done=done, elapsed=elapsed, widest=widest, next_s=next_s):
                self.assertEqual(stop.reason(done, elapsed, widest, next_s), reason)

    def test_the_progress_note_claims_nothing_before_intervals_are_judged(self):
        auto, fixed = rounds.Stop(None, max_time=60), rounds.Stop(3, max_time=1)
        wide = {("native", 100): {CHECKED: 0.1}}
        cases = [  # stop, rounds done, open intervals, the note
            (auto, 1, {}, "intervals judged after round 6"),
            (auto, 6, {}, "every penalty settled"),
            (auto, 6, wide, "widest open +-10.0% (c native N=100); next: 2 block(s)"),
            (fixed, 2, {}, "2 of 3 rounds"),
        ]
        for stop, done, open_, note in cases:
            with self.subTest(done=done, open_=open_):
                got = rounds.round_note(stop, done, open_, (0.1, "c native N=100"), 2)
                self.assertEqual(got, note)

    def test_batch_sizes(self):
        cases = [  # runs so far (ms), minimum time (ms), runs in the batch
            ([150], 100, 1),
            ([100], 1000, 1),
            ([40], 100, 1),  # the timer resolves a 40 ms run: one run is one sample
            ([rounds.SHORT_MS], 100, 1),
            ([rounds.SHORT_MS - 1], 100, 5),
            ([20], 50, 3),
            ([10], 100, 10),
            ([10, 10, 200], 100, 10),
            ([10, 200, 200], 100, 1),
            ([9], 50, 6),
            ([5], 5, 1),
            ([0], 100, 200),
            ([0], 0, 1),
        ]
        for ms, target, size in cases:
            with self.subTest(ms=ms, target=target):
                self.assertEqual(rounds.batch_size(ms, target), size)


class OrderTest(unittest.TestCase):
    def test_blocks_hold_one_build_and_n_and_change_with_the_round(self):
        cells = [(b, p, n) for b in ("x", "y") for p in "abcd" for n in (1, 2, 3)]
        first = rounds.blocks(cells, 1, 1)
        self.assertEqual(len(first), 6)
        for block in first:
            self.assertEqual(len({(b, n) for b, _, n in block}), 1)
            self.assertEqual(sorted(p for _, p, _ in block), list("abcd"))
        self.assertEqual(rounds.blocks(cells, 1, 1), first)
        self.assertNotEqual(rounds.blocks(cells, 1, 2), first)
        self.assertNotEqual(rounds.blocks(cells, 2, 1), first)

    def test_a_block_order_brackets_with_the_baseline_and_keeps_comparators_side_by_side(self):
        block = [("b", p, 2) for p in (DOT, PEER, BASE, DOT_ALT, CHECKED)]
        order = [c[1] for c in sum(rounds.order_parts(block, PLIST), [])]
        self.assertEqual((order[0], order[-1]), (BASE, BASE))
        middle = order[1:-1]
        self.assertEqual(sorted(middle), sorted([DOT, PEER, DOT_ALT, CHECKED]))
        for a, b in ((CHECKED, PEER), (DOT, DOT_ALT)):
            with self.subTest(a):
                self.assertEqual(abs(middle.index(a) - middle.index(b)), 1)
        self.assertEqual(rounds.order_parts([("b", BASE, 2)], PLIST), ([("b", BASE, 2)], []))

    def test_a_block_holds_both_compilers_of_one_flags_and_n(self):
        # Each program runs in one unit with itself under the other compiler (next to it in
        # the unit's cycle), and each build's baseline brackets the block: both open it, in
        # reverse order they close it.
        builds = ("b", "b-clang", "c")
        cells = [(b, p, n) for b in builds for p in (BASE, CHECKED, PEER, DOT) for n in (2, 3)]
        got = rounds.blocks(cells, 1, 1)
        self.assertEqual(
            sorted({(tuple(sorted({c[0] for c in b})), b[0][2]) for b in got}),
            [(("b", "b-clang"), 2), (("b", "b-clang"), 3), (("c",), 2), (("c",), 3)],
        )
        for block in (b for b in got if len(b) == 8):
            for round_no in (1, 2, 3):
                opening, closing = rounds.order_parts(block, PLIST, round_no, 1)
                with self.subTest(block=block[0][2], round=round_no):
                    self.assertEqual({c[1] for c in opening[:2]}, {BASE})
                    self.assertEqual(closing, opening[:2][::-1])
                    middle = [(c[0], c[1]) for c in opening[2:]]
                    self.assertEqual(len(middle), 6)
                    # units: checked with its peer under both compilers (4), dot (2)
                    for p, size in ((CHECKED, 4), (DOT, 2)):
                        apart = abs(middle.index(("b", p)) - middle.index(("b-clang", p)))
                        self.assertIn(apart, {1, size - 1})

    def test_side_by_side_orders_are_counterbalanced_over_the_rounds(self):
        # A unit of k cells cycles through 2k orders: each cell in each place, and each
        # neighbour before it and after it, equally often; in round 1 as in round 41.
        for unit in ([DOT, DOT_ALT], [CHECKED, DOT, PEER]):
            k = len(unit)
            cells = [("b", p, 2) for p in unit]
            for first in (1, 41):
                orders = [
                    [c[1] for c in rounds.balanced(cells, r, 7)]
                    for r in range(first, first + 2 * k)
                ]
                with self.subTest(unit=unit, first=first):
                    for p in unit:
                        places = sorted(o.index(p) for o in orders)
                        self.assertEqual(places, sorted(list(range(k)) * 2))
                    follows = {}
                    for o in orders:
                        for a, b in zip(o, o[1:]):
                            follows[(a, b)] = follows.get((a, b), 0) + 1
                    for a, b in follows:
                        self.assertEqual(follows[(a, b)], follows.get((b, a)), (a, b))
                    # the block's shuffled order does not move the cycle
                    again = [
                        rounds.balanced(cells[::-1], r, 7) for r in range(first, first + 2 * k)
                    ]
                    self.assertEqual([[c[1] for c in o] for o in again], orders)


def exact(ms):
    """The exact time of a run of ms milliseconds, as the programs offer it."""
    return None if ms is None else round(ms * 1_000_000)


def runs_of(times, rounds_done, build="b"):
    """One run per cell and round: times {(program, n): [ms per round]}."""
    out = []
    for r in range(1, rounds_done + 1):
        for (program, n), ms in times.items():
            ms_r = ms[r - 1]
            out.append(
                Run(
                    build,
                    program,
                    n,
                    r,
                    1,
                    True,
                    ms=ms_r,
                    elapsed_ns=exact(ms_r),
                    own_ns=ms_r,
                    size=48,
                    wall_s=ms_r / 1000,
                )
            )
    return out


class PlanTest(unittest.TestCase):
    CELLS = [("b", p, n) for n in (2, 3) for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)]

    def times(self, spike=None):
        out = {(p, n): [100] * 6 for n in (2, 3) for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)}
        if spike:
            out[spike][2] = 130
        return out

    def test_every_block_runs_in_the_first_rounds_and_a_fixed_count(self):
        auto, fixed = rounds.Stop(None, 60), rounds.Stop(9, 60)
        done = runs_of(self.times(), 6)
        for stop, round_no, runs in ((auto, 1, []), (auto, 6, done[:40]), (fixed, 7, done)):
            with self.subTest(round=round_no, fixed=stop.rounds):
                planned, _, _ = rounds.plan(self.CELLS, runs, PLIST, stop, 1, round_no)
                self.assertEqual(sorted(c for b in planned for c in b), sorted(self.CELLS))

    def test_after_the_first_rounds_only_an_unsettled_block_runs_with_what_its_ratios_need(self):
        stop = rounds.Stop(None, 60)
        cases = [  # the spike, the cells of round 7
            (None, []),
            ((CHECKED, 3), [(p, 3) for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)]),
            ((DOT_ALT, 2), [(p, 2) for p in (BASE, DOT, DOT_ALT)]),  # its penalty and its A/A
            ((PEER, 2), [(p, 2) for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)]),  # and vs peer
        ]
        for spike, cells in cases:
            with self.subTest(spike=spike):
                runs = runs_of(self.times(spike), 6)
                planned, open_, judged = rounds.plan(self.CELLS, runs, PLIST, stop, 1, 7)
                self.assertEqual(sorted((c[1], c[2]) for b in planned for c in b), sorted(cells))
                # the stop record made from the plan's analysis is the one made afresh
                record = lambda *given: rounds.stop_record(runs, PLIST, stop, 6, "t", 1.0, *given)
                self.assertIsNotNone(judged)
                self.assertEqual(record(judged), record())
                if spike:
                    self.assertEqual(list(open_), [("b", spike[1])])
                    self.assertAlmostEqual(open_[("b", spike[1])][spike[0]], 0.3)
                self.assertEqual(planned, rounds.plan(self.CELLS, runs, PLIST, stop, 1, 7)[0])

    def test_an_open_clang_gcc_ratio_runs_both_compilers_program_and_the_a_a_pair(self):
        cells = [(b, p, 2) for b in ("b", "b-clang") for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)]
        times = {}
        for b, p, _ in cells:
            times[(b, p)] = [100] * 6
        times[("b-clang", CHECKED)][2] = 130  # the clang penalty and clang/gcc ratio open
        runs = [
            r
            for b in ("b", "b-clang")
            for r in runs_of(
                {(p, 2): times[(b, p)] for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)}, 6, b
            )
        ]
        planned, open_, _ = rounds.plan(cells, runs, PLIST, rounds.Stop(None, 60), 1, 7)
        self.assertEqual(list(open_), [("b-clang", 2)])
        got = sorted((c[0], c[1]) for b in planned for c in b)
        want = [("b", CHECKED)] + [("b-clang", p) for p in (BASE, CHECKED, PEER, DOT, DOT_ALT)]
        self.assertEqual(got, sorted(want))

    def test_the_widest_intervals_go_first(self):
        # checked at N = 3 is 3% wide, dot_alt at N = 2 8%: round 7 runs N = 2 alone; once
        # nothing is wider than WIDE, the 3% cell runs
        times = self.times()
        times[(CHECKED, 3)][2] = 103
        times[(DOT_ALT, 2)][2] = 108
        stop = rounds.Stop(None, 60)
        planned, open_, _ = rounds.plan(self.CELLS, runs_of(times, 6), PLIST, stop, 1, 7)
        self.assertEqual({c[2] for b in planned for c in b}, {2})
        self.assertEqual(sorted(open_), [("b", 2), ("b", 3)])
        cases = [  # open intervals, what the next round runs for
            (
                {("b", 2): {DOT: 0.08, CHECKED: 0.03}, ("b", 3): {DOT: 0.03}},
                {("b", 2): {DOT: 0.08}},
            ),
            ({("b", 3): {DOT: 0.03}}, {("b", 3): {DOT: 0.03}}),
            ({("b", 3): {DOT: rounds.TARGET}}, {}),
            ({}, {}),
        ]
        for got, want in cases:
            with self.subTest(got=got):
                self.assertEqual(rounds.first_open(got, rounds.TARGET), want)

    def test_the_expected_round_time_counts_only_the_planned_cells(self):
        runs = runs_of({(BASE, 2): [100] * 6, (DOT, 2): [300] * 6, (DOT, 3): [900] * 6}, 6)
        planned = [[("b", BASE, 2), ("b", DOT, 2)]]
        self.assertAlmostEqual(rounds.expected_seconds(planned, runs, 7.8), 0.4 * 7.8 / 7.8)
        self.assertAlmostEqual(rounds.expected_seconds(planned, runs, 15.6), 0.8)
        self.assertIsNone(rounds.expected_seconds(planned, [], 0))


if __name__ == "__main__":
    unittest.main()
