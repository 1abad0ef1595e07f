"""What a timing run leaves a reader, end to end against fake programs: report.html as headless
Chromium renders it (its headline tables against summary.json, every plot decoded, nothing
loaded from anywhere, no sideways scrolling of the page on a narrow screen), the counts of a
counting run in it, the console headline's width and figures, and benchmark.json as Google
Benchmark's own compare.py reads it.

Chromium is CHROMIUM or 'chromium' on PATH; compare.py is GBENCH_COMPARE (default Debian's
/usr/share/benchmark/compare.py, package libbenchmark-tools), run by GBENCH_PYTHON (default
/usr/bin/python3, which has Debian's python3-scipy). Where one is absent its test is skipped,
except under CI=true, where tools/setup.sh has installed both and a skip would hide a fault.
REPORT_SCREENSHOT, when set, is where the wide screenshot of the report is kept."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

MATGEN = os.environ["MATGEN"]

import browser  # noqa: E402
import fakelist  # noqa: E402
import inprocess  # noqa: E402
import toolpath  # noqa: E402
from fakelist import BASE, CHECKED, DOT, DOT_ALT, PEER  # noqa: E402
from fakeprog import make_program  # noqa: E402
from fakevalgrind import make_valgrind  # noqa: E402

DIMS = (2, 3)
ROUNDS = 3
WIDTH = 100
COMPARE = os.environ.get("GBENCH_COMPARE", "/usr/share/benchmark/compare.py")
GB_PYTHON = os.environ.get("GBENCH_PYTHON", "/usr/bin/python3")
IN_CI = os.environ.get("CI") == "true"

# Per build, program: times in ms, used in turn by the calls of one N. b1 has a penalty, a
# gain, a peer and an A/A pair; b2 a program within the noise of its baseline.
TIMES = {
    "b1": {
        BASE: [100, 103, 98],
        CHECKED: [310, 290, 300],
        PEER: [150, 151, 149],
        DOT: [60, 62, 61],
        DOT_ALT: [61, 60, 62],
    },
    "b2": {
        BASE: [100, 104, 97],
        CHECKED: [101, 100, 99],
        PEER: [100],
        DOT: [50, 52],
        DOT_ALT: [51, 50],
    },
}
COUNTS = {  # the fake valgrind's totals for the passes of each program
    BASE: {
        "instr": 7 * 10**8,
        "reads": 2 * 10**8,
        "writes": 10**6,
        "d1": 10**7,
        "ll": 10,
        "l2": 99,
    },
    CHECKED: {
        "instr": 28 * 10**8,
        "reads": 15 * 10**8,
        "writes": 10**6,
        "d1": 10**8,
        "ll": 10,
        "l2": 500,
    },
}


def absent(what, where):
    """Skips a test whose tool is missing; under CI the tool must be there."""
    message = f"{what} not found ({where}): this test needs it"
    if IN_CI:
        raise AssertionError(message + " (tools/setup.sh installs it)")
    raise unittest.SkipTest(message)


def expected_kind(lo, hi, target=0.02):
    """What an interval shows, from its own ends alone."""
    if lo > 1:
        return "penalty"
    if hi < 1:
        return "gain"
    return "noise" if lo >= 1 - target - 1e-9 and hi <= 1 + target + 1e-9 else "unclear"


def build_tree(root, times):
    for build, programs in times.items():
        folder = os.path.join(root, build)
        os.makedirs(os.path.join(folder, "bin"))
        compiler = os.path.join(folder, "fakecc")
        with open(compiler, "w") as f:
            f.write("#!/bin/sh\necho 'fakecc (Fake) 9.9'\n")
        os.chmod(compiler, 0o755)
        with open(os.path.join(folder, "CMakeCache.txt"), "w") as f:
            f.write(
                "CMAKE_BUILD_TYPE:STRING=Release\n"
                f"CMAKE_CXX_COMPILER:FILEPATH={compiler}\n"
                "CMAKE_CXX_FLAGS:STRING=-m32\nCMAKE_CXX_FLAGS_RELEASE:STRING=-O2\n"
            )
        for program, ms in programs.items():
            make_program(os.path.join(folder, "bin", program), {"times": ms})


def console_table(lines):
    """{(program, against): {n: text}} from a build's console table, a pipe table whose first
    column names the program, or on a '  vs ' line whom it is against."""
    heads = [c.strip() for c in lines[0].strip("|").split("|")]
    out, program = {}, None
    for line in lines[2:]:
        cols = [c.strip() for c in line.strip("|").split("|")]
        label = line.strip("|").split("|")[0]
        if label.startswith("   vs "):
            key = (program, cols[0].split()[1])
        elif cols[0] == "peers:":
            continue
        else:
            program = cols[0]
            key = (program, BASE)
        out[key] = {int(h[2:]): c for h, c in zip(heads, cols) if h.startswith("N=") and c}
    return out


class ReportTest(unittest.TestCase):
    """Two timing runs and one counting run, made once for every test."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = cls.tmp.name
        cls.root = os.path.join(base, "build")
        cls.list = fakelist.write(os.path.join(base, "programs.json"))
        build_tree(cls.root, TIMES)
        cls.counted = os.path.join(base, "counted")
        valgrind = os.path.join(base, "valgrind")
        make_valgrind(valgrind, COUNTS)
        cls.count_proc = cls.suite(
            "count",
            "--out",
            cls.counted,
            "--builds",
            "b1",
            "--programs",
            BASE,
            CHECKED,
            "--valgrind",
            valgrind,
            "--cache-model",
            "I1=32K,8,64 D1=32K,8,64 L2=512K,8,64 LL=32M,16,64",
            "--jobs",
            "2",
        )
        # a: the counts named by --counts; b, another run for the comparison: the counts a
        # counting run left in its output folder
        cls.a, cls.b = os.path.join(base, "a"), os.path.join(base, "b")
        cls.proc_a = cls.timing(cls.a, "--counts", cls.counted)
        os.makedirs(cls.b)
        shutil.copy(os.path.join(cls.counted, "counts.csv"), cls.b)
        cls.proc_b = cls.timing(cls.b, "--seed", "2")
        cls.rendered = {}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def suite(cls, *options):
        cmd = toolpath.command(
            "suite.py",
            *options,
            "--build-root",
            cls.root,
            "--matgen",
            MATGEN,
            "--list",
            cls.list,
            "--dims",
            *map(str, DIMS),
        )
        return inprocess.suite(inprocess.script_args(cmd))

    @classmethod
    def timing(cls, out, *options):
        return cls.suite(
            "--out",
            out,
            "--builds",
            "b1",
            "b2",
            "--rounds",
            str(ROUNDS),
            "--min-time",
            "0",
            "--cpu",
            "none",
            *options,
        )

    def setUp(self):
        for proc in (self.count_proc, self.proc_a, self.proc_b):
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def load(self, folder, name="summary.json"):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return json.load(f)

    def cells(self, folder):
        return {(c["build"], c["program"], c["n"]): c for c in self.load(folder)["cells"]}

    def penalties(self, folder):
        """(build, program, against, n, median, lo, hi, kind, coverage) of every penalty in
        the summary, as the headline must show them."""
        out = []
        for (build, program, n), c in self.cells(folder).items():
            if program in (BASE, DOT_ALT):
                continue
            if c["ratio"] is not None:
                kind = expected_kind(c["ratio_lo"], c["ratio_hi"])
                out.append(
                    (build, program, BASE, n, c["ratio"], c["ratio_lo"], c["ratio_hi"], kind, c)
                )
            if c["peer_ratio"] is not None:
                kind = expected_kind(c["peer_ratio_lo"], c["peer_ratio_hi"])
                out.append(
                    (
                        build,
                        program,
                        c["peer"],
                        n,
                        c["peer_ratio"],
                        c["peer_ratio_lo"],
                        c["peer_ratio_hi"],
                        kind,
                        c,
                    )
                )
        return out

    def render(self, folder, width=1280, height=2000):
        """(DOM tree, probe record) of a folder's report; each page and size is opened once,
        the wide one with a screenshot (REPORT_SCREENSHOT for the first run's)."""
        exe = browser.find()
        if not exe:
            absent("chromium", "CHROMIUM or chromium on PATH; Debian package chromium")
        key = (folder, width, height)
        if key not in self.rendered:
            shot = None
            if width == 1280:
                shot = os.path.join(self.tmp.name, f"{os.path.basename(folder)}.png")
                if folder == self.a and os.environ.get("REPORT_SCREENSHOT"):
                    shot = os.environ["REPORT_SCREENSHOT"]
            dom, probe = browser.open_page(
                exe, os.path.join(folder, "report.html"), width, height, shot
            )
            self.rendered[key] = (browser.Tree.parse(dom), probe, shot)
        return self.rendered[key]

    def test_the_headline_in_the_browser_shows_the_summary_s_penalties(self):
        tree, probe, shot = self.render(self.a)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        expected = self.penalties(self.a)
        kinds = {e[7] for e in expected}
        self.assertLessEqual({"penalty", "gain"}, kinds)  # the run shows both and a third
        self.assertTrue(kinds & {"noise", "unclear"})
        seen = 0
        for build, program, against, n, median, lo, hi, kind, cell in expected:
            with self.subTest(build=build, program=program, against=against, n=n):
                table = tree.find("table", data_build=build, **{"class": "headline"})
                self.assertIsNotNone(table)
                row = table.find("tr", data_program=program, data_against=against)
                self.assertIsNotNone(row, f"no headline line for {program} against {against}")
                td = row.find("td", data_n=str(n))
                few = "~" if cell["coverage"] < 0.95 else ""
                self.assertEqual(td.find("span", **{"class": "v"}).text(), f"{median:.2f}{few}")
                self.assertEqual(
                    td.find("span", **{"class": "ci"}).text(), f"{lo:.2f}\u2013{hi:.2f}"
                )
                self.assertIn(kind, td.classes())
                seen += 1
        shown = [
            td
            for table in tree.find_all("table", **{"class": "headline"})
            for td in table.find_all("td")
            if td.attrs.get("data-kind")
        ]
        self.assertEqual(len(shown), seen)  # and no penalty that is not in the summary
        # the A/A pairs and the verdict beside them
        for pair in self.load(self.a)["meta"]["noise"]["aa"]:
            aa = tree.find("table", data_build=pair["build"], **{"class": "aa"})
            td = aa.find("td", data_n=str(pair["n"]))
            self.assertEqual(td.text(), f"{pair['ratio']:.3f}")
        answer = tree.find("section", id="answer").text()
        verdict = self.load(self.a)["meta"]["noise"]["verdict"]
        banner = {
            "reliable": "Reliable: no A/A pair timed the same program differently",
            "partly reliable": "PARTLY RELIABLE: no A/A pair timed the same program differently",
            "unreliable": "UNRELIABLE RUN",
            "inconclusive": "INCONCLUSIVE: the run's noise cannot be judged",
        }
        self.assertIn(banner[verdict], answer)
        self.assertIn(f"{CHECKED}: ", answer)  # a sentence for the program
        # the plots and the counts' plot decoded and shown; nothing loaded from anywhere
        images = probe["images"]
        self.assertEqual(len(images), 3 if shutil.which("gnuplot") else 0)
        for image in images:
            self.assertTrue(image["complete"] and image["width"] > 0 and image["shown"] > 0)
        self.assertEqual(probe["fetched"], [])
        self.assertEqual(probe["refused"], [])
        # the details are there, folded
        details = tree.find("section", id="details").find("details")
        self.assertNotIn("open", details.attrs)
        self.assertIn("ns/madd", details.text())

    def test_the_counts_of_a_counting_run_are_in_both_reports(self):
        counted = self.cells(self.counted)
        for folder in (self.a, self.b, self.counted):
            with self.subTest(folder=os.path.basename(folder)):
                tree, probe, _ = self.render(folder)
                tables = list(tree.find_all("table", data_build="b1", **{"class": "counts"}))
                self.assertEqual(len(tables), 2)  # instructions, D1 misses
                row = [tr for tr in tables[0].find_all("tr") if CHECKED in tr.text()][0]
                cell = counted[("b1", CHECKED, DIMS[0])]
                self.assertIn(f"{cell['instr_per_madd']:.3g}", row.text())
                self.assertIn(f"({cell['instr_vs_baseline']:.2f}\u00d7)", row.text())
                self.assertEqual(probe["refused"], [])

    def test_on_a_phone_only_the_tables_and_plots_scroll_sideways_and_nothing_is_cut(self):
        for folder in (self.a, self.counted):
            with self.subTest(folder=os.path.basename(folder)):
                tree, probe, _ = self.render(folder, 390, 900)
                self.assertLessEqual(probe["page_width"], probe["window_width"])
                self.assertEqual(probe["cut"], [])
                for table in tree.find_all("table"):
                    self.assertIn("scroll", table.parent.classes())
                # each plot at the size it was drawn at, its text as legible as drawn
                images = list(tree.find_all("img"))
                self.assertEqual(len(images), len(probe["images"]))
                for img, seen in zip(images, probe["images"]):
                    self.assertGreaterEqual(seen["shown"], int(img.attrs["width"]) - 1)
                # the page opens with its answer
                self.assertIn(tree.find("section").attrs["id"], ("answer", "counts"))

    def test_the_page_refers_to_nothing_outside_itself(self):
        with open(os.path.join(self.a, "report.html"), encoding="utf-8") as f:
            text = f.read()
        tree = browser.Tree.parse(text)
        self.assertEqual([n.tag for n in tree.find_all("script")], [])
        self.assertEqual([n.tag for n in tree.find_all("link")], [])
        for node in tree.walk():
            for name in ("src", "href"):
                value = node.attrs.get(name)
                if value is not None:
                    self.assertRegex(value, r"^(data:|#)", f"{node.tag} {name}")
        self.assertNotRegex(text, r"url\(|@import")
        policy = tree.find("meta", http_equiv="Content-Security-Policy")
        self.assertIn("default-src 'none'", policy.attrs["content"])

    def test_the_console_fits_100_columns_and_holds_the_summary_s_penalties(self):
        for line in (self.proc_a.stdout + self.proc_a.stderr).splitlines():
            self.assertLessEqual(len(line), WIDTH, line)
        out = self.proc_a.stdout
        self.assertNotIn("ns/madd", out)  # the details table is behind --details
        self.assertIn(os.path.join(self.a, "report.html"), out)
        verdict = self.load(self.a)["meta"]["noise"]["verdict"]
        first = {
            "reliable": "Reliable: ",
            "partly reliable": "PARTLY RELIABLE: ",
            "inconclusive": "INCONCLUSIVE: ",
        }
        self.assertIn(first.get(verdict, "UNRELIABLE RUN:"), out)
        tables = {}
        for block in out.split("\n\n"):
            m = re.match(r"(b\d) \(.*\)\npenalty: median and 95% interval", block)
            if m:
                tables[m.group(1)] = console_table(block.splitlines()[2:])
        self.assertEqual(set(tables), {"b1", "b2"})
        for build, program, against, n, median, lo, hi, kind, cell in self.penalties(self.a):
            with self.subTest(build=build, program=program, against=against, n=n):
                half = max(hi / median - 1, 1 - lo / median)
                self.assertLess(median, 10)  # two decimals below 10
                few = cell["coverage"] < 0.95
                far, near = max(hi / median - 1, 1 - lo / median), min(
                    hi / median - 1, 1 - lo / median
                )
                if few:
                    text = f"{median:.2f} ~{cell['coverage']:.0%}"
                elif far > 0.02 and far - near > far / 3:
                    text = f"{median:.2f} [{lo:.2f}-{hi:.2f}]"
                else:
                    text = (
                        f"{median:.2f} +-{half:.1%}"
                        if half < 0.0195
                        else f"{median:.2f} +-{half:.0%}"
                    )
                self.assertEqual(tables[build][(program, against)][n], text)

    def test_compare_py_compares_two_runs_with_a_u_test_per_program_build_and_n(self):
        if not os.path.exists(COMPARE):
            absent("compare.py", f"{COMPARE}; Debian package libbenchmark-tools")
        if not os.access(GB_PYTHON, os.X_OK):
            absent("the python with scipy", GB_PYTHON)
        proc = subprocess.run(
            [
                GB_PYTHON,
                COMPARE,
                "--no-color",
                "benchmarks",
                os.path.join(self.a, "benchmark.json"),
                os.path.join(self.b, "benchmark.json"),
            ],
            capture_output=True,
            text=True,
            timeout=120,
        )
        if "No module named" in proc.stderr:
            absent("compare.py's modules", proc.stderr.strip().splitlines()[-1])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        for build, program, n in self.cells(self.a):
            name = f"{program}/{build}/N:{n}"
            with self.subTest(name):
                self.assertRegex(proc.stdout, rf"(?m)^{re.escape(name)}\s+[-+]\d")
                self.assertRegex(proc.stdout, rf"(?m)^{re.escape(name)}_pvalue\s+\d\.\d+")
                self.assertRegex(proc.stdout, rf"(?m)^{re.escape(name)}_median\s")

    def test_every_cell_is_a_benchmark_whose_rounds_are_its_repetitions(self):
        data = self.load(self.a, "benchmark.json")
        self.assertEqual(data["context"]["host_name"], self.load(self.a)["meta"]["machine"]["host"])
        entries = {}
        for e in data["benchmarks"]:
            entries.setdefault(e["run_name"], {})[e.get("aggregate_name", "")] = entries.get(
                e["run_name"], {}
            ).get(e.get("aggregate_name", ""), []) + [e]
        for (build, program, n), cell in self.cells(self.a).items():
            with self.subTest(program=program, build=build, n=n):
                got = entries[f"{program}/{build}/N:{n}"]
                reps = got[""]
                self.assertEqual([e["real_time"] for e in reps], cell["round_ns"])
                self.assertEqual([e["repetition_index"] for e in reps], list(range(ROUNDS)))
                self.assertTrue(all(e["time_unit"] == "ns" for e in reps))
                self.assertAlmostEqual(got["median"][0]["real_time"], cell["ns"])
                if cell["ratio"] is not None and program != BASE:
                    self.assertAlmostEqual(got["median"][0]["vs_baseline"], cell["ratio"])


class OptionsTableTest(unittest.TestCase):
    def test_a_long_option_wraps_on_a_wide_screen_and_an_unset_one_says_so(self):
        from suitelib.output import header, html, view as v

        exe = browser.find()
        if not exe:
            absent("chromium", "CHROMIUM or chromium on PATH; Debian package chromium")
        programs = [f"program_number_{i}" for i in range(40)]  # far wider than 1280 px
        table = header.options_table({"programs": programs, "rounds": None, "seed": 1})
        self.assertEqual(table.rows[1], ["rounds", "not given"])
        page = html.render(v.View("t", "", [], [v.Section("options", "Options", [table])]))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "report.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(page)
            _, probe = browser.open_page(exe, path, 1280, 600)
        self.assertLessEqual(probe["page_width"], probe["window_width"])
        self.assertEqual(probe["cut"], [])


if __name__ == "__main__":
    unittest.main()
