"""Interruption: the first SIGINT, SIGTERM or SIGHUP raises Interrupted in the main thread,
where the suite is almost always waiting for a program (the launcher then ends the program's
group); the mode catches it and writes what it measured. A second signal ends the process at
once, exports or not."""

import contextlib
import os
import shutil
import signal

from ..core.errors import Interrupted

_temporary = set()  # folders to remove on every exit path, a signal's too
SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)  # SIGHUP: the terminal closed


@contextlib.contextmanager
def temporary(path):
    """Within the block, path is removed even when a signal ends the process at once; after
    it, the caller has removed it."""
    _temporary.add(str(path))
    try:
        yield path
    finally:
        _temporary.discard(str(path))


def _raise(signum, frame):
    raise Interrupted(signum, signal.Signals(signum).name)


class Guard:
    """The signal state of one command. A signal that ends the process at once first ends
    launcher's groups and calls last() (which gives up the output folder's lock)."""

    def __init__(self, launcher, last):
        self.launcher, self.last = launcher, last
        self.at_once = False
        self.last_words = ""

    def handler(self, signum, frame):
        if not self.at_once:
            self.at_once = True
            _raise(signum, frame)
        self.launcher.end_all()
        with contextlib.suppress(Exception):
            self.last()
        for path in list(_temporary):
            shutil.rmtree(path, ignore_errors=True)
        line = f"suite: interrupted by {signal.Signals(signum).name}: {self.last_words}\n"
        with contextlib.suppress(Exception):
            os.write(2, line.encode())
        os._exit(128 + signum)

    def exit_at_once(self, last_words="the exports in the output folder are left as they were"):
        """From now on a signal ends the process at once, with one line ending in last_words:
        while the exports are written, which go into place as one set or not at all."""
        self.at_once = True
        self.last_words = last_words


@contextlib.contextmanager
def _handling(handler, signals):
    old = {s: signal.signal(s, handler) for s in signals}
    try:
        yield
    finally:
        for s, h in old.items():
            signal.signal(s, h)


def at_start():
    """From the command's start a signal raises Interrupted, so that one before a mode's own
    guard takes over is one line too, not a traceback or a silent exit."""
    return _handling(_raise, [s for s in SIGNALS if signal.getsignal(s) != signal.SIG_IGN])


@contextlib.contextmanager
def interruptible(launcher, last):
    """Within the block, the first signal raises Interrupted, a second one (or one after
    Guard.exit_at_once()) ends the process at once; yields the Guard. A signal ignored on
    purpose (nohup's SIGHUP) stays ignored."""
    guard = Guard(launcher, last)
    ignored = signal.getsignal(signal.SIGHUP) == signal.SIG_IGN
    with _handling(guard.handler, [s for s in SIGNALS if s != signal.SIGHUP or not ignored]):
        yield guard
