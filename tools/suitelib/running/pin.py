"""Pins the suite to one CPU, so that every program it starts runs there (children inherit
the affinity). Where that cannot be done the suite says so and runs unpinned."""

import os

DEFAULT = 1  # not 0, which takes most interrupts, and present on a 2-core machine


def pin(cpu):
    """(cpu or None, a line saying what was done)."""
    if cpu is None:
        return None, "not pinned (--cpu none)"
    try:
        os.sched_setaffinity(0, {cpu})
    except (OSError, ValueError, AttributeError) as e:
        why = getattr(e, "strerror", None) or str(e) or type(e).__name__
        return None, f"not pinned: cannot pin to CPU {cpu} ({why}); running unpinned"
    return cpu, f"pinned to CPU {cpu}"
