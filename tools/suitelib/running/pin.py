"""Pins the suite to one CPU, so that every program it starts runs there (children inherit
the affinity). Where that cannot be done the suite says so and runs unpinned."""

import contextlib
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


def allowed():
    """The CPUs the process may run on now, or None where that cannot be asked."""
    try:
        return set(os.sched_getaffinity(0))
    except (OSError, AttributeError):
        return None


@contextlib.contextmanager
def elsewhere(cpus, cpu):
    """Within the block, the calling thread and whatever it starts run on `cpus` less the
    timing CPU `cpu` (all of `cpus` where nothing else is left); pinned to `cpu` again after.
    For work whose results do not depend on the load, which must not share the timing CPU.
    Does nothing where the suite is not pinned or its CPUs are not known."""
    if cpu is None or not cpus:
        yield
        return
    others = (set(cpus) - {cpu}) or set(cpus)
    try:
        os.sched_setaffinity(0, others)
    except (OSError, ValueError):
        yield
        return
    try:
        yield
    finally:
        os.sched_setaffinity(0, {cpu})
