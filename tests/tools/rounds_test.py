"""The round plan: the stop rule, batch sizes and the order of a round."""

import unittest

import toolpath  # noqa: F401  (suitelib on the path)

from suitelib.running import rounds  # noqa: E402


class StopTest(unittest.TestCase):
    def test_the_rule(self):
        auto = rounds.Stop(None, max_time=60)
        cases = [  # stop, rounds done, seconds so far, widest interval, reason
            (auto, 5, 10, 0.0, None),  # too few rounds for a 95% interval
            (auto, 6, 12, 0.03, "converged"),
            (auto, 6, 12, 0.031, None),
            (auto, 6, 52, 0.2, "time cap"),  # a 7th round would end near 60.7 s
            (auto, 5, 49, 0.2, None),  # 49 + 9.8 = 58.8: one more fits
            (auto, 5, 51, 0.2, "time cap"),  # 51 + 10.2 = 61.2: it does not
            (auto, 1, 61, 0.0, "time cap"),  # one round always runs
            (auto, rounds.MAX_ROUNDS, 30, 0.5, "round limit"),
            (rounds.Stop(3, max_time=1), 2, 100, 0.5, None),  # fixed rounds ignore the cap
            (rounds.Stop(3, max_time=1), 3, 100, 0.5, "fixed"),
        ]
        for stop, done, elapsed, widest, reason in cases:
            with self.subTest(done=done, elapsed=elapsed, widest=widest):
                self.assertEqual(stop.reason(done, elapsed, widest), reason)

    def test_batch_sizes(self):
        cases = [
            ([150], 100, 1),
            ([100], 1000, 1),
            ([99], 100, 3),
            ([10], 100, 10),
            ([10, 10, 200], 100, 10),
            ([40, 200, 200], 100, 1),
            ([0], 100, 200),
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


if __name__ == "__main__":
    unittest.main()
