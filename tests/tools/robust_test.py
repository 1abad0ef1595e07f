"""The runner against faulty programs, full disks, closed streams and doctored folders: each
fault ends in its documented exit code and one line, within the run's deadline, and the
exports are either one whole run's or the previous ones."""

import contextlib
import dataclasses
import errno
import io
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from types import SimpleNamespace
from unittest import mock

import inprocess
import toolpath
from fakelist import BASE, CHECKED
from suite_test import SuiteCase
from suitelib import cli
from suitelib.core.errors import Failure, WriteFailure, read_json
from suitelib.core.runs import Run
from suitelib.analysis.countcells import CountCell
from suitelib.modes import common, resume
from suitelib.output import files, gnuplot, verdict
from suitelib.running import launch, outlock, rounds, runner, valgrind
from suitelib.running.launch import Host


class LaunchTest(unittest.TestCase):
    def test_every_wait_on_a_program_has_its_deadline(self):
        cases = [  # what, shell command, timeout, exit code, stdout, longest wait
            ("a background child holds stdout", "setsid sleep 10 & echo hi", 20, 0, b"hi\n", 3),
            ("a child in its group outlives it", "sleep 30 & echo hi", 20, 0, b"hi\n", 3),
            ("it runs past the deadline", "echo hi; exec sleep 30", 0.5, None, b"hi\n", 3),
            ("it floods its output", "head -c 20000000 /dev/zero", 20, 0, None, 10),
        ]
        launcher = launch.Launcher()
        for what, cmd, timeout, code, out, longest in cases:
            with self.subTest(what):
                start = time.monotonic()
                done = launcher.spawn(["sh", "-c", cmd], timeout)
                self.assertLess(time.monotonic() - start, longest)
                self.assertEqual(done.code, code, done)
                if out is not None:
                    self.assertEqual(done.stdout, out)
                self.assertLessEqual(len(done.stdout), launch.KEEP)
                self.assertEqual(done.timed_out, code is None)
                self.assertEqual(launcher.live(), [])

    def test_a_child_in_a_session_of_its_own_that_holds_the_output_ends_with_it(self):
        done = launch.Launcher().spawn(["sh", "-c", "setsid sleep 30 & sleep 0.2; echo $!"], 20)
        child = int(done.stdout)
        for _ in range(50):  # it is ended, then reaped by init: a moment
            if outlock._stat(child)[:1] in ([], [b"Z"]):
                break
            time.sleep(0.02)
        else:
            self.fail("the child outlived the program")

    def test_the_programs_group_ends_with_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            mark = os.path.join(tmp, "woke")
            done = launch.Launcher().spawn(["sh", "-c", f"(sleep 1; touch {mark}) & exit 0"], 10)
            self.assertEqual(done.code, 0)
            time.sleep(1.5)
            self.assertFalse(os.path.exists(mark), "a child of the program outlived it")

    def test_a_launcher_knows_its_own_running_groups_and_marks_its_programs(self):
        ours, other = launch.Launcher(), launch.Launcher()
        seen = []
        ours.watch(lambda groups: seen.append((groups, other.live())), "m" * 32)
        done = ours.spawn(["sh", "-c", f'echo "${launch.MARK_VAR}"; exit 3'], 10)
        self.assertEqual((done.code, done.stdout), (3, b"m" * 32 + b"\n"))
        # told of the group as it starts and as it ends; the other launcher saw none of it
        self.assertEqual(len(seen), 2)
        self.assertEqual([len(groups) for groups, _ in seen], [1, 0])
        self.assertEqual([theirs for _, theirs in seen], [[], []])
        # a Host made with a launcher of its own starts its programs through it
        Host(launcher=ours).launch(["true"], 10)
        self.assertEqual(len(seen), 4)
        ours.watch(None)
        ours.spawn(["true"], 10)
        self.assertEqual((len(seen), ours.live()), (4, []))


class ResultFileTest(unittest.TestCase):
    def test_a_result_file_is_checked_as_a_stream_and_only_a_regular_one(self):
        want = b"     1     2\n     3     4\n"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "r")

            def regular(data):
                return lambda: Path(path).write_bytes(data)

            def sparse():
                with open(path, "wb") as f:
                    f.truncate(20 << 30)  # 20 GB, no block of it written

            cases = [  # what, how the program leaves it, the reason (or "" for a match)
                ("the same bytes", regular(want), ""),
                ("a value off", regular(want.replace(b"4", b"5")), "first difference on line 2"),
                ("cut short", regular(want[:-3]), "23 bytes instead of 26"),
                ("longer", regular(want + b"x"), "27 bytes instead of 26"),
                ("20 GB sparse", sparse, "first difference on line 1"),
                ("missing", lambda: None, "no result file"),
                ("a FIFO", lambda: os.mkfifo(path), "not a regular file"),
                ("a link to /dev/zero", lambda: os.symlink("/dev/zero", path), "symbolic link"),
                ("a folder", lambda: os.mkdir(path), "not a regular file"),
            ]
            for what, make, why in cases:
                with self.subTest(what):
                    start = time.monotonic()
                    make()
                    got = runner.compare_file(path, want)
                    self.assertLess(time.monotonic() - start, 2)
                    if why:
                        self.assertIn(why, got)
                    else:
                        self.assertEqual(got, "")
                    if os.path.isdir(path) and not os.path.islink(path):
                        os.rmdir(path)
                    elif os.path.lexists(path):
                        os.remove(path)

    def test_a_summary_read_back_is_a_regular_file_of_a_sane_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo, huge = os.path.join(tmp, "fifo"), os.path.join(tmp, "huge.json")
            os.mkfifo(fifo)
            with open(huge, "wb") as f:
                f.truncate(1 << 40)
            for path, words in (
                ("/dev/zero", "not a regular file"),
                (fifo, "not a regular file"),
                (huge, "more than"),
            ):
                with self.subTest(path):
                    with self.assertRaises(Failure) as got:
                        read_json(path)
                    self.assertIn(words, str(got.exception))


class OptionRangeTest(unittest.TestCase):
    def test_every_numeric_option_refuses_what_the_system_cannot_take(self):
        cases = [  # subcommand, options
            ("pair", ["--cpu", "2147483648", "--", "true", ":::", "true"]),
            ("pair", ["--timeout", "2147484", "--", "true", ":::", "true"]),
            ("pair", ["--pairs", "100001", "--", "true", ":::", "true"]),
            ("count", ["--jobs", "1025"]),
            ("count", ["--timeout", "1e300"]),
            ("scale", ["--to", "100001"]),
            ("scale", ["--budget", "1e7"]),
            ("scale", ["--cpu", str(max(os.sched_getaffinity(0)) + 1)]),
        ]
        for name, argv in cases:
            with self.subTest(name=name, argv=argv):
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as got:
                    cli.parser(name).parse_args(argv)
                self.assertEqual(got.exception.code, 2)
                self.assertEqual(len(toolpath.messages(err.getvalue())), 1, err.getvalue())
                self.assertTrue(all(len(l) <= 100 for l in err.getvalue().splitlines()))

    def test_cpu_none_still_runs_unpinned(self):
        self.assertIsNone(cli.parser("pair").parse_args(["--cpu", "none", "--"]).cpu)


class ExportSetTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def publish(self, names, run_id, commit=True, kind="run"):
        stage = files.Stage(self.out, kind)
        for name in names:
            files.write_atomic(stage.dir / name, run_id)
        if commit:
            stage.commit()

    def contents(self):
        return {p.name: p.read_text() for p in self.out.iterdir() if not p.name.startswith(".")}

    def test_a_folder_holds_one_runs_set(self):
        self.publish(["summary.json", "plot.png"], "one")
        self.publish(["summary.json", "report.html"], "two")
        self.assertEqual(self.contents(), {"summary.json": "two", "report.html": "two"})
        self.publish(["summary.json", "report.html"], "three", commit=False)  # killed midway
        self.assertEqual(self.contents(), {"summary.json": "two", "report.html": "two"})
        self.assertIn("removed the unfinished exports", files.recover(self.out))
        self.assertFalse((self.out / files.STAGE).exists())

    def test_each_mode_replaces_only_its_own_set(self):
        """A counting run's files beside a timing run's: the timing run's report reads them."""
        self.publish(["summary.json", "plot.png"], "run 1")
        self.publish(["summary.json", "counts.csv"], "count 1", kind="count")
        self.publish(["summary.json", "report.html"], "run 2")
        self.assertEqual(
            self.contents(),
            {"summary.json": "run 2", "counts.csv": "count 1", "report.html": "run 2"},
        )

    def test_a_set_killed_while_it_was_put_in_place_is_completed(self):
        self.publish(["summary.json", "plot.png"], "one")
        stage = files.Stage(self.out, "run")
        files.write_atomic(stage.dir / "summary.json", "two")
        files.write_atomic(stage.dir / files.READY, "run\nsummary.json\n")
        os.replace(stage.dir / "summary.json", self.out / "summary.json")  # then killed
        self.assertIn("completed the set", files.recover(self.out))
        self.assertEqual(self.contents(), {"summary.json": "two"})
        self.assertEqual(files.recover(self.out), "")

    def test_a_failed_write_keeps_the_previous_file(self):
        self.publish(["summary.json"], "one")
        full = OSError(errno.ENOSPC, "No space left on device")
        with mock.patch.object(files.os, "fsync", side_effect=full):
            with self.assertRaises(WriteFailure) as got:
                self.publish(["summary.json"], "two")
        self.assertIn("No space left on device", str(got.exception))
        self.assertEqual(self.contents(), {"summary.json": "one"})

    def test_a_pipe_is_written_in_place(self):
        """compare --out /dev/stdout: a path that is no regular file is written to, not
        renamed over."""
        fifo = self.out / "pipe"
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(fifo.read_text()), daemon=True)
        reader.start()
        files.write_atomic(fifo, "a report\n")
        reader.join(10)
        self.assertEqual(got, ["a report\n"])
        self.assertTrue(fifo.is_fifo())

    def test_a_plot_cut_short_is_a_failed_write_and_leaves_nothing_behind(self):
        png, svg = self.out / "plot.png", self.out / "plot.svg"
        whole_png = gnuplot.PNG_START + b"data" + gnuplot.PNG_END
        whole_svg = '<svg xmlns="http://www.w3.org/2000/svg"><g/></svg>'
        cases = [  # what, the PNG and SVG the fake gnuplot writes, what run() ends in
            ("whole", whole_png, whole_svg, None),
            ("an empty PNG", b"", whole_svg, WriteFailure),
            ("a PNG cut short", whole_png[:-4], whole_svg, WriteFailure),
            ("an SVG cut short", whole_png, whole_svg[:20], WriteFailure),
            ("no output", None, None, gnuplot.PlotError),
        ]
        for what, png_bytes, svg_text, raised in cases:
            with self.subTest(what):
                fake = self.out / "fake-gnuplot"
                lines = ["#!/bin/sh"]
                if png_bytes is not None:
                    Path(self.tmp.name, "p").write_bytes(png_bytes)
                    Path(self.tmp.name, "s").write_text(svg_text)
                    lines += [
                        f"cp {self.tmp.name}/p '{gnuplot.staged(png)}'",
                        f"cp {self.tmp.name}/s '{gnuplot.staged(svg)}'",
                    ]
                fake.write_text("\n".join(lines) + "\n")
                fake.chmod(0o755)
                spawn = launch.Launcher().spawn
                if raised:
                    with self.assertRaises(raised):
                        gnuplot.run(spawn, str(fake), "", self.out / "plot.gp", [png, svg])
                else:
                    gnuplot.run(spawn, str(fake), "", self.out / "plot.gp", [png, svg])
                    self.assertEqual(png.read_bytes(), whole_png)
                leftovers = [p.name for p in self.out.iterdir() if p.name.endswith(".tmp")]
                self.assertEqual(leftovers, [])

    def test_a_failed_runs_record_that_cannot_be_written_still_counts_it(self):
        (self.out / "failed").write_text("a file where the folder should be")
        run = Run("b1", BASE, 2, 1, 1, ok=False, reason="exit code 1")
        lost = rounds.keep_failure(run, str(self.out / "r"), self.out)
        self.assertIn("could not be written", lost)


class LockTest(unittest.TestCase):
    def test_one_run_at_a_time_and_what_a_killed_one_left(self):
        with tempfile.TemporaryDirectory() as tmp:
            first = outlock.Lock(tmp, launch.Launcher())
            self.assertEqual(first.acquire(), [])
            with self.assertRaises(Failure) as got:
                outlock.Lock(tmp, launch.Launcher()).acquire()
            self.assertEqual(got.exception.code, 2)
            self.assertIn(f"in use by another run (process {os.getpid()})", str(got.exception))
            first.release()
            second = outlock.Lock(tmp, launch.Launcher())
            self.assertEqual(second.acquire(), [], "an owner that ended cleanly leaves nothing")
            second.release()

            # An owner killed while its program ran: the lock names both, and only a program
            # that the owner's mark proves its own is ended, and its counted run's temporary
            # folder removed.
            mark = "0123456789abcdef" * 2
            cases = [  # what, the program's environment, ended
                ("its program", {launch.MARK_VAR: mark}, True),
                ("a forged lock naming an unrelated process", {}, False),
                ("another run's program", {launch.MARK_VAR: "f" * 32}, False),
            ]
            for what, env, ended in cases:
                with self.subTest(what):
                    folder = tempfile.mkdtemp(prefix=valgrind.TEMPORARY)
                    self.addCleanup(shutil.rmtree, folder, True)
                    left = subprocess.Popen(
                        ["sleep", "60"],
                        start_new_session=True,
                        env={**os.environ, **env},
                        cwd=folder,
                    )
                    started = outlock._start_time(left.pid)
                    Path(tmp, outlock.NAME).write_text(
                        f"999999\nrun:{mark}\n{left.pid}:{started}\n1:1\n"
                    )
                    third = outlock.Lock(tmp, launch.Launcher())
                    lines = third.acquire()
                    third.release()
                    self.assertIn("(process 999999) ended without cleaning up", lines[0])
                    said = [f"ended its program still running (process group {left.pid})"]
                    self.assertEqual(lines[1:], said if ended else [])
                    self.assertEqual(os.path.exists(folder), not ended)
                    if not ended:
                        self.assertIsNone(left.poll())
                        left.kill()
                    self.assertEqual(left.wait(timeout=5), -signal.SIGKILL)

    def test_a_lock_that_is_no_regular_file_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as tmp:
            lock = os.path.join(tmp, outlock.NAME)
            for what, make in (
                ("a FIFO", lambda: os.mkfifo(lock)),
                ("a link", lambda: os.symlink(os.path.join(tmp, "elsewhere"), lock)),
                ("a folder", lambda: os.mkdir(lock)),
            ):
                with self.subTest(what):
                    make()
                    with self.assertRaises(Failure) as got:
                        outlock.Lock(tmp, launch.Launcher()).acquire()
                    self.assertIn("cannot lock", str(got.exception))
                    self.assertFalse(os.path.exists(os.path.join(tmp, "elsewhere")))
                    files._remove_tree(lock)


class StoredTest(unittest.TestCase):
    def test_a_resumed_run_continues_only_what_it_measured(self):
        a = SimpleNamespace(builds=["b1"], programs=[BASE], dims=[2])
        ok = dict(ok=True, ms=100, size=48, own_ns=1, ops=100000000)
        cases = [  # what, the run read back, words of the line
            ("a build it never had", Run("b9", BASE, 2, 1, 1, **ok), "not a cell"),
            ("an N it never had", Run("b1", BASE, 7, 1, 1, **ok), "not a cell"),
            ("negative ms", Run("b1", BASE, 2, 1, 1, **{**ok, "ms": -5}), "negative"),
            ("passed with no ms", Run("b1", BASE, 2, 1, 1, **{**ok, "ms": None}), "missing"),
            ("round 0", Run("b1", BASE, 2, 0, 1, **ok), "out of range"),
        ]
        for what, run, words in cases:
            with self.subTest(what):
                with self.assertRaises(Failure) as got:
                    resume.runs([run], a, 1)
                self.assertIn(words, str(got.exception))
        resume.runs([Run("b1", BASE, 2, 1, 1, **ok)], a, 1)  # a run it made passes
        with self.assertRaises(Failure) as got:
            resume.runs([Run("b1", BASE, 2, 2, 1, **ok)], a, 2)  # round 1 lost
        self.assertIn("no run of round 1", str(got.exception))
        bad = (
            {"rounds": "2"},
            {"rounds": -1},
            {"rounds": 10**30},
            {"seconds": -23},
            {"seconds": "x"},
        )
        for record in bad:
            with self.subTest(record=record), self.assertRaises(Failure):
                resume.record(record, 1000)
        self.assertIsNone(resume.calibration({"b1": {"scalar_madds_per_ns": "fast"}}, ["b1"]))
        self.assertIsNone(resume.calibration(["b1"], ["b1"]))

    def test_a_resumed_count_takes_over_only_counts_it_made(self):
        a = SimpleNamespace(builds=["b1"], programs=[BASE], dims=[2])
        good = CountCell(BASE, "b1", 2, ops=8, instr=56)
        resume.check_counts([good], a, "summary.json")
        cells = [  # what, the good cell with one field changed
            ("a build it never had", {"build": "b9"}),
            ("N as text", {"n": "2"}),
            ("N as a float, which is in the dims", {"n": 2.0}),
            ("a negative count", {"instr": -5}),
            ("a count as text", {"l2_misses": "7"}),
            # the exports compute with these: a figure as text once ended the count's page
            ("no multiply-adds", {"ops": 0}),
            ("a figure per multiply-add as text", {"d1_miss_per_madd": "x"}),
            ("notes that are not text", {"notes": [3]}),
        ]
        for what, changed in cells:
            with self.subTest(what), self.assertRaises(Failure):
                resume.check_counts([dataclasses.replace(good, **changed)], a, "summary.json")
        for failure in ("x", 1, {"build": "b1"}, {"build": "b1", "program": BASE, "n": "2"}):
            with self.subTest(failure=failure), self.assertRaises(Failure):
                resume.check_failures([failure], "summary.json")

    def test_a_run_with_no_finished_round_is_never_reliable(self):
        noise = {"aa": [], "reliable": True, "verdict": "reliable", "reasons": []}
        cut = SimpleNamespace(name="SIGINT")
        got = common.unmeasured(noise, cut)
        self.assertEqual((got["reliable"], got["verdict"]), (False, "unreliable"))
        said = verdict.banner(got)
        self.assertEqual(
            (said.text, said.kind, said.lines),
            (
                "UNRELIABLE RUN: no round finished, so no A/A pair was measured "
                "(stopped by SIGINT in round 1).",
                "bad",
                [],
            ),
        )


class FaultyRunTest(SuiteCase):
    """End to end, where the fault needs a real process or a real file system."""

    def fake_resumable(self):
        """A finished run's folder, marked as interrupted after its rounds."""
        summary = os.path.join(self.out, "summary.json")
        with open(summary) as f:
            data = json.load(f)
        data["meta"]["interrupted"] = {"signal": "SIGINT", "rounds_done": 2}
        data["meta"]["run"]["rounds"] = 2
        with open(summary, "w") as f:
            json.dump(data, f)
        return data

    def test_every_fault_of_the_folder_and_the_options_ends_at_once_in_one_line(self):
        """Each case: the doctored folder or option, the exit code, words of the last line;
        within 10 s, no traceback, no command run from a name, the previous exports whole."""
        injected = "fb';system('touch${IFS}PWNED');#\"x"  # no space: --builds splits there
        self.build("b1", {BASE: {"times": [100]}})
        self.build(injected, {BASE: {"times": [100]}})
        hung = os.path.join(self.root, "hung-matgen")
        Path(hung).write_text("#!/bin/sh\nexec sleep 60\n")
        os.chmod(hung, 0o755)
        out = Path(self.out)

        def previous_run(rounds=1):
            proc = self.suite("--seed", "5", "--programs", BASE, rounds=rounds)
            self.assertEqual(proc.returncode, 0, proc.stderr)

        def fifo(name):
            def make():
                previous_run()
                (out / name).parent.mkdir(exist_ok=True)
                files._remove_tree(out / name)
                os.mkfifo(out / name)

            return make

        def in_place(name, make):
            def doctor():
                os.makedirs(out, exist_ok=True)
                make(out / name)

            return doctor

        def resumable(make):
            def doctor():
                previous_run(rounds=3)
                self.fake_resumable()
                os.remove(out / "runs.csv")
                make(out / "runs.csv")

            return doctor

        def folder_over_summary_md():
            previous_run()
            os.remove(out / "summary.md")
            os.mkdir(out / "summary.md")

        nothing = lambda: None
        resume = ["--resume", self.out]
        cases = [  # what, doctor, options (None: leave out the run's own), code, words
            ("--out with a line break", nothing, ["--out", self.out + "\nsystem('x')"], 2, "line"),
            ("--out not UTF-8", nothing, ["--out", self.out + "\udcff"], 2, "not UTF-8"),
            ("--out empty", nothing, ["--out", ""], 2, "an empty name"),
            (
                "--out a dangling link",
                in_place("l", lambda p: p.symlink_to("nowhere")),
                ["--out", self.out + "/l"],
                2,
                "a symbolic link to nothing",
            ),
            ("--builds with a tab", nothing, ["--builds", "b\t1\x7f"], 2, "not a folder"),
            ("--builds missing", nothing, ["--builds", "nosuch"], 2, "no build folder nosuch"),
            ("a FIFO .lock", fifo(".lock"), [], 2, "cannot lock"),
            ("a FIFO .exports-run", fifo(".exports-run"), [], 0, ""),
            ("a FIFO .exports.new/.ready", fifo(".exports.new/.ready"), [], 0, ""),
            ("a stale FIFO matrix", fifo("matrices/.m2.txt.tmp"), [], 0, ""),
            ("work a file", in_place("work", Path.touch), [], 2, "work is a file"),
            (
                "matrices a link elsewhere",
                in_place("matrices", lambda p: p.symlink_to(self.tmp.name)),
                [],
                2,
                "matrices is a symbolic link",
            ),
            ("a hung matgen", nothing, ["--matgen", hung, "--timeout", "0.2"], 2, "timed out"),
            ("runs.csv a FIFO", resumable(os.mkfifo), resume, 2, "not a regular file"),
            (
                "runs.csv a link to /dev/zero",
                resumable(lambda p: p.symlink_to("/dev/zero")),
                resume,
                2,
                "symbolic link",
            ),
            ("summary.md a folder", folder_over_summary_md, [], 1, "previous set is left"),
        ]
        for what, doctor, options, code, words in cases:
            with self.subTest(what):
                shutil.rmtree(self.out, ignore_errors=True)
                doctor()
                before = {p.name: p.read_bytes() for p in out.glob("[!.]*") if p.is_file()}
                cmd = self.command("--programs", BASE, rounds=1)
                if options[:1] == ["--resume"]:  # the run's own options, but where they are
                    cmd = self.command(builds=None, dims=None, rounds=None)
                    cmd = [x for x in cmd if x not in ("--out", self.out)]
                start = time.monotonic()
                proc = inprocess.suite(inprocess.script_args(cmd + options))
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual(proc.returncode, code, proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                said = toolpath.messages(proc.stderr)
                progress = ("suite: not pinned", "generating", "round ")
                if code:
                    faults = [m for m in said if not m.startswith(progress)]
                    self.assertEqual(len(faults), 1, proc.stderr)
                self.assertIn(words, said[-1])
                if code != 0:  # the previous set is whole
                    after = {p.name: p.read_bytes() for p in out.glob("[!.]*") if p.is_file()}
                    self.assertEqual(after, before)
        if shutil.which("gnuplot"):
            with self.subTest("a build name that would end a gnuplot string"):
                shutil.rmtree(self.out, ignore_errors=True)
                cwd = os.getcwd()
                os.chdir(self.tmp.name)
                try:
                    proc = self.suite(
                        "--programs", BASE, builds=(injected,), rounds=1, plots=True, process=True
                    )
                finally:
                    os.chdir(cwd)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.exists(os.path.join(self.out, "plot.svg")))
                self.assertEqual(list(Path(self.tmp.name).rglob("PWNED")), [])

    def test_a_program_that_leaves_a_child_holding_its_output_is_not_waited_for(self):
        self.build("b1", {BASE: {"times": [100]}})
        exe = os.path.join(self.root, "b1", "bin", BASE)
        os.rename(exe, exe + ".real")
        os.rename(exe + ".json", exe + ".real.json")
        with open(exe, "w") as f:
            f.write(f'#!/bin/sh\nsetsid sleep 10 &\nexec {exe}.real "$@"\n')
        os.chmod(exe, 0o755)
        start = time.monotonic()
        proc = self.suite("--timeout", "3", rounds=2)
        self.assertLess(time.monotonic() - start, 15)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertNotIn("timed out", proc.stdout + proc.stderr)

    def test_a_closed_or_full_standard_error_does_not_stop_the_run(self):
        self.build("b1", {BASE: {"times": [100]}})
        full = self.enterContext(open("/dev/full", "w"))
        for what, extra in (
            ("on /dev/full", {"stderr": full}),
            ("closed", {"stderr": subprocess.DEVNULL, "preexec_fn": lambda: os.close(2)}),
        ):
            with self.subTest(what):
                shutil.rmtree(self.out, ignore_errors=True)
                proc = subprocess.run(
                    self.command(rounds=1), stdout=subprocess.PIPE, text=True, timeout=120, **extra
                )
                self.assertEqual(proc.returncode, 0)
                self.assertIn("runs.csv", proc.stdout)
                self.assertTrue(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_a_folder_in_use_is_refused(self):
        self.build("b1", {BASE: {"times": [100]}})
        os.makedirs(self.out)
        lock = outlock.Lock(self.out, launch.Launcher())
        lock.acquire()
        try:
            proc = self.suite(rounds=1)
        finally:
            lock.release()
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEqual(len(toolpath.messages(proc.stderr)), 1, proc.stderr)
        self.assertIn("in use by another run", " ".join(toolpath.messages(proc.stderr)))
        self.assertFalse(os.path.exists(os.path.join(self.out, "summary.json")))

    def test_resume_refuses_what_it_cannot_continue(self):
        self.build("b1", {BASE: {"times": [100]}, CHECKED: {"times": [300]}})
        proc = self.suite(rounds=3)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        good = self.fake_resumable()
        summary = os.path.join(self.out, "summary.json")
        exe = os.path.join(self.root, "b1", "bin", CHECKED)
        cache = os.path.join(self.root, "b1", "CMakeCache.txt")

        def edit(change):
            data = json.loads(json.dumps(good))
            change(data)
            with open(summary, "w") as f:
                json.dump(data, f)

        def rebuilt():
            with open(cache) as f:
                text = f.read()
            with open(cache, "w") as f:
                f.write(text.replace("=-O2", "=-O3 -march=native"))

        def replaced():
            with open(exe, "a") as f:
                f.write("\n# rebuilt\n")

        cases = [  # what, the edit, words of the line
            ("an unknown version", lambda: edit(lambda d: d.update(version=99)), "version 99"),
            (
                "negative seconds",
                lambda: edit(lambda d: d["meta"]["run"].update(seconds=-23)),
                "seconds",
            ),
            ("a binary replaced", replaced, "not the binary"),
            ("the flags changed", rebuilt, "its flags was"),
        ]
        for what, change, words in cases:
            with self.subTest(what):
                change()
                proc = subprocess.run(
                    toolpath.command(
                        "suite.py",
                        "--resume",
                        self.out,
                        "--build-root",
                        self.root,
                        "--matgen",
                        os.environ["MATGEN"],
                        "--list",
                        self.list,
                    ),
                    capture_output=True,
                    text=True,
                    timeout=120,
                )
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(words, " ".join(toolpath.messages(proc.stderr)))
                self.assertTrue(all(len(l) <= 100 for l in proc.stderr.splitlines()), proc.stderr)
                self.assertNotIn("Traceback", proc.stderr)
                edit(lambda d: None)

    def test_compare_never_writes_over_its_inputs(self):
        self.build("b1", {BASE: {"times": [100]}})
        self.assertEqual(self.suite(rounds=1).returncode, 0)
        summary = os.path.join(self.out, "summary.json")
        before = Path(summary).read_bytes()
        err = io.StringIO()
        with contextlib.redirect_stderr(err), self.assertRaises(SystemExit) as got:
            cli.main(["compare", summary, summary, "--out", summary])
        self.assertEqual(got.exception.code, 2)
        self.assertIn("would be written over", err.getvalue())
        self.assertEqual(Path(summary).read_bytes(), before)

    def test_a_full_disk_keeps_the_previous_exports(self):
        """On a small tmpfs (where this may mount one; the injected failure above runs
        everywhere): the second run finds a few KB left."""
        disk = os.path.join(self.tmp.name, "disk")
        os.mkdir(disk)
        mounted = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", disk], capture_output=True
        )
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        try:
            self.out = os.path.join(disk, "out")
            self.build("b1", {BASE: {"times": [100]}})
            self.assertEqual(self.suite(rounds=1).returncode, 0)
            before = Path(self.out, "summary.json").read_bytes()
            filler = os.path.join(disk, "filler")
            fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
            with contextlib.suppress(OSError):
                while True:
                    os.write(fd, b"\0" * 4096)
            os.ftruncate(fd, os.fstat(fd).st_size - (32 << 10))  # a few KB left
            os.close(fd)
            proc = self.suite("--gnuplot", "true", rounds=1)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertNotIn("Traceback", proc.stderr)
            self.assertIn("cannot write", toolpath.messages(proc.stderr)[-1])
            self.assertEqual(Path(self.out, "summary.json").read_bytes(), before)
        finally:
            subprocess.run(["umount", "-l", disk], capture_output=True)


if __name__ == "__main__":
    unittest.main()
