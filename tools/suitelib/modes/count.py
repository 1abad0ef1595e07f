"""The counting mode (suite.py count): every program run once per build and N under valgrind's
callgrind with an explicit cache model, counting the timed passes only.

The programs mark their passes for callgrind (bench/pass_marks.h): the dump the closing mark
requests holds the passes alone, simulated on caches the reading has warmed as in a timed
run. Counts are exact and the same on every run, whatever the load, so one run per cell is
enough; a second run with the L2 as valgrind's last level gives the L2 misses and, in its
instructions, references and D1 misses, a repetition that must agree exactly.
"""

import argparse
import os
import shutil
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from ..analysis import countcells
from ..core import options
from ..core.errors import Failure, Interrupted, emit, report, stdout_open
from ..output import counttables, countsource, csvfile, htmlreport, jsonfile, markdown, plots
from ..output.files import write_atomic
from ..output.progress import Progress
from ..running import cachemodel, interrupt, machine, valgrind, workspace
from . import common

DIMS = [100, 200, 300, 464, 500, 512]
JOBS = min(4, os.cpu_count() or 1)


def cache_model(text):
    """A hand-given cache model, checked at parsing: levels valgrind would refuse are errors."""
    try:
        cachemodel.parse_override(text)
    except cachemodel.ModelError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


OUT = common.REPO / "out" / "count"


def add_options(p):
    common.add_selection(p, DIMS, OUT)
    p.add_argument(
        "--cache-model",
        type=cache_model,
        default="",
        metavar="SPEC",
        help="cache levels to simulate instead of the machine's, e.g. "
        "'D1=32K,8,64 L2=512K,8,64 LL=32M,16,64' (levels I1 D1 L2 LL: "
        "size, ways, line bytes, in a geometry valgrind simulates: a power-of-two line of "
        "16 bytes or more and a power-of-two number of sets; levels not given come from "
        "the machine)",
    )
    p.add_argument("--valgrind", default="valgrind", help="valgrind executable")
    p.add_argument(
        "--jobs",
        type=options.positive,
        default=JOBS,
        help=f"counted runs at once (default {JOBS}; counts do not depend on load)",
    )


def main(p, a):
    """Runs the counting mode; exit code 0 unless a program misbehaved (or nothing to run: 2).
    Builds that cannot be counted are listed with the reason and do not change it."""
    plist = common.select(p, a, DIMS, OUT)
    try:
        stdout_open()
        out_dir = workspace.prepare_out(a.out)
        with interrupt.interruptible() as guard:
            try:
                return count(a, out_dir, plist, guard)
            except Interrupted as e:
                report("suite", Failure(f"{e} before the counting began: nothing was counted"))
                return e.code
    except Failure as e:
        return report("suite", e)


def count(a, out_dir, plist, guard):
    progress = Progress()
    caches, origin = cachemodel.model(a.cache_model)
    found, missing = workspace.find_programs(a.build_root, a.builds, a.programs)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(a.builds, a.dims, a.programs, found, plist)
    if not cells:
        raise Failure("nothing to count: no program found for the chosen builds and dimensions")

    not_countable = {}
    exe = shutil.which(a.valgrind)
    for build in a.builds:
        if not any(b == build for b, _, _ in cells):
            continue
        if not exe:
            not_countable[build] = f"valgrind not found ('{a.valgrind}'; Debian package valgrind)"
        else:
            why = valgrind.uncountable_target(str(Path(a.build_root) / build))
            if why:
                not_countable[build] = why
    todo = [c for c in cells if c[0] not in not_countable]

    matgen = workspace.find_matgen(a.build_root, a.builds + common.BUILDS, a.matgen)
    if todo and not matgen:
        raise Failure("no matgen found (give --matgen)")
    work = out_dir / "callgrind"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    files = {}
    if todo:
        dims = sorted({n for _, _, n in todo})
        files = workspace.generate(matgen, dims, a.seed, out_dir / "matrices", progress)

    # Without a level beyond the L2, the L2 is the last level and one run gives both.
    l2_is_last = caches.get("L2") is not None and caches.get("L2") == caches.get("LL")
    lasts = ["LL"] + (["L2"] if "L2" in caches and not l2_is_last else [])
    jobs = [(cell, last) for cell in todo for last in lasts]
    prefix = valgrind.fixed_addresses() if jobs else []
    started = time.perf_counter()
    cancel = threading.Event()

    def one(job):
        (build, program, n), last = job
        matrix, reference = files[n]
        return valgrind.count_run(
            exe,
            found[(build, program)],
            matrix,
            reference,
            n,
            cachemodel.valgrind_args(caches, last),
            work / f"{build}-{program}-N{n}-{last}",
            a.timeout,
            prefix,
            cancel,
        )

    done, interrupted = {}, None
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(one, job): job for job in jobs}
        try:
            for i, future in enumerate(futures, 1):
                (build, program, n), last = futures[future]
                progress.show(
                    f"[{i}/{len(jobs)}] counting {build} {program} N={n} (last level {last})"
                )
                done[futures[future]] = future.result()
        except Interrupted as e:
            guard.exit_at_once()
            interrupted = e
            cancel.set()
            progress.clear()
            print(
                f"suite: {e}: writing what was counted (another signal ends at once)",
                file=sys.stderr,
            )
            pool.shutdown(wait=True, cancel_futures=True)
            for future, job in futures.items():
                if future.done() and not future.cancelled() and not future.result().cancelled:
                    done[job] = future.result()
    guard.exit_at_once()
    progress.clear()
    wall = time.perf_counter() - started

    counted, failures, left_out = [], [], []
    for cell in todo:
        build, program, n = cell
        if any((cell, last) not in done for last in lasts):
            left_out.append(cell)
            continue
        runs = {last: done[(cell, last)] for last in lasts}
        stopped = next((r.not_countable for r in runs.values() if r.not_countable), "")
        if stopped:
            not_countable.setdefault(build, f"{stopped} ({program} N={n})")
            continue
        bad = next((r.failure for r in runs.values() if r.failure), "")
        if bad:
            failures.append({"build": build, "program": program, "n": n, "reason": bad})
            progress.note(f"FAIL {build} {program} N={n}: {bad}")
            continue
        cell_counts = countcells.make_cell(
            program,
            build,
            n,
            runs["LL"].dump,
            runs["L2"].dump if "L2" in runs else None,
            sum(r.seconds for r in runs.values()),
        )
        if l2_is_last:
            cell_counts.l2_misses = cell_counts.ll_misses
            cell_counts.l2_miss_per_madd = cell_counts.ll_miss_per_madd
        counted.append(cell_counts)
    # A build valgrind stopped on is not countable as a whole: drop the cells it did count.
    counted = [c for c in counted if c.build not in not_countable]
    countcells.add_ratios(counted, plist.baseline)

    meta = {
        "mode": "count",
        "machine": machine.machine(),
        "builds": {b: machine.build_info(str(Path(a.build_root) / b)) for b in a.builds},
        "cache_model": cachemodel.describe(caches, origin),
        "count_options": {
            "dims": a.dims,
            "programs": a.programs,
            "builds": a.builds,
            "seed": a.seed,
            "cache_model": a.cache_model,
            "runs_per_cell": len(lasts),
            "jobs": a.jobs,
            "fixed_addresses": bool(prefix),
        },
        "seconds": round(wall, 1),
    }
    if interrupted:
        meta["interrupted"] = {
            "signal": interrupted.name,
            "reason": f"stopped by {interrupted.name}",
            "cells_done": len(todo) - len(left_out),
            "cells_left_out": [f"{b} {p} N={n}" for b, p, n in left_out],
            "left_out": f"{len(left_out)} of {len(todo)} cell(s) not counted",
        }
    code = publish(
        out_dir,
        meta,
        caches,
        origin,
        counted,
        failures,
        not_countable,
        missing + skipped,
        a,
        plist,
        len(jobs),
        wall,
    )
    return interrupted.code if interrupted else code


def publish(
    out_dir, meta, caches, origin, cells, failures, not_countable, not_run, a, plist, jobs, wall
):
    builds = a.builds
    cells = counttables.ordered(cells, plist, builds)
    header = counttables.header_lines(meta, caches, origin)
    readings = countcells.readings(cells, plist)
    written = [out_dir / "summary.json", out_dir / "summary.md", out_dir / "counts.csv"]
    write_atomic(
        written[0], jsonfile.counting(meta, cells, failures, not_countable, not_run, readings)
    )
    write_atomic(written[2], csvfile.counts_csv(header, cells))
    plotted, why_not = plots.counts_plot(str(out_dir), cells, plist, builds, a.gnuplot)
    note = why_not or "Files: " + ", ".join(os.path.basename(x) for x in plotted)
    write_atomic(
        written[1],
        markdown.counting(
            header, cells, plist, builds, readings, not_countable, failures, not_run, note
        ),
    )
    written += [Path(x) for x in plotted]
    run = countsource.CountRun(
        cells, readings, header, countsource.plots(str(out_dir)), not_countable, failures, ""
    )
    page = htmlreport.count_page(htmlreport.count_sections(run, plist, builds), meta)
    written.append(write_atomic(out_dir / "report.html", page))
    lines = header + ["", counttables.table_text(cells, plist, builds), ""] + readings
    lines += [f"not countable: {build}: {why}" for build, why in not_countable.items()]
    lines += [f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}" for f in failures]
    lines += [
        f"counted {len(cells)} cell(s) in {wall:.0f} s, {jobs} valgrind run(s), "
        f"{a.jobs} at once",
        "written: " + " ".join(str(f) for f in written),
    ]
    emit("\n".join(lines) + "\n")
    return 1 if failures else 0
