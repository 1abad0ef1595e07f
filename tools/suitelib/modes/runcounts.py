"""A timing run's counts: the stored counts of its binaries, and with --with-counts the counting of
those not yet stored, in the background on the CPUs other than the timing CPU while the rounds
run, by the time the rounds may take at most. Counts do not depend on the load, so they are
made once per binary, N, seed and cache model (running.countstore) and reused by every later
run and count.

What is counted: the array programs and the peers of the builds valgrind can run (the
portable ones). A valgrind run takes about a minute, so a short run counts few cells or none
within its time; the next run, or suite.py count, counts the rest."""

import shutil
import statistics
import sys
import threading

from ..analysis import reasons
from ..core import layout
from ..core.errors import message
from ..running import cachemodel, counting, countstore, pin

JOBS = 4  # valgrind runs at once, on the CPUs other than the timing one


class _Quiet:
    """The counts' progress goes nowhere: the rounds' own line is on the console."""

    def show(self, text, minor=False):
        pass

    def note(self, text):
        pass

    def clear(self):
        pass


def wanted(cells, plist):
    """The cells (build, program, n) of the array programs and the peers."""
    return [c for c in cells if c[1] in plist.peers or c[1] in plist.peer]


class Counts:
    """The stored counts of a run's cells and, when asked, the background counting of the
    rest (start, then finish after the rounds)."""

    def __init__(self, a, out_dir, found, bins, plist, cells, host):
        self.caches, _ = cachemodel.model("")
        self.store = countstore.Store(out_dir, a.store, self.caches, a.seed)
        self.a, self.out_dir, self.found, self.bins = a, out_dir, found, bins
        self.host = host
        self.cells = wanted(cells, plist)
        self.reused = self.store.lookup(self.cells, bins)
        self.todo, self.thread, self.result, self.lost = [], None, None, ""
        self.cancel = threading.Event()
        self.record = {"stored": len(self.reused), "counted": 0, "cells": len(self.cells)}

    def start(self, files, cpu, everywhere):
        """Starts counting the cells not stored, where --with-counts asks for it."""
        if not self.a.with_counts:
            return
        exe = shutil.which(self.a.valgrind)
        builds = sorted({b for b, _, _ in self.cells})
        not_countable = counting.uncountable_builds(
            builds, self.cells, exe, self.a.valgrind, self.a.build_root
        )
        self.todo = [c for c in self.cells if c not in self.reused and c[0] not in not_countable]
        self.record["not_countable"] = sorted(not_countable)
        if not self.todo:
            return
        work = layout.work(self.out_dir) / "callgrind"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True, exist_ok=True)
        now = self.host.now
        deadline = now() + self.a.max_time
        seconds = []

        def admit(cell):  # a cell is started only where a run as long as the others ends in time
            left = deadline - now()
            return not seconds or statistics.median(seconds) <= left

        def ended(cell, got):
            if got is not None and got.dump is not None:
                seconds.append(got.seconds)

        def body():
            with pin.elsewhere(everywhere, cpu):
                jobs = min(JOBS, max(1, len(everywhere or []) - 1))
                counter = counting.Counter(self.caches, exe, work, self.a.timeout, jobs, self.host)
                gate = counting.Gate(admit, ended, deadline, self.cancel)
                self.result = counting.count_cells(
                    self.todo, files, self.found, counter, _Quiet(), gate=gate
                )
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
                print(
                    message(
                        f"suite: waiting for the counts of {len(self.todo)} cell(s) in the "
                        "background"
                    ),
                    file=sys.stderr,
                )
            self.thread.join()
        counted = dict(self.reused)
        if self.result is not None:
            counted.update({(c.build, c.program, c.n): c for c in self.result.cells})
            self.record["counted"] = len(self.result.cells)
            self.record["failures"] = self.result.failures
        left = len(self.cells) - len(counted)
        self.record["not_counted"] = left
        if self.a.with_counts or self.reused:
            print(message(f"suite: {self.line()}"), file=sys.stderr)
        if self.lost:
            print(message(f"suite: {self.lost}"), file=sys.stderr)
        return counted

    def line(self):
        r = self.record
        text = (
            f"counts: {r['stored']} of {r['cells']} cell(s) from earlier counts of the same "
            f"binaries, {r['counted']} counted in the background"
        )
        if r.get("not_counted"):
            text += f", {r['not_counted']} not counted " + (
                "within the run's time" if self.a.with_counts else "(--with-counts counts them)"
            )
        return text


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
