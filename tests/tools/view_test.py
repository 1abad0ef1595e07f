"""The one report model, in-process: each writer renders any View (Markdown, the page, the
console within its width), and the one noise section gives every writer the verdict the
analysis gave, so that the formats cannot disagree."""

import unittest

import browser
import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath
from suitelib.analysis import noise
from suitelib.core import stats
from suitelib.output import console, html, markdown, verdict, view as v


def sample():
    """A view with a section for each writer set, a table of rich cells with a rule row, and
    a table too wide for the console."""
    rich = v.Table(
        ["program", "N=100", "N=200"],
        [
            v.Row(
                [
                    v.TableCell("a<b", short="a<b", header=True),
                    v.TableCell(
                        "1.50",
                        "1.40\u20131.60",
                        short="1.50 +-7%",
                        kind="penalty",
                        attrs=(("data-n", 100),),
                    ),
                    v.TableCell("\u2013", short="", kind="none", attrs=(("data-n", 200),)),
                ],
                (("data-program", "a<b"),),
            ),
            v.Rule("peers: what a user would write instead", "peers:"),
            ["peer", "0.90", "1.00 or 1.40"],
        ],
        {1, 2},
        caption="penalty",
        cls="headline",
        attrs=(("data-build", "b1"),),
    )
    wide = v.Table(
        ["program", "build"] + [f"column {i}" for i in range(12)],
        [["p", "b"] + [f"{i}.000000" for i in range(12)]],
        set(range(2, 14)),
        keys=2,
    )
    return v.View(
        "title",
        "lead",
        ["machine: m"],
        [
            v.Section("answer", "The answer", [v.Heading("b1"), rich, v.Text("a sentence")]),
            v.Section("wide", "Wide", [wide], on=v.ALL),
            v.Section("page", "Setup", [v.Lines(["only on the page"])], on=v.PAGE),
            v.Section("said", "Said", [v.Lines(["only on the console"])], on=(v.CONSOLE,)),
        ],
    )


class WritersTest(unittest.TestCase):
    def test_each_writer_shows_the_sections_it_is_named_for(self):
        view = sample()
        text = {
            "markdown": markdown.render(view),
            "html": html.render(view),
            "console": "\n".join(console.render(view)),
        }
        for name, shown in (("markdown", {"Wide"}), ("html", {"Wide", "Setup"})):
            with self.subTest(name):
                for title in ("The answer", "Wide", "Setup", "Said"):
                    self.assertEqual(title in text[name], title in shown | {"The answer"})
        self.assertIn("only on the console", text["console"])
        self.assertNotIn("only on the page", text["console"])

    def test_the_page_keeps_each_cell_s_kind_attributes_and_escapes_its_text(self):
        tree = browser.Tree.parse(html.render(sample()))
        table = tree.find("table", data_build="b1", **{"class": "headline"})
        row = table.find("tr", data_program="a<b")
        self.assertEqual(row.find("th").text(), "a<b")
        td = row.find("td", data_n="100")
        self.assertEqual(td.classes(), {"num", "penalty"})
        self.assertEqual(td.find("span", **{"class": "v"}).text(), "1.50")
        self.assertEqual(td.find("span", **{"class": "ci"}).text(), "1.40\u20131.60")
        rule = [tr for tr in table.find_all("tr") if "rule" in tr.classes()]
        self.assertEqual([r.text() for r in rule], ["peers: what a user would write instead"])
        self.assertEqual(table.find("caption").text(), "penalty")

    def test_the_console_splits_a_wide_table_repeating_its_key_columns(self):
        lines = console.render(sample(), 60)
        self.assertTrue(all(len(line) <= 60 for line in lines), lines)
        heads = [l for l in lines if l.startswith("| program | build |")]
        self.assertGreater(len(heads), 1)
        shown = [h.strip() for line in heads for h in line.strip("|").split("|")[2:]]
        self.assertEqual(shown, [f"column {i}" for i in range(12)])  # each once, in order
        # the short forms; a column with nothing in it on the console is left out
        answer = lines[lines.index("b1") :]
        self.assertEqual(answer[1], "penalty:")
        self.assertIn("| a<b     | 1.50 +-7% |              |", answer)
        self.assertIn("| peers:  |           |              |", answer)

    def test_a_split_keeps_each_figure_beside_its_interval(self):
        heads = ["program", "build", "ns", "95% CI", "vs base", "95% CI", "notes"]
        t = v.Table(heads, [["p", "b", "1.000", "0.9-1.1", "2.000", "1.9-2.1", "x" * 12]], keys=2)
        for width in range(40, 90, 3):
            with self.subTest(width=width):
                parts = [l for l in console.split(t, width) if l.startswith("| program")]
                for part in parts:
                    cols = [h.strip() for h in part.strip("|").split("|")][2:]
                    self.assertNotEqual(cols[0], "95% CI", part)  # never one without its figure
                shown = [h.strip() for p in parts for h in p.strip("|").split("|")[2:]]
                self.assertEqual(shown, heads[2:])

    def test_markdown_tables_hold_the_page_s_cells(self):
        text = markdown.render(sample())
        self.assertRegex(text, "\\| a<b +\\| 1\\.50 1\\.40\u20131\\.60 \\| +\u2013 \\|")
        self.assertIn("### b1", text)


def pair(n, lo, hi, rounds, build="b"):
    return {
        "program": "alt",
        "twin": "orig",
        "build": build,
        "n": n,
        "ratio": (lo + hi) / 2,
        "lo": lo,
        "hi": hi,
        "rounds": rounds,
        "coverage": stats.order_index(rounds)[1],
        "off": lo > 1.01 or hi < 0.99,
        "floor": max(abs(lo - 1), abs(hi - 1)),
    }


class Wide:
    """A cell whose widest penalty is wider than +-5%."""

    program, build, n, coverage, status, vouched = "p", "b", 16, 1.0, "wider", False


class NoiseSectionTest(unittest.TestCase):
    def test_every_writer_says_the_verdict_the_analysis_gave(self):
        cases = [  # what, pairs, the verdict assess gives
            # one round at the large N, clear of 1.00 on its own; six at the small N
            (
                "few rounds at the large N",
                [pair(16, 0.98, 1.02, 6), pair(2048, 1.58, 1.58, 1)],
                "inconclusive",
            ),
            ("no pair", [], "inconclusive"),
            ("a gap", [pair(16, 1.05, 1.09, 8), pair(32, 0.98, 1.0, 6)], "unreliable"),
            # a wide floor tests the method less finely; it disowns no figure
            ("a wide floor", [pair(16, 0.95, 1.04, 8)], "reliable"),
            ("a wide penalty", [pair(16, 0.99, 1.01, 8)], "partly reliable", [Wide()]),
            ("quiet", [pair(16, 0.99, 1.01, 8), pair(32, 0.995, 1.0, 6)], "reliable"),
        ]
        for what, pairs, expected, *cells in cases:
            with self.subTest(what):
                found = noise.assess(pairs, 0.02, *cells)
                self.assertEqual(found["verdict"], expected)
                view = v.View("t", "", [], [verdict.section(found, on=v.ALL)])
                head = verdict.HEADS[expected][0]
                others = [h for k, (h, _) in verdict.HEADS.items() if k != expected]
                for name, text in (
                    ("markdown", markdown.render(view)),
                    ("html", browser.Tree.parse(html.render(view)).text()),
                    ("console", " ".join(" ".join(console.render(view)).split())),
                ):
                    self.assertIn(head, text, name)
                    self.assertFalse([h for h in others if h in text], name)
                    for reason in found["reasons"]:
                        self.assertIn(reason, text)
                if pairs:
                    rows = verdict.pairs_table(found).rows
                    few = [r[-1] for r in rows if r[2] == 2048]
                    self.assertEqual(few, ["too few rounds"] * len(few))

    def test_a_build_s_pairs_keep_one_order_at_every_n(self):
        aa = [pair(16, 0.99, 1.01, 8), pair(16, 0.99, 1.01, 8), pair(32, 0.99, 1.01, 8)]
        aa += [pair(32, 0.99, 1.01, 8), pair(16, 0.99, 1.01, 8, build="other")]
        for p, name in zip(aa, ["a", "b", "b", "a", "c"]):
            p["program"] = name
        rows = verdict.build_table({"aa": aa}, "b").rows
        self.assertEqual(
            [(r[0], r[1].split(" /")[0]) for r in rows],
            [(16, "a"), (16, "b"), (32, "a"), (32, "b")],
        )

    def test_a_summary_from_before_verdicts_says_it_has_no_pair(self):
        self.assertEqual(verdict.banner({"aa": [], "reliable": True}).text, verdict.NO_PAIR)
        self.assertIsNone(verdict.banner({}))


if __name__ == "__main__":
    unittest.main()
