"""Counting many cells at once under valgrind: which builds it can run, the runs each cell
needs (the last level as LL and, where the model has a separate L2, once more with the L2 as
last level), and a pool of workers, since counts do not depend on the load."""

import shutil
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

from ..analysis import countcells
from ..core import layout
from ..core.errors import Interrupted
from . import valgrind


def find_valgrind(name, builds, cells, build_root, launch):
    """valgrind as the PATH finds `name` (None where it does not) and {build: why} for the
    builds with cells that it cannot count: all of them without valgrind, else by the build's
    target (its compiler started by launch)."""
    exe = shutil.which(name)
    wanted = [b for b in builds if any(c[0] == b for c in cells)]
    if not exe:
        return exe, {b: f"valgrind not found ('{name}'; Debian package valgrind)" for b in wanted}
    why = {b: valgrind.uncountable_target(str(Path(build_root) / b), launch) for b in wanted}
    return exe, {b: w for b, w in why.items() if w}


def work_folder(out_dir, fresh=True):
    """The folder of the counted runs' files in out_dir's working folder, made if missing and
    emptied first where fresh (a resumed count keeps the files of the cells it took over)."""
    work = layout.work(out_dir) / "callgrind"
    if fresh:
        shutil.rmtree(work, ignore_errors=True)
    return layout.folder(work)


def last_levels(caches):
    """The last levels of a cell's runs, and whether the L2 is the model's last level (one run
    then gives both)."""
    l2_is_last = caches.get("L2") is not None and caches.get("L2") == caches.get("LL")
    return ["LL"] + (["L2"] if "L2" in caches and not l2_is_last else []), l2_is_last


@dataclass
class Counting:
    cells: list = field(default_factory=list)  # CountCell, in the order of the cells given
    failures: list = field(default_factory=list)  # {"build", "program", "n", "reason"}
    not_countable: dict = field(default_factory=dict)  # build -> why valgrind stopped
    not_started: list = field(default_factory=list)  # cells `admit` turned away
    left_out: list = field(default_factory=list)  # cells an interruption kept from their end
    interrupted: object = None  # the Interrupted that ended the counting early, or None
    runs_per_cell: int = 0
    runs: int = 0  # valgrind runs started
    fixed_addresses: bool = False
    seconds: float = 0.0


@dataclass(frozen=True)
class Counter:
    """What a count runs with, and what a budget asks of it (None: nothing). A cell that
    admit(cell), asked as its first run is about to start, turns away is not run; a run still
    going at deadline (a time of the host's clock) is stopped, so that the counts never spend
    time that is not theirs: both cells are listed in not_started. ended(cell, Counted) is
    told of each run as it ends, in its worker thread. cancel, once set, ends the runs going,
    for counts made beside other work in a thread no signal reaches; their cells are left
    out."""

    caches: dict  # the cache model simulated (cachemodel)
    exe: object  # valgrind
    work: object  # the folder of the runs' files
    timeout: float  # seconds a run may take
    jobs: int  # runs at once
    host: object  # launch.Host: the clock and the launcher
    admit: object = None
    ended: object = None
    deadline: object = None
    cancel: threading.Event = field(default_factory=threading.Event)


CANCELLED = object()  # a run a cancel ended or kept from starting: its cell is left out


def count_cells(todo, files, found, counter, progress, guard=None):
    """Counts each cell (build, program, n) of todo with counter (Counter); files: {n:
    (matrix, reference bytes)}, found: {(build, program): executable}."""
    now, admit, deadline, cancel = counter.host.now, counter.admit, counter.deadline, counter.cancel
    lasts, l2_is_last = last_levels(counter.caches)
    jobs = [(cell, last) for cell in todo for last in lasts]
    prefix = valgrind.fixed_addresses(counter.host.launch) if jobs else []
    out = Counting(runs_per_cell=len(lasts), fixed_addresses=bool(prefix))
    started = now()
    admitted, begun, lock = {}, [], threading.Lock()

    def one(job):
        cell, last = job
        build, program, n = cell
        if cancel.is_set():
            return CANCELLED
        with lock:  # whichever of the cell's runs starts first asks, once
            if admit is not None and cell not in admitted:
                admitted[cell] = bool(admit(cell))
            limit = counter.timeout if deadline is None else min(counter.timeout, deadline - now())
            if not admitted.get(cell, True) or limit <= 0:
                return None
            # Said as the run starts, so that a cell turned away is never shown as counted.
            begun.append(job)
            progress.show(
                f"[{len(begun)}/{len(jobs)}] counting {build} {program} N={n} "
                f"(last level {last})"
            )
        got = valgrind.count_run(
            counter, cell, last, found[(build, program)], files[n], limit, prefix
        )
        if counter.ended is not None:
            with lock:
                counter.ended(cell, got)
        if got.cancelled:
            return CANCELLED
        # stopped at the deadline: no fault of its own
        return None if got.timed_out and limit < counter.timeout else got

    with ThreadPoolExecutor(max_workers=counter.jobs) as pool:
        futures = {pool.submit(one, job): job for job in jobs}
        try:
            for future in futures:
                future.result()
        except Interrupted as e:
            # No signal reaches the workers: the event ends their runs' process groups.
            if guard is not None:
                guard.exit_at_once()
            out.interrupted = e
            cancel.set()
            progress.clear()
            pool.shutdown(wait=True, cancel_futures=True)
    progress.clear()
    out.seconds = now() - started
    done = {
        job: future.result()
        for future, job in futures.items()
        if future.done() and not future.cancelled() and future.result() is not CANCELLED
    }

    for cell in todo:
        build, program, n = cell
        if any((cell, last) not in done for last in lasts):
            out.left_out.append(cell)
            continue
        runs = [done[(cell, last)] for last in lasts]  # LL first
        out.runs += sum(r is not None for r in runs)
        if any(r is None for r in runs):
            out.not_started.append(cell)
            continue
        stopped = next((r.not_countable for r in runs if r.not_countable), "")
        bad = next((r.failure for r in runs if r.failure), "")
        if stopped:
            out.not_countable.setdefault(build, f"{stopped} ({program} N={n})")
        elif bad:
            out.failures.append({"build": build, "program": program, "n": n, "reason": bad})
            progress.note(f"FAIL {build} {program} N={n}: {bad}")
        else:
            second = runs[1].dump if len(runs) > 1 else None
            seconds = sum(r.seconds for r in runs)
            cell = countcells.make_cell(program, build, n, runs[0].dump, second, seconds)
            if l2_is_last:
                cell.l2_misses, cell.l2_miss_per_madd = cell.ll_misses, cell.ll_miss_per_madd
            out.cells.append(cell)
    # A build valgrind stopped on is not countable as a whole: drop the cells it did count.
    out.cells = [c for c in out.cells if c.build not in out.not_countable]
    return out
