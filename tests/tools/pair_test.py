"""suite.py pair: alternating runs of two commands and the median of their per-pair ratios."""

import os
import subprocess
import tempfile
import unittest

import toolpath
from fakeprog import make_program
from suitelib.core import stats
from suitelib.modes import pair

MATGEN = os.environ["MATGEN"]


class PairTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.matrix = os.path.join(self.tmp.name, "m.txt")
        subprocess.run([MATGEN, "2", self.matrix], check=True, capture_output=True)

    def program(self, name, config):
        path = os.path.join(self.tmp.name, name)
        make_program(path, config)
        return [path, self.matrix, os.path.join(self.tmp.name, name + ".out")]

    def pair(self, *args):
        cmd = toolpath.command("suite.py", "pair", "--cpu", "none", *args)
        return subprocess.run(cmd, capture_output=True, text=True, timeout=300)

    def test_the_ratio_of_the_programs_own_times_pair_by_pair(self):
        # A's times step up with a drift that B shares: every pair's ratio is exactly 2.
        slow_times = [200, 200, 220, 240, 260, 280, 300, 320]
        fast_times = [100, 100, 110, 120, 130, 140, 150, 160]
        cases = [  # exact times offered, what the first line says, the answer
            (True, "timed: the programs' exact time", "A/B: 2.000, 95% interval 2.000-2.000"),
            # whole milliseconds: each ratio may be off by a step of each (1/260 + 1/130)
            (
                False,
                "timed: the programs' own Time= figures",
                "A/B: 2.000, 95% interval 1.977-2.023",
            ),
        ]
        for exact, timed, answer in cases:
            with self.subTest(exact=exact):
                slow = self.program(f"slow{exact}", {"times": slow_times, "exact": exact})
                fast = self.program(f"fast{exact}", {"times": fast_times, "exact": exact})
                proc = self.pair("--pairs", "7", "--", *slow, ":::", *fast)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = proc.stdout.splitlines()
                self.assertTrue(all(len(line) <= 100 for line in lines))  # long commands wrapped
                said = " ".join(proc.stdout.split())
                self.assertIn(f"7 pairs after one warm-up pair; {timed}", said)
                self.assertRegex(said, r" A: median 260\.0 ms \(min 200\.0 ms, max 320\.0 ms\): ")
                self.assertIn(f"{answer}, range 2.000-2.000", lines)
                self.assertRegex(
                    lines[-1], r"^A took 2\.00 \[[\d.-]+\] times B's time: A is slower\.$"
                )

    def test_few_pairs_say_what_their_interval_covers_and_wall_time_needs_no_report(self):
        true = ["/bin/true"]
        proc = self.pair("--pairs", "3", "--", *true, ":::", *true)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("timed: wall time", proc.stdout)
        self.assertIn("coverage only", proc.stdout)
        self.assertIn("too few pairs to say more", proc.stdout.splitlines()[-1])

    def test_the_last_line_says_what_the_interval_lets_one_say(self):
        cases = [  # the pairs' ratios, the sentence's end
            ([0.80, 0.81, 0.79, 0.80, 0.82, 0.80], "A is faster."),
            ([1.00, 1.01, 0.99, 1.00, 1.005, 0.995], "no measurable difference (within +-2%)."),
            ([0.95, 1.06, 1.00, 0.97, 1.04, 1.01], "cannot be told apart at this width (+-5.5%)."),
        ]
        for ratios, end in cases:
            with self.subTest(end=end):
                text = pair.verdict_sentence(stats.interval(ratios))
                self.assertTrue(text.startswith("A took "), text)
                self.assertTrue(text.endswith(end), text)

    def test_faults_end_in_one_line(self):
        good = self.program("good", {"times": [100]})
        bad = self.program("bad", {"faults": {"*": "exit"}})
        cases = [  # what, arguments, exit code, words of the line
            ("no separator", ["--", *good], 2, ":::"),
            ("an empty command", ["--", *good, ":::"], 2, "both commands"),
            ("a third command", ["--", *good, ":::", *good, ":::", *good], 2, "two commands"),
            ("pairs not a number", ["--pairs", "x", "--", *good, ":::", *good], 2, "--pairs"),
            ("a failing command", ["--", *good, ":::", *bad], 1, "exit code 1"),
            (
                "own time without a report",
                ["--time", "own", "--", "/bin/true", ":::", *good],
                1,
                "Time=",
            ),
            (
                "an exact time its report contradicts",
                ["--", *good, ":::", *self.program("liar", {"faults": {"*": "badexact"}})],
                1,
                "disagrees with the report's Time= 100 ms",
            ),
        ]
        for what, args, code, words in cases:
            with self.subTest(what):
                proc = self.pair(*args)
                self.assertEqual(proc.returncode, code, proc.stderr)
                self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)


if __name__ == "__main__":
    unittest.main()
