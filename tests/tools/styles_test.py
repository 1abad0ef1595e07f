"""One look per program in every plot: its colour and marker come from its place in the list,
never from which programs a plot draws; a peer takes its program's colour, dashed; twins and
neighbours differ. And logarithmic axes labelled at round values across their range."""

import unittest
from types import SimpleNamespace

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER, PLIST, SMALL  # noqa: E402
from suitelib.core import programs  # noqa: E402
from suitelib.output import gnuplot, plots, styles  # noqa: E402


class StylesTest(unittest.TestCase):
    def test_each_program_its_own_look_a_peer_its_program_s_colour_dashed(self):
        look = styles.styles(PLIST)
        self.assertEqual(set(look), set(PLIST.names))
        self.assertEqual(look[PEER].colour, look[CHECKED].colour)
        self.assertEqual((look[CHECKED].dash, look[PEER].dash), (styles.SOLID, styles.DASHED))
        own = [p for p in PLIST.names if p != PEER]
        self.assertEqual(len({look[p].colour for p in own}), len(own))  # twins apart
        self.assertNotEqual(look[DOT].colour, look[DOT_ALT].colour)
        self.assertEqual(len({s.point for s in look.values()}), len(look))
        # the same in a plot of a few programs as in one of all: the list decides
        self.assertEqual(styles.styles(PLIST)[BASE], look[BASE])
        self.assertIn(f'lc rgb "{look[SMALL].colour}"', look[SMALL].gnuplot())
        self.assertEqual(styles.of(look, "unlisted").colour, styles.PALETTE[-1])

    def test_a_peer_of_two_programs_takes_the_first_one_s_colour(self):
        data = {
            "baseline": "base",
            "programs": [
                {"name": n, "source": "x.cpp", "kind": k, "limit": None, "size": "heap"}
                | {"peer": p, "twin": None}
                for n, k, p in (
                    ("dot", "array", "flat_dot"),
                    ("dot_study", "array", "flat_dot"),
                    ("base", "static", None),
                    ("flat_dot", "peer", None),
                )
            ],
        }
        look = styles.styles(programs.ProgramList.from_data(data, "list"))
        self.assertEqual(look["flat_dot"].colour, look["dot"].colour)
        self.assertNotEqual(look["dot_study"].colour, look["dot"].colour)


class QuotedTest(unittest.TestCase):
    def test_a_path_stays_one_gnuplot_string_whatever_it_holds(self):
        cases = [  # path, gnuplot string
            ("/tmp/out/plot.png", "'/tmp/out/plot.png'"),
            ('/tmp/a"b/plot.png', "'/tmp/a\"b/plot.png'"),  # a double quote is no escape here
            ("/tmp/it's/x", "'/tmp/it''s/x'"),
            ("/tmp/x'; system 'touch y", "'/tmp/x''; system ''touch y'"),
        ]
        for path, text in cases:
            with self.subTest(path=path):
                self.assertEqual(gnuplot.quoted(path), text)


class TicksTest(unittest.TestCase):
    def test_a_log_axis_is_labelled_at_round_values_across_its_range(self):
        cases = [  # low, high, the labels
            (0.8, 1.3, [0.8, 0.9, 1, 1.1, 1.2, 1.3]),
            (0.5, 4, [0.5, 0.7, 1, 1.5, 2, 3]),
            (0.01, 50, [0.01, 0.1, 1, 10]),
        ]
        for low, high, labels in cases:
            with self.subTest(low=low, high=high):
                line = gnuplot.log_ticks(low, high)
                self.assertEqual(
                    line, "set ytics (" + ", ".join(f'"{x:g}" {x:g}' for x in labels) + ")"
                )
        self.assertEqual(gnuplot.log_ticks(0, 1), "set ytics")  # no range: gnuplot's own

    def test_a_timing_plot_of_one_n_labels_its_axis_at_that_n_alone(self):
        look = styles.styles(PLIST)
        panels = [("b", "d.dat", [CHECKED, BASE])]
        for dims, xtics in (([100], ["set xtics (100)"]), ([100, 500], [])):
            with self.subTest(dims=dims):
                text = plots.script(
                    panels, 1, 0.5, 4, ["a.png", "a.svg"], "png", "ns", 0, look, dims
                )
                self.assertEqual([l for l in text.splitlines() if "xtics" in l], xtics)

    def test_each_counts_panel_is_labelled_across_its_own_range(self):
        # one program at one N: 28.2 instructions and 0.018 D1 misses per multiply-add
        cell = SimpleNamespace(instr_per_madd=28.2, d1_miss_per_madd=0.018)
        text = plots.counts_script(
            [("p", {100: cell}, "lc 1")], [100], "d", "a.png", "a.svg", "png"
        )
        first = text.split("set terminal")[1]
        want = [
            gnuplot.log_ticks(28.2 / 1.3, 28.2 * 1.3),
            gnuplot.log_ticks(0.018 / 1.3, 0.018 * 1.3),
        ]
        self.assertEqual([l for l in first.splitlines() if l.startswith("set ytics")], want)
        self.assertGreaterEqual(want[0].count('"'), 4)  # two labels or more, not decades outside


if __name__ == "__main__":
    unittest.main()
