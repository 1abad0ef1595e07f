"""The suite run inside the test's own process: a launcher that answers for the fake programs
and the fake valgrind by calling their code instead of starting them, and a clock that only
their work and their sleeps move, so that a time cap is reached without waiting for it.
Anything else (matgen, a calibration script, gnuplot, git, cmake) still runs as a process,
through the host's real launcher, so that the lock and the signal guard know it.

A fake program's run takes START seconds on this clock, plus what it sleeps; one that would
sleep past its timeout ends there, as the real launcher ends it."""

import contextlib
import io
import os
import platform
import subprocess
import sys
import threading
from unittest import mock
from dataclasses import dataclass

import fakeprog
import fakevalgrind
import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath
from suitelib import cli
from suitelib.running import launch
from suitelib.running.launch import Host

START = 0.03  # seconds a fake program's run takes on the clock: about a real start of one


class Clock:
    """Seconds that pass only when advanced, in each thread on its own: a thread starts at the
    time of the thread that started it, its runs move its time alone, and a join brings the
    joining thread up to the joined one's. So threads run side by side, as the counting
    mode's workers and the counts beside a study's rounds do (track() follows the threads)."""

    def __init__(self):
        self.start = 1000.0
        self.times = {}  # thread -> its time
        self.lock = threading.Lock()

    def now(self):
        with self.lock:
            return self.times.get(threading.current_thread(), self.start)

    def advance(self, seconds):
        with self.lock:
            me = threading.current_thread()
            self.times[me] = self.times.get(me, self.start) + seconds

    def fork(self, thread):
        self.times[thread] = self.now()

    def join(self, thread):
        with self.lock:
            me, theirs = threading.current_thread(), self.times.get(thread, self.start)
            self.times[me] = max(self.times.get(me, self.start), theirs)


def track(clock):
    """Within the block, every thread started and joined is told to the clock."""
    start, join = threading.Thread.start, threading.Thread.join

    def started(thread, *args, **kwargs):
        clock.fork(thread)
        return start(thread, *args, **kwargs)

    def joined(thread, *args, **kwargs):
        out = join(thread, *args, **kwargs)
        if not thread.is_alive():
            clock.join(thread)
        return out

    return mock.patch.multiple(threading.Thread, start=started, join=joined)


class TimedOut(Exception):
    pass


def kind(exe):
    """'program' or 'valgrind' for a fake one (by the script make_program() or
    make_valgrind() wrote), else None."""
    try:
        with open(exe, encoding="utf-8", errors="replace") as f:
            head = f.read(400)
    except OSError:
        return None
    for name, what in (("import fakeprog", "program"), ("import fakevalgrind", "valgrind")):
        if name in head and os.path.exists(exe + ".json"):
            return what
    return None


class Launcher:
    """Stands in for the host's launch (as launch.Launcher.spawn), real: the launcher that
    starts what is not a fake. See the module's comment. A run asked for its exact time gets
    the write end of a pipe, as a process would."""

    def __init__(self, clock_, real):
        self.clock = clock_
        self.real = real

    def __call__(
        self, cmd, timeout, env=None, cwd=None, cancel=None, exact=False, keep=launch.KEEP
    ):
        cmd = [str(c) for c in cmd]
        rest = cmd[2:] if os.path.basename(cmd[0]) == "setarch" else cmd
        cwd = cwd or "."
        what = kind(os.path.join(cwd, rest[0]))
        if what is None:
            return self.real.spawn(cmd, timeout, env, cwd, cancel, exact, keep)
        env = dict(os.environ if env is None else env)
        if not exact:
            return self.call(what, rest, timeout, env, cwd)
        read, write = os.pipe()
        env[launch.CHANNEL_VAR] = str(write)
        try:
            done = self.call(what, rest, timeout, env, cwd)
            os.close(write)
            write = None
            done.channel = os.read(read, launch.CHANNEL_MAX)
            return done
        finally:
            os.close(read)
            if write is not None:
                os.close(write)

    def call(self, what, rest, timeout, env, cwd):
        """The fake's run, as its Done."""
        out, err = io.StringIO(), io.StringIO()
        spent = [START]

        def sleep(seconds):
            if spent[0] + seconds > timeout:
                spent[0] = timeout
                raise TimedOut
            spent[0] += seconds

        def program(argv):
            return fakeprog.main(argv, cwd, env, out, sleep)

        try:
            if what == "program":
                code = program(rest)
            else:
                code = fakevalgrind.main(rest, cwd, program, err, sleep)
        except TimedOut:
            self.clock.advance(spent[0])
            why = f"timed out after {timeout:g} s"
            return launch.Done(None, *self.bytes(out, err), spent[0], why, timed_out=True)
        self.clock.advance(spent[0])
        return launch.Done(code, *self.bytes(out, err), spent[0])

    @staticmethod
    def bytes(out, err):
        return out.getvalue().encode(), err.getvalue().encode()


@contextlib.contextmanager
def started():
    """Within the block, [(the name of each program started as a process, whether the host's
    launcher started it)]: what the output folder's lock and the signal guard know of."""
    out = []
    popen = subprocess.Popen
    platform.platform()  # Python's own `uname -p`, once per process: not the suite's program

    def recorded(cmd, *args, **kwargs):
        by_launcher = sys._getframe(1).f_code is launch.Launcher.spawn.__code__
        out.append((os.path.basename(str(cmd[0])), by_launcher))
        return popen(cmd, *args, **kwargs)

    with mock.patch.object(subprocess, "Popen", recorded):
        yield out


@dataclass
class Result:
    """What a run of suite.py gave, as subprocess.run(..., text=True) would."""

    returncode: int
    stdout: str
    stderr: str


def suite(argv):
    """Runs suite.py with argv (without the interpreter and the script) in this process."""
    out, err = io.StringIO(), io.StringIO()
    fake = Clock()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err), track(fake):
        try:
            real = launch.Launcher()
            code = cli.main(argv, Host(fake.now, Launcher(fake, real), real))
        except SystemExit as e:  # the option parser's errors
            code = e.code if isinstance(e.code, int) else 1
    return Result(code, out.getvalue(), err.getvalue())


def script_args(cmd):
    """The arguments of a toolpath.command("suite.py", ...) line, for suite()."""
    at = next(i for i, c in enumerate(cmd) if c.endswith("suite.py"))
    return cmd[at + 1 :]
