"""Interruption: the first SIGINT, SIGTERM or SIGHUP raises Interrupted in the main thread, where the
suite is almost always waiting for a program (the launcher then ends the program's process
group); the mode catches it and writes what it measured. A second signal ends the process at
once, exports or not."""

import contextlib
import os
import shutil
import signal

from ..core.errors import Interrupted
from . import launch

_temporary = set()  # folders to remove on every exit path, a signal's too
_last = []  # what else to do when a signal ends the process at once


@contextlib.contextmanager
def on_end(fn):
    """Within the block, fn() runs when a signal ends the process at once (to give up the
    output folder's lock)."""
    _last.append(fn)
    try:
        yield
    finally:
        _last.remove(fn)


@contextlib.contextmanager
def temporary(path):
    """Within the block, path (a temporary folder) is removed even when a signal ends the
    process at once; after it, the caller has removed it."""
    _temporary.add(str(path))
    try:
        yield path
    finally:
        _temporary.discard(str(path))


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)  # SIGHUP: the terminal closed


class Guard:
    """The signal state of one command."""

    def __init__(self):
        self.at_once = False
        self.last_words = ""

    def handler(self, signum, frame):
        if self.at_once:
            end_now(signum, self.last_words)
        self.at_once = True
        raise Interrupted(signum, signal.Signals(signum).name)

    def exit_at_once(self, last_words="the exports in the output folder are left as they were"):
        """From now on a signal ends the process at once, with one line ending in last_words:
        while the exports are written, which go into place as one set or not at all."""
        self.at_once = True
        self.last_words = last_words


def end_now(signum, last_words):
    """Ends the process at once: its programs' groups and its temporary folders first."""
    launch.end_all()
    for fn in _last:
        with contextlib.suppress(Exception):
            fn()
    for path in list(_temporary):
        shutil.rmtree(path, ignore_errors=True)
    name = signal.Signals(signum).name
    with contextlib.suppress(Exception):
        os.write(2, f"suite: interrupted by {name}: {last_words}\n".encode())
    os._exit(128 + signum)


def _raise(signum, frame):
    raise Interrupted(signum, signal.Signals(signum).name)


@contextlib.contextmanager
def at_start():
    """From the command's start, SIGINT, SIGTERM and SIGHUP raise Interrupted (a signal that
    was ignored on purpose stays ignored), so that one before a mode's own guard takes over is
    one line too, not a traceback or a silent exit."""
    ours = [s for s in SIGNALS if signal.getsignal(s) != signal.SIG_IGN]
    old = {s: signal.signal(s, _raise) for s in ours}
    try:
        yield
    finally:
        for s, h in old.items():
            signal.signal(s, h)


@contextlib.contextmanager
def interruptible():
    guard = Guard()
    # A SIGHUP ignored on purpose (nohup) stays ignored.
    ours = [s for s in SIGNALS if s != signal.SIGHUP or signal.getsignal(s) != signal.SIG_IGN]
    old = {s: signal.signal(s, guard.handler) for s in ours}
    try:
        yield guard
    finally:
        for s, h in old.items():
            signal.signal(s, h)
