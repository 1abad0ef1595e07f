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
    """The CPU the suite pins to unless told: PREFERRED where the process may run on it, else
    the first CPU it may run on other than 0, else 0 (cpus: the allowed set, by default this
    process's; PREFERRED where that cannot be asked). A taskset or a container's cpuset
    limits the CPUs; a default outside them would be refused by the kernel."""
    cpus = allowed() if cpus is None else set(cpus)
    if not cpus or PREFERRED in cpus:
        return PREFERRED
    return min(cpus - {0}, default=min(cpus))


def jobs(cpus, cpu, most=MAX_JOBS):
    """Parallel runs for work kept off the timing CPU `cpu` (see elsewhere()): half the
    allowed CPUs, rounded up, but no more than there are CPUs beside the timing one, 1 to
    `most`; the machine's CPUs where the allowed set is not known."""
    cpus = set(cpus or range(os.cpu_count() or 1))
    others = len(cpus - {cpu}) or 1
    return max(1, min(most, others, (len(cpus) + 1) // 2))


def _where(cpu, cpus):
    """' (one of CPUs 4-6, the ones this process may run on)' where that set is not every
    online CPU, so that a run under taskset says it kept to it; '' otherwise."""
    online = os.cpu_count()
    if not cpus or online is None or len(cpus) >= online:
        return ""
    return f" (one of CPUs {cpu_ranges(cpus)}, the ones this process may run on)"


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
    return cpu, f"pinned to CPU {cpu}{_where(cpu, cpus)}"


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
