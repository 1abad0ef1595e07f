"""The counting mode (suite.py count): every program run once per build and N under valgrind's
callgrind with an explicit cache model, counting the timed passes only (running.valgrind says
how); counts are exact and the same on every run, so one run per cell is enough."""

import dataclasses
import sys

from ..analysis import countcells
from ..core import layout, options
from ..core.interruption import Interruption
from ..core.meta import CountMeta
from ..core.errors import Failure, message
from ..output import countsource, countview, csvfile, jsonfile, plots
from ..output import files as publishing
from ..output.countsource import CountRun
from ..output.progress import Progress
from ..running import cachemodel, counting, countstore, disasm, machine, pin, workspace
from . import common, resume
from .resume import binaries

DESCRIPTION = (
    "Counts instructions and simulated cache misses of the programs' timed passes under "
    "valgrind (one run per cell; counts do not depend on the load), and writes them as "
    "table, CSV, JSON, Markdown and a plot."
)

DIMS = [100, 200, 300, 464, 500, 512]
JOBS = 4  # at most, and no more than half the CPUs this process may run on
OUT = common.REPO / "out" / "count"
RESUME = resume.Kind(
    "count",
    "a counting run",
    "count",
    ("count_options", "cache_model"),
    ("dims", "programs", "builds", "seed", "cache_model"),
    options=lambda meta: meta.count_options,
    checks=("builds", "seconds", "counts"),
    fresh=lambda: resume.NO_COUNTS,
)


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
    common.add_store(p)
    p.add_argument(
        "--jobs",
        type=options.jobs,
        metavar="J",
        help="counted runs at once (default 4, or half the CPUs this process may run on if "
        "fewer, or the interrupted count's with --resume; counts do not depend on load)",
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
    stored, was, given = resume.begin(p, a, RESUME)
    if a.jobs is None:
        a.jobs = was.get("jobs") if isinstance(was.get("jobs"), int) and was["jobs"] > 0 else None
    if a.jobs is None:
        a.jobs = pin.jobs(pin.allowed(), None, JOBS)
    a.cache_model = a.cache_model or ""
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


def main(p, a, host):
    """Runs the counting mode; exit code 0 unless a program misbehaved (or nothing to run: 2).
    Builds that cannot be counted are listed with the reason and do not change it."""
    plist, stored = check(p, a)
    return common.guarded(
        a.out,
        lambda out_dir, guard: count(a, out_dir, plist, stored, guard, host),
        "the counting began: nothing was counted",
        host,
    )


def count(a, out_dir, plist, stored, guard, host):
    caches, origin = cachemodel.model(a.cache_model, host.launch)
    if stored:  # the levels before the search for the programs, which names those missing
        with resume.reading(out_dir):
            resume.same_model(stored.meta.cache_model, caches)
    found, missing, cells, skipped = common.planned(a, plist, "nothing to count")
    builds, bins = common.build_infos(a, host.launch), binaries(found)
    taken = resume.take(RESUME, stored, out_dir, a, resume.Now(builds, bins))

    exe, not_countable = counting.find_valgrind(
        a.valgrind, a.builds, cells, a.build_root, host.launch
    )
    for build, why in taken.not_countable.items():
        not_countable.setdefault(build, why)
    covered = [c for c in cells if c[0] not in not_countable]
    done = resume.keys(taken.cells, taken.failures)
    todo = [c for c in covered if c not in done]
    if not exe and any(c not in done for c in cells):
        raise Failure(f"{not_countable[cells[0][0]]}: nothing can be counted")
    # Counts of the same binaries, N, seed and cache model made before are taken as they are.
    store = countstore.Store(out_dir, a.store, caches, a.seed)
    reused = store.lookup(todo, bins)
    todo = [c for c in todo if c not in reused]
    if stored:
        kept = f"{len(covered) - len(todo)} cell(s) kept, {len(todo)} to count"
        print(message(f"suite: resuming {out_dir}: {kept}"), file=sys.stderr)
    matgen = workspace.find_matgen(a.build_root, a.builds + common.BUILDS, a.matgen)
    if todo and not matgen:
        raise Failure("no matgen found (give --matgen)")
    # A resumed count keeps the files of the cells it took over.
    work = counting.work_folder(out_dir, fresh=not stored)
    counter = counting.Counter(caches, exe, work, a.timeout, a.jobs, host)
    result = _count(a, out_dir, todo, found, matgen, counter, guard, host.launch)
    lost = store.keep(result.cells, bins)
    if lost:
        print(message(f"suite: {lost}"), file=sys.stderr)
    for build, why in result.not_countable.items():
        not_countable.setdefault(build, why)
    counted = taken.cells + result.cells + list(reused.values())
    counted = [c for c in counted if c.build not in not_countable]
    countcells.add_ratios(counted, plist.baseline)
    order = {cell: i for i, cell in enumerate(cells)}
    failures = sorted(
        taken.failures + result.failures,
        key=lambda f: order.get((f["build"], f["program"], f["n"]), len(order)),
    )
    # None: no valgrind run made here, to say how one would have run
    fixed = result.fixed_addresses if result.runs else None
    if stored:
        fixed = resume.fixed_addresses(result, stored)
    options = {key: getattr(a, key) for key in RESUME.kept}
    options.update(runs_per_cell=result.runs_per_cell, jobs=a.jobs, fixed_addresses=fixed)
    options["reused"] = len(reused)
    meta = CountMeta(
        machine=machine.machine(),
        builds=builds,
        binaries=bins,
        cache_model=cachemodel.describe(caches, origin),
        count_options=options,
        seconds=round((stored.meta.seconds if stored else 0.0) + result.seconds, 1),
    )
    if stored:
        meta.resumed = len(covered) - len(todo)
    cut, left = result.interrupted, result.left_out
    if cut:
        meta.interrupted = Interruption(
            cut.name,
            f"{len(left)} of {len(covered)} cell(s) not counted",
            common.resume_command("count", out_dir),
            {
                "cells_done": len(covered) - len(left),
                "cells_left_out": [f"{b} {p} N={n}" for b, p, n in left],
            },
        )
    counted = countview.ordered(counted, plist, a.builds)
    header = countview.header_lines(meta, caches, origin)
    readings, loops = countcells.readings(counted, plist), disasm.inner_loops(found, host.launch)
    run = CountRun(counted, readings, header, [], not_countable, failures, "", loops)
    code = publish(out_dir, a, plist, meta, run, missing + skipped, result.runs, host.launch)
    return cut.code if cut else code


def _count(a, out_dir, todo, found, matgen, counter, guard, launch):
    """Counts the cells of todo; an interruption ends the counting with what was counted."""
    progress = Progress()
    files = {}
    if todo:
        dims = sorted({n for _, _, n in todo})
        files = workspace.generate(
            launch, matgen, dims, a.seed, out_dir / "matrices", progress, a.timeout
        )
    result = counting.count_cells(todo, files, found, counter, progress, guard)
    guard.exit_at_once()
    if result.interrupted:
        print(
            f"suite: {result.interrupted}: writing what was counted (another signal ends at once)",
            file=sys.stderr,
        )
    return result


def publish(out_dir, a, plist, meta, run, not_run, runs, launch):
    """The exports, plot and report of a count (run: its CountRun, without the plots; runs:
    the valgrind runs started); the exit code."""
    exports = {
        "summary.json": lambda: jsonfile.counting(
            meta, run.cells, run.failures, run.not_countable, not_run, run.readings, run.loops
        ),
        "summary.md": publishing.MARKDOWN,
        "counts.csv": lambda: csvfile.counts_csv(run.header, run.cells),
        "loops.csv": lambda: csvfile.loops_csv(run.header, run.loops),
        "report.html": publishing.HTML,
    }
    # never more at once than there were runs: --jobs is a bound, not what happened
    closing = f"counted {len(run.cells)} cell(s) in {meta.seconds:.0f} s, {runs} valgrind run(s)"
    closing += f", up to {min(a.jobs, runs)} at once" if runs else ""
    if meta.resumed is not None:
        closing += f"; {meta.resumed} cell(s) taken over from the interrupted count"
    reused = meta.count_options["reused"]
    if reused:
        closing += f"; {reused} cell(s) taken from earlier counts of the same binaries"
    closing = [closing] + [f"not run: {m}" for m in not_run]

    def report(done):
        written = ["written: " + " ".join(str(f) for f in done.files + done.plot_files)]
        lines = closing + ([done.why_not] if done.why_not else []) + written
        shown = dataclasses.replace(run, plots=countsource.plots(str(done.stage)))
        return countview.document(shown, plist, a.builds, meta, lines, not_run)

    work = layout.work(out_dir)
    plot = lambda d: plots.counts_plot(launch, str(d), run.cells, plist, a.builds, a.gnuplot, work)
    publishing.publish(out_dir, "count", exports, plot, report)
    return 1 if run.failures else 0
