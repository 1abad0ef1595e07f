"""The statistics behind the suite's figures: the median's interval and the rank test."""

import math
import random
import unittest

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from suitelib.core import comparison, stats  # noqa: E402


class IntervalTest(unittest.TestCase):
    def test_order_statistics_and_their_coverage(self):
        # n: (k, coverage) worked out from the binomial distribution by hand
        cases = {
            1: (1, 0.0),
            2: (1, 0.5),
            5: (1, 1 - 2 / 32),
            6: (1, 1 - 2 / 64),
            9: (2, 1 - 2 * 10 / 512),
            11: (2, 1 - 2 * 12 / 2048),
            15: (4, 1 - 2 * (1 + 15 + 105 + 455) / 32768),
        }
        for n, (k, coverage) in cases.items():
            with self.subTest(n=n):
                got_k, got_cov = stats.order_index(n)
                self.assertEqual(got_k, k)
                self.assertAlmostEqual(got_cov, coverage)

    def test_interval_picks_the_order_statistics(self):
        est = stats.interval([9, 1, 8, 2, 7, 3, 6, 4, 5])  # k = 2: the 2nd lowest and highest
        self.assertEqual((est.median, est.lo, est.hi, est.n), (5, 2, 8, 9))
        single = stats.interval([3.5])
        self.assertEqual((single.lo, single.hi, single.coverage), (3.5, 3.5, 0.0))
        self.assertIsNone(stats.interval([]))

    def test_the_interval_holds_the_true_median_as_often_as_it_claims(self):
        # Skewed noise like a shared machine's (rare long stalls): coverage must not fall
        # below the stated level, whatever the distribution.
        rng = random.Random(7)
        true_median = math.exp(0.0) * 1.0  # lognormal(0, 0.5) has median 1
        for n in (6, 9, 15):
            with self.subTest(n=n):
                trials, held = 4000, 0
                for _ in range(trials):
                    est = stats.interval([rng.lognormvariate(0, 0.5) for _ in range(n)])
                    held += est.lo <= true_median <= est.hi
                self.assertGreaterEqual(held / trials, stats.order_index(n)[1] - 0.015)

    def test_ratio_within_rounds_only_where_both_have_a_figure(self):
        mine, theirs = {1: 2.0, 2: 4.0, 3: 9.0}, {1: 1.0, 2: 2.0, 4: 1.0}
        found = comparison.between(comparison.BASELINE, "base", ("b", "base", 100), mine, theirs)
        self.assertEqual((found.interval.median, found.interval.n, found.at), (2.0, 2, [1, 2]))

    def test_half_width_is_the_farther_end(self):
        self.assertAlmostEqual(stats.Interval(1.0, 0.9, 1.05, 6, 0.97).half_width(), 0.1)
        self.assertAlmostEqual(stats.Interval(2.0, 1.9, 2.3, 6, 0.97).half_width(), 0.15)


class ManyTestsTest(unittest.TestCase):
    def test_holm_steps_down_until_a_p_value_is_not_below_its_threshold(self):
        cases = [  # p-values, rejected (alpha 0.05; thresholds 0.05/m, 0.05/(m-1), ...)
            ([0.01, 0.04, 0.03], [True, False, False]),  # 0.01 < 0.05/3; 0.03 > 0.05/2
            ([0.01, 0.02, 0.04], [True, True, True]),  # 0.02 < 0.025, 0.04 < 0.05
            ([0.02, 0.02], [True, True]),
            ([0.03, 0.03], [False, False]),  # 0.03 > 0.05/2: nothing after it either
            ([None, 0.001, None], [False, True, False]),  # untested cells count for nothing
            ([], []),
        ]
        for pvalues, rejected in cases:
            with self.subTest(pvalues=pvalues):
                self.assertEqual(stats.holm(pvalues), rejected)
                adjusted = stats.holm_adjusted(pvalues)
                self.assertEqual([a is not None and a <= 0.05 for a in adjusted], rejected)

    def test_holm_adjusted_values_are_monotone_and_capped(self):
        self.assertEqual(stats.holm_adjusted([0.01, 0.04, 0.03]), [0.03, 0.06, 0.06])
        self.assertEqual(stats.holm_adjusted([0.5, 0.9]), [1.0, 1.0])

    def test_sign_test_is_dual_to_the_interval(self):
        # All n above the band: p = 2 / 2^n, one minus the coverage of (min, max), the interval
        # of up to 8 values.
        for n in (5, 6, 8):
            with self.subTest(n=n):
                p = stats.sign_test([1.1] * n, 0.99, 1.01)
                self.assertAlmostEqual(p, 2 / 2**n)
                self.assertAlmostEqual(p, 1 - stats.order_index(n)[1])
        self.assertEqual(stats.sign_test([0.9, 1.0, 1.1], 0.99, 1.01), 1.0)
        self.assertEqual(stats.sign_test([], 0.99, 1.01), 1.0)
        # A value inside the band counts against the claim that the median lies outside it.
        self.assertAlmostEqual(stats.sign_test([1.1] * 8 + [1.0], 0.99, 1.01), 2 * 10 / 512)

    def test_an_interval_widens_by_its_step(self):
        est = stats.interval([13, 13, 13, 14, 13, 13], step=0.05)
        self.assertAlmostEqual(est.median, 13)
        self.assertAlmostEqual(est.lo, 13 - 0.65)
        self.assertAlmostEqual(est.hi, 14 + 0.65)


class MannWhitneyTest(unittest.TestCase):
    def test_exact_p_values_without_ties(self):
        # Fully separated samples: only 2 of the C(m + n, m) orderings are as extreme.
        cases = [
            ([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], 2 / 252),
            (list(range(6)), [x + 10 for x in range(6)], 2 / 924),
            ([1, 3], [2, 4], 4 / 6),
        ]  # U = 1: orderings with U <= 1 or >= 3
        for x, y, p in cases:
            with self.subTest(x=x, y=y):
                self.assertAlmostEqual(stats.mann_whitney(x, y), p)
                self.assertAlmostEqual(stats.mann_whitney(y, x), p)

    def test_one_step_from_the_extreme(self):
        # x = 1..4 and 6, y = 5 and 7..10: U = 1, P(U <= 1) = 2 / 252
        self.assertAlmostEqual(stats.mann_whitney([1, 2, 3, 4, 6], [5, 7, 8, 9, 10]), 4 / 252)

    def test_ties_use_the_normal_approximation(self):
        self.assertEqual(stats.mann_whitney([1, 1, 1], [1, 1, 1]), 1.0)
        p = stats.mann_whitney([10] * 8 + [11] * 2, [11] * 8 + [12] * 2)
        self.assertLess(p, 0.01)
        self.assertGreater(stats.mann_whitney([1, 2, 2, 3], [1, 2, 2, 3]), 0.9)


if __name__ == "__main__":
    unittest.main()
