"""The one way the suite starts a process: in a process group of its own, with a time limit,
its output captured. A timeout, or an exception while waiting (an interruption), ends the
whole group, so that nothing the program started outlives it."""

import os
import signal
import subprocess
import time
from dataclasses import dataclass


@dataclass
class Done:
    code: int | None  # exit code, negative for a signal; None when it did not run to its end
    stdout: bytes
    stderr: bytes
    seconds: float  # wall time from the start to the end
    error: str = ""  # why there is no exit code: it timed out, or could not start
    timed_out: bool = False
    channel: bytes = b""  # what it wrote to the exact-time descriptor (launch(exact=True))

    def text(self, limit=4000):
        """What it printed, for a failure's record."""
        return (self.stdout + self.stderr).decode("utf-8", "replace")[:limit]


def _end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


POLL = 0.2  # seconds between looks at a cancel event


CHANNEL_VAR = "BENCH_NS_FD"  # names the descriptor a program writes its exact time to
CHANNEL_MAX = 64  # bytes read from it: one integer and a line feed


def launch(cmd, timeout, env=None, cwd=None, cancel=None, exact=False):
    """Runs cmd to its end, or until timeout seconds have passed, or until the event cancel
    (for runs in worker threads, which no signal reaches) is set. Without cancel the suite
    waits without waking, so that it takes no time from a program it times.

    exact: the program inherits the write end of a pipe, named in CHANNEL_VAR, and what it
    wrote there is Done.channel (empty for a program that offers no exact time)."""
    start = time.perf_counter()
    channel = os.pipe() if exact else None
    if channel:
        env = {**(os.environ if env is None else env), CHANNEL_VAR: str(channel[1])}
    try:
        proc = subprocess.Popen(
            [str(c) for c in cmd],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            cwd=cwd,
            start_new_session=True,
            pass_fds=channel[1:] if channel else (),
        )
    except OSError as e:
        _close(channel)
        return Done(None, b"", b"", time.perf_counter() - start, f"cannot start: {e.strerror}")
    if channel:
        os.close(channel[1])
        channel = channel[:1]
    try:
        done = _wait(proc, timeout, cancel, start)
        done.channel = _drain(channel)
        return done
    finally:
        _close(channel)


def _close(fds):
    for fd in fds or ():
        try:
            os.close(fd)
        except OSError:
            pass


def _drain(channel):
    """What is in the channel's pipe by now, never waiting: a program writes its time before
    it exits, and a child it left behind may hold the pipe open."""
    if not channel:
        return b""
    os.set_blocking(channel[0], False)
    got = b""
    while len(got) < CHANNEL_MAX:
        try:
            part = os.read(channel[0], CHANNEL_MAX - len(got))
        except BlockingIOError:
            break
        if not part:
            break
        got += part
    return got


def _wait(proc, timeout, cancel, start):
    cancelled = False
    try:
        if cancel is None:
            out, err = proc.communicate(timeout=timeout)
        else:
            out, err, cancelled = _until(proc, timeout, cancel, start)
    except subprocess.TimeoutExpired:
        _end_group(proc)
        out, err = proc.communicate()
        why = f"timed out after {timeout:g} s"
        return Done(None, out, err, time.perf_counter() - start, why, timed_out=True)
    except BaseException:
        _end_group(proc)
        proc.wait()
        raise
    if cancelled:
        return Done(None, out, err, time.perf_counter() - start, "cancelled")
    return Done(proc.returncode, out, err, time.perf_counter() - start)


def _until(proc, timeout, cancel, start):
    """communicate() in steps, ending the group once cancel is set."""
    while True:
        left = timeout - (time.perf_counter() - start)
        if left <= 0:
            raise subprocess.TimeoutExpired(proc.args, timeout)
        try:
            return (*proc.communicate(timeout=min(POLL, left)), False)
        except subprocess.TimeoutExpired:
            if cancel.is_set():
                _end_group(proc)
                return (*proc.communicate(), True)
