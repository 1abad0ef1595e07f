"""The suite's clock for its time caps, budgets and progress: time.monotonic(), which a test
replaces with one it advances itself, so that a stop rule is tested without waiting."""

import contextlib
import time

_now = time.monotonic


def now():
    """Seconds on a clock that never goes back (its zero means nothing)."""
    return _now()


@contextlib.contextmanager
def replaced(fake):
    """Within the block, now() is fake()."""
    global _now
    old, _now = _now, fake
    try:
        yield
    finally:
        _now = old
