"""A timing run's counts: the stored counts of its binaries, and with --with-counts the counting of
those not yet stored, in the background on the CPUs other than the timing CPU while the rounds
run, by the time the rounds may take at most. Counts do not depend on the load, so they are
made once per binary, N, seed and cache model (running.countstore) and reused by every later
run and count.

What is counted: the array programs and the peers of the builds valgrind can run (the
portable ones). A valgrind run takes about a minute, so a short run counts few cells or none
within its time; the next run, or suite.py count, counts the rest."""

import io
import statistics
import sys
import threading

from ..analysis import reasons
from ..core.errors import message
from ..output.progress import Progress
from ..running import cachemodel, counting, countstore, pin

JOBS = 4  # valgrind runs at once, on the CPUs other than the timing one


class Counts:
    """The stored counts of a run's cells (the array programs' and the peers') and, when asked,
    the background counting of the rest (start, then finish after the rounds)."""

    def __init__(self, a, out_dir, found, bins, plist, cells, host):
        self.caches, _ = cachemodel.model("", host.launch)
        self.store = countstore.Store(out_dir, a.store, self.caches, a.seed)
        self.a, self.out_dir, self.found, self.bins, self.host = a, out_dir, found, bins, host
        self.cells = [c for c in cells if c[1] in plist.peers or c[1] in plist.peer]
        self.reused = self.store.lookup(self.cells, bins)
        self.todo, self.thread, self.result, self.lost = [], None, None, ""
        self.skipped = {}  # {build: why valgrind cannot count it}
        self.cancel = threading.Event()
        self.record = {"stored": len(self.reused), "counted": 0, "cells": len(self.cells)}

    def start(self, files, cpu, everywhere):
        """Starts counting the cells not stored, where --with-counts asks for it."""
        a = self.a
        if not a.with_counts:
            return
        builds = sorted({b for b, _, _ in self.cells})
        launch = self.host.launch
        exe, skip = counting.find_valgrind(a.valgrind, builds, self.cells, a.build_root, launch)
        self.todo = [c for c in self.cells if c not in self.reused and c[0] not in skip]
        self.record["not_countable"] = sorted(skip)
        self.skipped = skip
        if not self.todo:
            return
        work = counting.work_folder(self.out_dir)
        now = self.host.now
        deadline = now() + a.max_time
        seconds = []

        def admit(cell):  # a cell is started only where a run as long as the others ends in time
            return not seconds or statistics.median(seconds) <= deadline - now()

        def ended(cell, got):
            if got.dump is not None:
                seconds.append(got.seconds)

        def body():
            with pin.elsewhere(everywhere, cpu):
                jobs = min(JOBS, max(1, len(everywhere or []) - 1))
                budget = dict(admit=admit, ended=ended, deadline=deadline, cancel=self.cancel)
                counter = counting.Counter(
                    self.caches, exe, work, a.timeout, jobs, self.host, **budget
                )
                # The counts' lines go nowhere: the rounds' own line is on the console.
                quiet = Progress(io.StringIO())
                self.result = counting.count_cells(self.todo, files, self.found, counter, quiet)
            self.lost = self.store.keep(self.result.cells, self.bins)

        self.thread = threading.Thread(target=body, name="counts", daemon=True)
        self.thread.start()

    def finish(self, interrupted=False):
        """Waits for the background counts (an interrupted run stops them) and returns
        {(build, program, n): CountCell} of every count at hand."""
        if self.thread is not None:
            if interrupted:
                self.cancel.set()
            elif self.thread.is_alive():
                waiting = f"waiting for the counts of {len(self.todo)} cell(s) in the background"
                print(message(f"suite: {waiting}"), file=sys.stderr)
            self.thread.join()
        counted = dict(self.reused)
        r = self.record
        if self.result is not None:
            counted.update({(c.build, c.program, c.n): c for c in self.result.cells})
            r.update(counted=len(self.result.cells), failures=self.result.failures)
        r["not_counted"] = len(self.cells) - len(counted)
        line = (
            f"counts: {r['stored']} of {r['cells']} cell(s) from earlier counts of the same "
            f"binaries, {r['counted']} counted in the background"
        )
        # A build valgrind cannot count is said so, apart from the cells the time left out.
        skipped = [c for c in self.cells if c[0] in self.skipped and c not in counted]
        late = r["not_counted"] - len(skipped)
        if late:
            why = "within the run's time" if self.a.with_counts else "(--with-counts counts them)"
            line += f", {late} not counted {why}"
        if skipped:
            whys = sorted(set(self.skipped.values()))
            if len(whys) > 1:
                whys = [f"{b}: {w}" for b, w in sorted(self.skipped.items())]
            line += f", {len(skipped)} not countable ({'; '.join(whys)})"
        if self.a.with_counts or self.reused:
            print(message(f"suite: {line}"), file=sys.stderr)
        if self.lost:
            print(message(f"suite: {self.lost}"), file=sys.stderr)
        return counted


def reasons_of(cells, counted, plist):
    """{(build, program, n): the cell's counted reasons (analysis.reasons) and its own counts
    as dicts for summary.json, or None where it has neither}."""
    out = {}
    for c, found in zip(cells, reasons.reasons(cells, counted, plist.baseline)):
        mine = counted.get((c.build, c.program, c.n))
        entry = {k: (r.to_dict() if r else None) for k, r in found.items()}
        if mine is not None:
            entry["own"] = {k: getattr(mine, f) for k, (f, _) in reasons.FIGURES.items()}
        out[(c.build, c.program, c.n)] = entry if any(entry.values()) else None
    return out
