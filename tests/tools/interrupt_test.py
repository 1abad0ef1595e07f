"""A run cut short keeps what it measured: SIGINT and SIGTERM end the running program and
write the completed rounds, marked as interrupted; --resume continues them; an export that
cannot be written leaves the previous one whole."""

import io
import json
import os
import signal
import subprocess
import time
import unittest
from contextlib import redirect_stderr, redirect_stdout
from unittest import mock

import toolpath
from fakelist import BASE, CHECKED
from suite_test import SuiteCase
from suitelib import cli
from suitelib.core import meta
from suitelib.core.interruption import Interruption
from suitelib.output.header import header_lines

# Cells per round: b1 x (BASE, CHECKED) at N = 2; the fakes' calls count per program.
ROUNDS = 4
# The meta of an interrupted summary of each mode, as the modes wrote them; the count and the
# study had been resumed once before, and the study was cut in a sweep of further rounds.
STORED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "stored-meta.json")


class StoredMetaTest(unittest.TestCase):
    """What --resume and compare read back: a summary's meta, as its mode's record."""

    def test_each_mode_reads_back_into_its_record_and_writes_the_same_json(self):
        with open(STORED, encoding="utf-8") as f:
            stored = json.load(f)
        kinds = {"run": meta.TimingMeta, "count": meta.CountMeta, "scale": meta.ScaleMeta}
        self.assertEqual(set(stored), set(kinds))
        for name, summary in stored.items():
            with self.subTest(name):
                record = meta.from_summary(summary)
                self.assertIs(type(record), kinds[name])
                self.assertIsInstance(record.interrupted, Interruption)
                # key for key, in the same order
                self.assertEqual(json.dumps(record.to_dict()), json.dumps(summary["meta"]))
        self.assertIsNotNone(meta.from_summary(stored["scale"]).study.open_sweep)

    def test_a_stop_by_the_rule_says_why_its_widest_interval_is_past_the_target(self):
        run = {"rounds": 9, "seconds": 30.0, "target": 0.02, "widest_cell": "p b N=2"}
        run |= {"pad_var": "SUITE_PAD", "pad_max": 4096, "pinning": "pinned to CPU 1"}
        cases = [  # reason, widest, what follows the cell
            ("converged", 0.045, ": outside the answer, or in two groups; target +-2%)"),
            ("converged", 0.02, "; target +-2%)"),
            ("time cap", 0.045, "; target +-2%)"),
            ("bare", 0.045, "; target +-2%)"),
        ]
        for reason, widest, tail in cases:
            with self.subTest(reason=reason, widest=widest):
                of = {"widest_of": "ns"} if reason == "bare" else {}
                reason = "converged" if reason == "bare" else reason
                record = {"meta": {"run": run | {"reason": reason, "widest": widest} | of}}
                line = [l for l in header_lines(meta.from_summary(record)) if l[:7] == "rounds:"]
                self.assertTrue(line[0].endswith("p b N=2" + tail), line)
                self.assertEqual("no penalty to settle" in line[0], bool(of), line)
                self.assertEqual("+-4.5% of ns per multiply-add, p b" in line[0], bool(of), line)

    def test_an_older_summary_reads_with_what_it_has_and_a_part_of_another_kind_is_refused(self):
        old = meta.from_summary({"meta": {"machine": {"cpu": "c"}, "options": {"reps": 3}}})
        lines = header_lines(old)
        self.assertIn("machine: c, ? cores", lines[0])
        self.assertIn("rounds 3", lines[-1])  # version 1 called them "reps"
        self.assertIsNone(old.interrupted)
        cut = meta.from_summary({"meta": {"interrupted": {"reason": "stopped by SIGINT"}}})
        self.assertEqual(cut.interrupted.signal, "SIGINT")
        bad = [
            {"meta": {"builds": []}},
            {"meta": {"interrupted": "SIGINT"}},
            {"mode": "scale", "meta": {"study": 3}},
            {"mode": "unknown", "meta": {}},
            {"meta": []},
        ]
        for summary in bad:
            with self.subTest(summary):
                self.assertRaises(ValueError, meta.from_summary, summary)


class InterruptTest(SuiteCase):
    def start(self, *options, rounds=ROUNDS):
        return subprocess.Popen(
            self.command(*options, rounds=rounds),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )

    def wait_for(self, path, timeout=60):
        end = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), end, f"{path} never appeared")
            time.sleep(0.05)

    def programs(self, sleep_call=None, seconds=30):
        """BASE and CHECKED at 100 and 300 ms; CHECKED's call sleep_call sleeps first, and
        logs before it does."""
        self.log = os.path.join(self.tmp.name, "calls.log")
        slow = {"sleep": {str(sleep_call): seconds}} if sleep_call else {}
        self.build(
            "b1",
            {BASE: {"times": [100]}, CHECKED: {"times": [300], "log": self.log, **slow}},
        )
        return os.path.join(self.root, "b1", "bin", CHECKED)

    def calls(self):
        with open(self.log) as f:
            return len(f.readlines())

    def wait_for_calls(self, count, timeout=60):
        """Until CHECKED has been started count times, then a little more: inside its run."""
        end = time.monotonic() + timeout
        while not (os.path.exists(self.log) and self.calls() == count):
            self.assertLess(time.monotonic(), end, f"no call {count}")
            time.sleep(0.05)
        time.sleep(0.2)

    def test_each_signal_in_the_middle_of_a_run_keeps_the_rounds_done(self):
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(sig.name):
                self.tearDown()
                self.setUp()
                exe = self.programs(sleep_call=3)
                proc = self.start()
                self.wait_for_calls(3)  # now inside CHECKED's third run, asleep
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, code, err)
                self.assertNotIn("Traceback", err)
                self.assertIn(f"interrupted by {sig.name}", err)
                time.sleep(0.3)
                self.assertFalse(os.path.exists(exe + ".woke.3"), "the program outlived the run")
                data = self.summary()
                cut = data["meta"]["interrupted"]
                self.assertEqual((cut["signal"], cut["rounds_done"]), (sig.name, 2))
                # the command that continues it, as the README's commands are typed
                self.assertEqual(cut["resume"], f"python3 tools/suite.py run --resume {self.out}")
                self.assertEqual(data["meta"]["run"]["reason"], "interrupted")
                self.assertEqual({c["rounds"] for c in data["cells"]}, {2})
                _, rows = self.csv_rows()
                self.assertEqual({r["round"] for r in rows}, {"1", "2"})
                self.assertIn("INTERRUPTED: stopped by", out)
                compare = subprocess.run(
                    toolpath.command("compare.py", *[os.path.join(self.out, "summary.json")] * 2),
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(compare.returncode, 0, compare.stderr)

    def test_a_second_signal_ends_at_once(self):
        self.programs(sleep_call=3)
        gnuplot = os.path.join(self.tmp.name, "gnuplot")
        with open(gnuplot, "w") as f:  # the exports' plots take long: time for a second signal
            f.write("#!/bin/sh\nsleep 30\n")
        os.chmod(gnuplot, 0o755)
        proc = self.start("--gnuplot", gnuplot)
        self.wait_for_calls(3)
        proc.send_signal(signal.SIGTERM)
        self.wait_for(os.path.join(self.out, ".exports.new", "summary.json"))
        time.sleep(0.3)
        start = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(proc.returncode, 130, err)
        self.assertNotIn("Traceback", err)
        self.assertIn("interrupted by SIGINT: the exports in the output folder are left", err)
        # The set was not whole: none of it is in place, and its stage is gone.
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))
        self.assertFalse(os.path.exists(os.path.join(self.out, ".exports.new")))

    def test_resume_gives_what_an_uninterrupted_run_gives(self):
        self.programs()
        whole = self.suite("--seed", "7", rounds=ROUNDS)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        expected, (_, expected_rows) = self.summary(), self.csv_rows()

        self.tearDown()
        self.setUp()
        self.programs(sleep_call=3)
        proc = self.start("--seed", "7")
        self.wait_for_calls(3)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 143)
        self.assertEqual(self.summary()["meta"]["interrupted"]["rounds_done"], 2)

        wrong = subprocess.run(
            toolpath.command("suite.py", "--resume", self.out, "--list", self.list, "--seed", "8"),
            capture_output=True,
            text=True,
        )
        self.assertEqual(wrong.returncode, 2)
        self.assertEqual(len(toolpath.messages(wrong.stderr)), 1, wrong.stderr)
        self.assertIn("--seed 8 differs from the interrupted run's 7", wrong.stderr)

        resumed = subprocess.run(
            toolpath.command(
                "suite.py",
                "--resume",
                self.out,
                "--build-root",
                self.root,
                "--list",
                self.list,
                "--matgen",
                os.environ["MATGEN"],
            ),
            capture_output=True,
            text=True,
        )
        self.assertEqual(resumed.returncode, 0, resumed.stderr)
        got, (_, rows) = self.summary(), self.csv_rows()
        self.assertNotIn("interrupted", got["meta"])
        self.assertEqual(got["meta"]["run"]["resumed"], 2)
        figures = lambda data: [
            (c["program"], c["n"], c["rounds"], c["round_ns"], c["ratio"], c["ratio_lo"])
            for c in data["cells"]
        ]
        self.assertEqual(figures(got), figures(expected))
        keys = ("build", "program", "n", "round", "run", "ms", "pad")
        pick = lambda rows: [tuple(r[k] for k in keys) for r in rows]
        self.assertEqual(sorted(pick(rows)), sorted(pick(expected_rows)))


class AtomicExportTest(SuiteCase):
    def run_in_process(self, *options):
        err, out = io.StringIO(), io.StringIO()
        with redirect_stderr(err), redirect_stdout(out):
            code = cli.main(self.command(*options, rounds=1)[3:])
        return code, err.getvalue()

    def test_a_failed_write_leaves_the_previous_exports_whole(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [300]}})
        code, err = self.run_in_process()
        self.assertEqual(code, 0, err)
        before = {n: self.read(n) for n in ("summary.json", "runs.csv", "summary.md")}
        self.build("b2", {BASE: {"times": [100]}})
        full = OSError(28, "No space left on device")
        with mock.patch("os.fsync", side_effect=full):
            code, err = self.run_in_process("--builds", "b1", "b2")
        self.assertEqual(code, 1)
        self.assertRegex(toolpath.messages(err)[-1], r"^suite: cannot write .*runs\.csv: No space")
        self.assertEqual({n: self.read(n) for n in before}, before)
        self.assertEqual([f for f in os.listdir(self.out) if f.endswith(".tmp")], [])
        json.loads(before["summary.json"])


if __name__ == "__main__":
    unittest.main()
