"""Interruption: the first SIGINT or SIGTERM raises Interrupted in the main thread, where the
suite is almost always waiting for a program (the launcher then ends the program's process
group); the mode catches it and writes what it measured. A second signal ends the process at
once, exports or not."""

import contextlib
import os
import signal

from ..core.errors import Interrupted

SIGNALS = (signal.SIGINT, signal.SIGTERM)


class Guard:
    """The signal state of one command."""

    def __init__(self):
        self.at_once = False

    def handler(self, signum, frame):
        if self.at_once:
            os._exit(128 + signum)
        self.at_once = True
        raise Interrupted(signum, signal.Signals(signum).name)

    def exit_at_once(self):
        """From now on a signal ends the process at once: while the exports are written, which
        the atomic writes keep whole."""
        self.at_once = True


@contextlib.contextmanager
def interruptible():
    guard = Guard()
    old = {s: signal.signal(s, guard.handler) for s in SIGNALS}
    try:
        yield guard
    finally:
        for s, h in old.items():
            signal.signal(s, h)
