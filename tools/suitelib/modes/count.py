"""The counting mode (suite.py count): every program run once per build and N under valgrind's
callgrind with an explicit cache model, counting the timed passes only.

The programs mark their passes for callgrind (bench/pass_marks.h): the dump the closing mark
requests holds the passes alone, simulated on caches the reading has warmed as in a timed
run. Counts are exact and the same on every run, whatever the load, so one run per cell is
enough; a second run with the L2 as valgrind's last level gives the L2 misses and, in its
instructions, references and D1 misses, a repetition that must agree exactly.
"""

import shutil
import sys
from pathlib import Path

from ..analysis import countcells
from ..core import layout, options
from ..core.interruption import Interruption
from ..core.meta import CountMeta
from ..core.errors import Failure, emit, message
from ..output import console, counttables, countsource, countview, csvfile, html, jsonfile
from ..output import markdown, plots
from ..output.files import Stage, write_atomic
from ..output.progress import Progress
from ..running import cachemodel, counting, machine, pin, workspace
from . import common, countresume, resume
from .stored import binaries, same_builds, seconds

DIMS = [100, 200, 300, 464, 500, 512]
JOBS = 4  # at most, and no more than half the CPUs this process may run on
OUT = common.REPO / "out" / "count"
# The options a resumed count takes from the interrupted one, and must not be given otherwise.
KEPT = ("dims", "programs", "builds", "seed", "cache_model")
RESUME = resume.Kind("count", "a counting run", "count", ("count_options", "cache_model"))


def add_options(p):
    common.add_selection(p, DIMS, OUT)
    p.add_argument(
        "--cache-model",
        type=common.cache_model,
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
        type=options.jobs,
        metavar="J",
        help="counted runs at once (default 4, or half the CPUs this process may run on if fewer, or the interrupted count's "
        "with --resume; counts do not depend on load)",
    )
    p.add_argument(
        "--resume",
        metavar="DIR",
        help="continue the interrupted count whose exports are in DIR: with its options "
        "(options given must agree with them; --jobs and --timeout may differ), counting "
        "only the cells it had not counted",
    )


def check(p, a):
    """Fills in the defaults; a bad option ends in one line and exit code 2. Returns the list
    of programs and, for --resume, the interrupted count's summary."""
    stored = resume.interrupted(p, a, RESUME) if a.resume else None
    was = stored.meta.count_options if stored else {}
    given = resume.take_stored(p, a, was, KEPT) if stored else []
    if a.jobs is None:
        a.jobs = was.get("jobs") if isinstance(was.get("jobs"), int) and was["jobs"] > 0 else None
    if a.jobs is None:
        a.jobs = pin.jobs(pin.allowed(), None, JOBS)
    if a.cache_model is None:
        a.cache_model = ""
    plist = common.select(p, a, DIMS, OUT)
    if "cache_model" in given and _levels(a.cache_model) == _levels(was.get("cache_model")):
        a.cache_model = was["cache_model"]  # the same levels in other words
    resume.agree(p, a, was, given, "count")
    return plist, stored


def _levels(text):
    try:
        return cachemodel.parse_override(text)
    except (cachemodel.ModelError, TypeError, AttributeError):
        return None


def main(p, a):
    """Runs the counting mode; exit code 0 unless a program misbehaved (or nothing to run: 2).
    Builds that cannot be counted are listed with the reason and do not change it."""
    plist, stored = check(p, a)
    return common.guarded(
        a.out,
        lambda out_dir, guard: count(a, out_dir, plist, stored, guard),
        "the counting began: nothing was counted",
    )


def count(a, out_dir, plist, stored, guard):
    progress = Progress()
    caches, origin = cachemodel.model(a.cache_model)
    if stored:
        with resume.reading(out_dir):
            countresume.same_model(stored.meta.cache_model, caches)
    found, missing = workspace.find_programs(a.build_root, a.builds, a.programs)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(a.builds, a.dims, a.programs, found, plist)
    if not cells:
        raise Failure("nothing to count: no program found for the chosen builds and dimensions")
    builds = {b: machine.build_info(str(Path(a.build_root) / b)) for b in a.builds}
    bins = binaries(found)
    if stored:
        same_builds(stored.meta, builds, bins, "count")
        seconds(stored.meta.seconds)
    with resume.reading(out_dir):
        taken = countresume.taken(stored, out_dir, a)

    exe = shutil.which(a.valgrind)
    not_countable = counting.uncountable_builds(a.builds, cells, exe, a.valgrind, a.build_root)
    for build, why in taken.not_countable.items():
        not_countable.setdefault(build, why)
    covered = [c for c in cells if c[0] not in not_countable]
    todo = [c for c in covered if c not in countresume.done(taken)]
    if stored:
        print(
            message(
                f"suite: resuming {out_dir}: {len(covered) - len(todo)} cell(s) kept, "
                f"{len(todo)} to count"
            ),
            file=sys.stderr,
        )
    result = _count(a, out_dir, todo, (found, caches, exe), stored, progress, guard)
    for build, why in result.not_countable.items():
        not_countable.setdefault(build, why)
    counted, failures = _merged(taken, result, not_countable, cells, plist.baseline)
    meta = _meta(a, caches, origin, result, stored, (builds, bins))
    if stored:
        meta.resumed = len(covered) - len(todo)
    cut = result.interrupted
    if cut:
        meta.interrupted = _cut(cut, result.left_out, len(covered), out_dir)
    not_run = missing + skipped
    code = publish(
        out_dir,
        meta,
        caches,
        origin,
        counted,
        failures,
        not_countable,
        not_run,
        a,
        plist,
        result.runs,
        meta.seconds,
    )
    return cut.code if cut else code


def _count(a, out_dir, todo, how, stored, progress, guard):
    """Counts the cells of todo, how: (the programs found, the cache model, valgrind); an
    interruption ends the counting with what was counted."""
    found, caches, exe = how
    matgen = workspace.find_matgen(a.build_root, a.builds + common.BUILDS, a.matgen)
    if todo and not matgen:
        raise Failure("no matgen found (give --matgen)")
    work = layout.work(out_dir) / "callgrind"
    if not stored:  # a resumed count keeps the runs of the cells it took over
        shutil.rmtree(work, ignore_errors=True)
    work.mkdir(exist_ok=True)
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
    return result


def _merged(taken, result, not_countable, cells, baseline):
    """The cells counted and the failures, the interrupted count's with the new ones, as one
    count of every cell would have them (ratios, order)."""
    counted = [c for c in taken.cells + result.cells if c.build not in not_countable]
    countcells.add_ratios(counted, baseline)
    order = {cell: i for i, cell in enumerate(cells)}
    failures = sorted(
        taken.failures + result.failures,
        key=lambda f: order.get((f["build"], f["program"], f["n"]), len(order)),
    )
    return counted, failures


def _cut(cut, left_out, covered, out_dir):
    """meta.interrupted of a count that a signal stopped, of `covered` cells to count."""
    return Interruption(
        cut.name,
        f"{len(left_out)} of {covered} cell(s) not counted",
        f"tools/suite.py count --resume {out_dir}",
        {
            "cells_done": covered - len(left_out),
            "cells_left_out": [f"{b} {p} N={n}" for b, p, n in left_out],
        },
    )


def _meta(a, caches, origin, result, stored, measured):
    fixed = countresume.fixed_addresses(result, stored) if stored else result.fixed_addresses
    spent = stored.meta.seconds if stored else 0.0  # checked by seconds() before
    return CountMeta(
        machine=machine.machine(),
        builds=measured[0],
        binaries=measured[1],
        cache_model=cachemodel.describe(caches, origin),
        count_options={
            "dims": a.dims,
            "programs": a.programs,
            "builds": a.builds,
            "seed": a.seed,
            "cache_model": a.cache_model,
            "runs_per_cell": result.runs_per_cell,
            "jobs": a.jobs,
            "fixed_addresses": fixed,
        },
        seconds=round(spent + result.seconds, 1),
    )


def publish(
    out_dir, meta, caches, origin, cells, failures, not_countable, not_run, a, plist, jobs, wall
):
    builds = a.builds
    cells = counttables.ordered(cells, plist, builds)
    header = counttables.header_lines(meta, caches, origin)
    readings = countcells.readings(cells, plist)
    stage = Stage(out_dir, "count")
    staged = stage.dir
    written = [staged / "summary.json", staged / "summary.md", staged / "counts.csv"]
    write_atomic(
        written[0], jsonfile.counting(meta, cells, failures, not_countable, not_run, readings)
    )
    write_atomic(written[2], csvfile.counts_csv(header, cells))
    plotted, why_not = plots.counts_plot(
        str(staged), cells, plist, builds, a.gnuplot, layout.work(out_dir)
    )
    written += [Path(x) for x in plotted]
    closing = [
        f"counted {len(cells)} cell(s) in {wall:.0f} s, {jobs} valgrind run(s), "
        f"{a.jobs} at once"
        + (
            f"; {meta.resumed} cell(s) taken over from the interrupted count"
            if meta.resumed is not None
            else ""
        )
    ]
    closing += [f"not run: {m}" for m in not_run] + ([why_not] if why_not else [])
    finals = [stage.final(f) for f in written + [staged / "report.html"]]
    closing += ["written: " + " ".join(str(f) for f in finals)]
    run = countsource.CountRun(
        cells, readings, header, countsource.plots(str(staged)), not_countable, failures, ""
    )
    report = countview.document(run, plist, builds, meta, closing, not_run)
    write_atomic(written[1], markdown.render(report))
    write_atomic(staged / "report.html", html.render(report))
    stage.commit()
    lines = console.render(report)
    emit("\n".join(lines) + "\n")
    return 1 if failures else 0
