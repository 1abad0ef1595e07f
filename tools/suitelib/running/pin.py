"""Pins the suite to one CPU, so that every program it starts runs there (children inherit
the affinity). Where that cannot be done the suite says so and runs unpinned."""

import contextlib
import os

from ..core.options import cpu_ranges

PREFERRED = 1  # not 0, which takes most interrupts, and present on a 2-core machine
# The --cpu default in the modes' help: the words, not the number this process would pick.
DEFAULT_WORDS = f"{PREFERRED}, or the first CPU other than 0 this process may run on"
MAX_JOBS = 8  # parallel valgrind runs at most: each holds a counted program's memory


def default(cpus=None):
    """PREFERRED where the process may run on it (or that cannot be asked), else the first
    allowed CPU other than 0, else 0: a taskset or a container's cpuset limits the CPUs, and
    the kernel would refuse a default outside them."""
    cpus = allowed() if cpus is None else set(cpus)
    if not cpus or PREFERRED in cpus:
        return PREFERRED
    return min(cpus - {0}, default=min(cpus))


def jobs(cpus, cpu, most=MAX_JOBS):
    """Parallel runs for work kept off the timing CPU (elsewhere()): half the allowed CPUs,
    rounded up, no more than there are beside the timing one, 1 to `most`."""
    cpus = set(cpus or range(os.cpu_count() or 1))
    others = len(cpus - {cpu}) or 1
    return max(1, min(most, others, (len(cpus) + 1) // 2))


def pin(cpu):
    """(cpu or None, a line saying what was done)."""
    if cpu is None:
        return None, "not pinned (--cpu none)"
    cpus = allowed()
    try:
        os.sched_setaffinity(0, {cpu})
    except (OSError, ValueError, AttributeError) as e:
        why = getattr(e, "strerror", None) or str(e) or type(e).__name__
        return None, f"not pinned: cannot pin to CPU {cpu} ({why}); running unpinned"
    where = ""  # a run under taskset says it kept to it
    online = os.cpu_count()
    if cpus and online is not None and len(cpus) < online:
        where = f" (one of CPUs {cpu_ranges(cpus)}, the ones this process may run on)"
    return cpu, f"pinned to CPU {cpu}{where}"


def allowed():
    """The CPUs the process may run on now, or None where that cannot be asked."""
    try:
        return set(os.sched_getaffinity(0))
    except (OSError, AttributeError):
        return None


@contextlib.contextmanager
def elsewhere(cpus, cpu):
    """Within the block, the calling thread and what it starts run on `cpus` less the timing
    CPU (all of `cpus` where nothing else is left), for work whose results do not depend on
    the load; pinned to `cpu` again after. Nothing where unpinned or the CPUs are unknown."""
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
