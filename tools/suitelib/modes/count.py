"""The counting mode (suite.py count): every program run once per build and N under valgrind's
callgrind with an explicit cache model, counting the timed passes only.

The programs mark their passes for callgrind (bench/pass_marks.h): the dump the closing mark
requests holds the passes alone, simulated on caches the reading has warmed as in a timed
run. Counts are exact and the same on every run, whatever the load, so one run per cell is
enough; a second run with the L2 as valgrind's last level gives the L2 misses and, in its
instructions, references and D1 misses, a repetition that must agree exactly.
"""

import os
import shutil
import sys
from pathlib import Path

from ..analysis import countcells
from ..core import options
from ..core.errors import Failure, emit
from ..output import counttables, countsource, csvfile, htmlreport, jsonfile, markdown, plots
from ..output.files import write_atomic
from ..output.progress import Progress
from ..running import cachemodel, counting, machine, workspace
from . import common

DIMS = [100, 200, 300, 464, 500, 512]
JOBS = min(4, os.cpu_count() or 1)
OUT = common.REPO / "out" / "count"


def add_options(p):
    common.add_selection(p, DIMS, OUT)
    p.add_argument(
        "--cache-model",
        type=common.cache_model,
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
    return common.guarded(
        a.out,
        lambda out_dir, guard: count(a, out_dir, plist, guard),
        "the counting began: nothing was counted",
    )


def count(a, out_dir, plist, guard):
    progress = Progress()
    caches, origin = cachemodel.model(a.cache_model)
    found, missing = workspace.find_programs(a.build_root, a.builds, a.programs)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(a.builds, a.dims, a.programs, found, plist)
    if not cells:
        raise Failure("nothing to count: no program found for the chosen builds and dimensions")

    exe = shutil.which(a.valgrind)
    not_countable = counting.uncountable_builds(a.builds, cells, exe, a.valgrind, a.build_root)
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

    result = counting.count_cells(
        todo, files, found, caches, exe, work, a.timeout, a.jobs, progress, guard=guard
    )
    guard.exit_at_once()
    if result.interrupted:
        print(
            f"suite: {result.interrupted}: writing what was counted (another signal ends at once)",
            file=sys.stderr,
        )
    for build, why in result.not_countable.items():
        not_countable.setdefault(build, why)
    counted = [c for c in result.cells if c.build not in not_countable]
    countcells.add_ratios(counted, plist.baseline)
    wall = result.seconds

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
            "runs_per_cell": result.runs_per_cell,
            "jobs": a.jobs,
            "fixed_addresses": result.fixed_addresses,
        },
        "seconds": round(wall, 1),
    }
    cut = result.interrupted
    if cut:
        meta["interrupted"] = {
            "signal": cut.name,
            "reason": f"stopped by {cut.name}",
            "cells_done": len(todo) - len(result.left_out),
            "cells_left_out": [f"{b} {p} N={n}" for b, p, n in result.left_out],
            "left_out": f"{len(result.left_out)} of {len(todo)} cell(s) not counted",
        }
    code = publish(
        out_dir,
        meta,
        caches,
        origin,
        counted,
        result.failures,
        not_countable,
        missing + skipped,
        a,
        plist,
        result.runs,
        wall,
    )
    return cut.code if cut else code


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
