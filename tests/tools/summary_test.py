"""Summary cells from known runs: medians, spread, ratios, batched means, exclusions."""

import os
import sys
import unittest

sys.path.insert(0, os.environ.get("SUITE_TOOLS", os.path.join(os.path.dirname(__file__), "..", "..", "tools")))

from suitelib import counts, summary  # noqa: E402
from suitelib.runner import Run  # noqa: E402


def runs(program, n, times, build="b", failed=(), per_rep=1, size=None):
    """Runs with the given milliseconds; per_rep consecutive times form one repetition."""
    out = []
    for i, ms in enumerate(times):
        ok = i not in failed
        out.append(Run(build, program, n, rep=i // per_rep + 1, run=i % per_rep + 1, ok=ok,
                       reason="" if ok else "result differs", ms=ms,
                       size=size if size is not None else counts.nominal(n),
                       own_ns=counts.program_ns(ms, counts.reported_ops(n))))
    return out


def by_key(cells):
    return {(c.build, c.program, c.n): c for c in cells}


class SummaryTest(unittest.TestCase):
    def test_median_spread_and_ratio_to_the_baseline(self):
        cells = by_key(summary.summarise(
            runs("bench_static500", 100, [110, 100, 105]) +
            runs("bench_indexed", 100, [300, 200, 250]) +
            runs("bench_indexed", 100, [400, 400, 400], build="c") +
            runs("bench_static500", 100, [200, 200, 200], build="c")))
        base, idx = cells[("b", "bench_static500", 100)], cells[("b", "bench_indexed", 100)]
        self.assertAlmostEqual(base.ns, 1.05)   # 105 ms for 10^8 multiply-adds
        self.assertAlmostEqual(idx.ns, 2.5)
        self.assertAlmostEqual(idx.ratio, 2.5 / 1.05)
        self.assertAlmostEqual(base.ratio, 1.0)
        self.assertEqual((idx.ns_min, idx.ns_max), (2.0, 3.0))
        self.assertAlmostEqual(idx.spread, 0.4)
        self.assertTrue(idx.noisy)
        self.assertFalse(base.noisy)  # 10/105 is under 10%
        self.assertAlmostEqual(cells[("c", "bench_indexed", 100)].ratio, 2.0)  # same build only
        self.assertEqual(idx.own_ns, 3)   # the programs' own figures: 3, 2, 3 (2.5 rounds up)
        self.assertAlmostEqual(idx.resolution, 1 / 250)

    def test_failed_runs_are_left_out_of_the_figures(self):
        cell = summary.summarise(runs("bench_dot", 200, [100, 5000, 300], failed={1}))[0]
        self.assertEqual(cell.failures, 1)
        self.assertEqual(cell.runs, 2)
        self.assertAlmostEqual(cell.ns, 200e6 / 96e6)
        self.assertIn("1 failed", cell.notes)

    def test_a_cell_without_a_good_run_has_no_figure_and_no_ratio(self):
        cells = by_key(summary.summarise(runs("bench_static500", 100, [100]) +
                                         runs("bench_dot", 100, [100, 100], failed={0, 1})))
        dot = cells[("b", "bench_dot", 100)]
        self.assertIsNone(dot.ns)
        self.assertIsNone(dot.ratio)
        self.assertEqual(dot.notes[0], "FAILED")

    def test_batched_cell_reports_the_mean_of_all_runs(self):
        # three repetitions of short runs: 4 + 3 + 5 runs of 7..9 ms
        times = [8, 8, 8, 8, 9, 9, 9, 7, 7, 7, 7, 7]
        group = []
        for rep, (start, stop) in enumerate(((0, 4), (4, 7), (7, 12)), 1):
            for i, ms in enumerate(times[start:stop], 1):
                group.append(Run("b", "bench_static500", 100, rep, i, True, ms=ms, size=1,
                                 own_ns=0))
        cell = summary.summarise(group, {("b", "bench_static500", 100)})[0]
        self.assertTrue(cell.batched)
        self.assertEqual((cell.runs, cell.total_ms), (12, 94))
        self.assertAlmostEqual(cell.ns, 94e6 / (12 * 1e8))
        self.assertAlmostEqual(cell.ns_min, 0.07)
        self.assertAlmostEqual(cell.ns_max, 0.09)
        self.assertAlmostEqual(cell.resolution, 1 / 94)
        self.assertIn("mean of 12 short runs", cell.notes)

    def test_wrapping_operation_count_is_flagged_and_the_figure_stays_exact(self):
        cell = summary.summarise(runs("bench_dot", 2000, [80000]))[0]
        self.assertTrue(cell.ops_wrap)
        self.assertAlmostEqual(cell.ns, 80000e6 / 8e9)
        self.assertEqual(cell.own_ns, counts.program_ns(80000, 3705032704))
        self.assertNotEqual(cell.own_ns, 10)
        self.assertTrue(any("wraps" in note for note in cell.notes))

    def test_size_against_nominal(self):
        cells = summary.summarise(runs("bench_indexed", 300, [500, 500], size=2000000) +
                                  runs("bench_rawread", 300, [500, 500], size=0, per_rep=1))
        self.assertEqual([(c.size, c.nominal, c.size_varies) for c in cells],
                         [(2000000, 1080000, False), (0, 1080000, False)])
        varied = runs("bench_dot", 300, [500, 500], size=10) + runs("bench_dot", 300, [500], size=20)
        varied[2].rep = 3
        self.assertTrue(summary.summarise(varied)[0].size_varies)


if __name__ == "__main__":
    unittest.main()
