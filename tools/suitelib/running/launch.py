"""The one way the suite starts a process: in a process group of its own, with a time limit,
its output captured. Every wait has that deadline: the program's exit, its output streams
(which a background child may hold open) and its group, which is ended once the program
exits, times out or the wait is interrupted, so that nothing it started outlives it. A Host
carries the launcher and the clock down from where the suite starts: no launcher is held
by the module."""

import contextlib
import os
import selectors
import signal
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable


@dataclass
class Done:
    code: int | None  # exit code, negative for a signal; None when it did not run to its end
    stdout: bytes
    stderr: bytes
    seconds: float  # wall time from the start to the program's exit (or its end)
    error: str = ""  # why there is no exit code: it timed out, or could not start
    timed_out: bool = False
    channel: bytes = b""  # what it wrote to the exact-time descriptor (exact=True)

    def text(self, limit=4000):
        return (self.stdout + self.stderr).decode("utf-8", "replace")[:limit]


POLL = 0.2  # seconds between looks at a cancel event, or at the exit where no pidfd exists
GRACE = 0.5  # seconds the streams may stay open after the program exits: a held pipe
KEEP = 1 << 20  # bytes of each stream kept; the rest is read and dropped, so memory is bounded
CHUNK = 65536
CHANNEL_VAR = "BENCH_NS_FD"  # names the descriptor a program writes its exact time to
CHANNEL_MAX = 64  # bytes read from it: one integer and a line feed
MARK_VAR = "SUITE_RUN"  # in every program's environment: the run that started it (watch())


def _kill(pgid):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(pgid, signal.SIGKILL)


def _close(fds):
    for fd in fds or ():
        with contextlib.suppress(OSError):
            os.close(fd)


class Launcher:
    """Starts processes and knows the groups of those still running, which a fatal signal's
    handler ends (end_all()) and the output folder's lock records (watch())."""

    def __init__(self):
        self.groups = {}  # process group id -> Popen, started here and not yet ended
        self.watcher = None
        self.mark = None

    def live(self):
        return list(self.groups)

    def watch(self, fn, mark=None):
        """fn(live()) whenever a program starts or ends (fn None: no longer); each program
        started meanwhile finds mark in MARK_VAR, by which a later run tells them apart."""
        self.watcher, self.mark = fn, mark

    def _changed(self):
        if self.watcher is not None:
            self.watcher(self.live())

    def end_all(self):
        for pgid in list(self.groups):
            _kill(pgid)

    def spawn(self, cmd, timeout, env=None, cwd=None, cancel=None, exact=False, keep=KEEP):
        """Runs cmd to its end, its timeout, or until the event cancel (for worker threads,
        which no signal reaches) is set. Without cancel the suite sleeps until the program
        writes, exits or runs out of time, taking no time from a program it times. keep: the
        bytes of each stream kept.

        exact: the program inherits the write end of a pipe, named in CHANNEL_VAR, and what it
        wrote there is Done.channel."""
        start = time.perf_counter()
        channel = os.pipe() if exact else None
        told = {CHANNEL_VAR: str(channel[1])} if channel else {}
        if self.mark:
            told[MARK_VAR] = self.mark
        if told:
            env = {**(os.environ if env is None else env), **told}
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
        self.groups[proc.pid] = proc
        self._changed()
        try:
            done = _wait(proc, start, start + timeout, timeout, cancel, keep)
            done.channel = _drain(channel)
            return done
        finally:
            if proc.returncode is None:  # not reaped: its id still names its group
                _kill(proc.pid)
                proc.wait()
            self.groups.pop(proc.pid, None)
            self._changed()
            proc.stdout.close()
            proc.stderr.close()
            _close(channel)


@dataclass(frozen=True)
class Host:
    """What a run asks of the machine, passed down from where the suite starts: every program
    the suite starts goes through launch. A test passes one of its own: a clock that only it
    advances, and a launch that answers for its fakes and hands the rest to the launcher."""

    now: Callable[[], float] = time.monotonic  # seconds on a clock that never goes back
    launch: Callable = None  # as Launcher.spawn (None: the launcher's own)
    # the groups a fatal signal ends and the output folder's lock records
    launcher: Launcher = field(default_factory=Launcher)

    def __post_init__(self):
        if self.launch is None:
            object.__setattr__(self, "launch", self.launcher.spawn)


def _drain(channel):
    """What is in the channel's pipe by now, never waiting: a program writes its time before
    it exits, and a child it left behind may hold the pipe open."""
    got = b""
    if channel:
        os.set_blocking(channel[0], False)
        with contextlib.suppress(BlockingIOError):
            while len(got) < CHANNEL_MAX and (part := os.read(channel[0], CHANNEL_MAX - len(got))):
                got += part
    return got


def _wait(proc, start, deadline, timeout, cancel, keep):
    """Reads both streams until the program exits and they close (or GRACE after its exit),
    the deadline passes, or cancel is set."""
    sel = selectors.DefaultSelector()
    bufs = {proc.stdout: bytearray(), proc.stderr: bytearray()}
    for stream in bufs:
        os.set_blocking(stream.fileno(), False)
        sel.register(stream, selectors.EVENT_READ)
    try:  # readable once proc exits
        pidfd = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        pidfd = None
    if pidfd is not None:
        sel.register(pidfd, selectors.EVENT_READ)
    ended = None  # perf_counter at the exit
    why = ""
    try:
        while True:
            now = time.perf_counter()
            if ended is None and _exited(proc):
                ended = now
                if pidfd is not None:
                    sel.unregister(pidfd)
                    os.close(pidfd)
                    pidfd = None
                _kill(proc.pid)  # what the program left in its group, before its id is free
                proc.wait()
                deadline = min(deadline, now + GRACE)
            if ended is not None and len(sel.get_map()) == 0:
                break
            if now >= deadline:
                if ended is None:
                    why = f"timed out after {timeout:g} s"
                break
            if cancel is not None and cancel.is_set():
                why = "cancelled"
                break
            wait = deadline - now
            if cancel is not None or pidfd is None:
                wait = min(wait, POLL)
            for key, _ in sel.select(wait):
                if key.fileobj is pidfd:
                    continue  # the exit, seen by _exited() above
                try:
                    data = os.read(key.fileobj.fileno(), CHUNK)
                except BlockingIOError:
                    continue
                if not data:
                    sel.unregister(key.fileobj)
                    continue
                buf = bufs[key.fileobj]
                buf += data[: max(0, keep - len(buf))]
        if ended is not None and sel.get_map():
            _end_holders(key.fileobj for key in sel.get_map().values())
    finally:
        sel.close()
        if pidfd is not None:
            os.close(pidfd)
    out, err = bytes(bufs[proc.stdout]), bytes(bufs[proc.stderr])
    if why:
        if proc.returncode is None:
            _kill(proc.pid)
            proc.wait()
        return Done(None, out, err, time.perf_counter() - start, why, why != "cancelled")
    return Done(proc.returncode, out, err, ended - start)


def _end_holders(streams):
    """Ends the processes that still hold a pipe of the program's output after its group was
    ended: children it started in a session of their own (setsid). Holding the pipe proves
    them the program's; each is ended through a pidfd, so that an id freed meanwhile is never
    signalled."""
    pipes = set()
    for stream in streams:
        with contextlib.suppress(OSError, ValueError):
            pipes.add(f"pipe:[{os.fstat(stream.fileno()).st_ino}]")
    try:
        pids = [int(p) for p in os.listdir("/proc") if p.isdigit() and int(p) != os.getpid()]
    except OSError:
        return
    for pid in pids:
        try:
            pidfd = os.pidfd_open(pid)
        except (AttributeError, OSError):
            continue
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                with contextlib.suppress(OSError):
                    if os.readlink(f"/proc/{pid}/fd/{fd}") in pipes:
                        signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                        break
        except (AttributeError, OSError):
            pass
        finally:
            os.close(pidfd)


def _exited(proc):
    """True once proc has exited, without reaping it: until it is reaped its id cannot be
    taken by another process, so its group can still be ended safely."""
    try:
        return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True
