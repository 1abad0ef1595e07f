"""The timing mode (suite.py run): generate matrices and references, run every program of
every build in interleaved rounds, check, summarise, export and plot."""

import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

from ..analysis.summary import analyse
from ..core import layout, options
from ..core.interruption import Interruption
from ..core.meta import TimingMeta
from ..core.record import Result
from ..core.errors import Failure, Interrupted, print_failure
from ..core.options import Parser
from ..output import benchjson, timingtables as tables, console, countsource, csvfile, jsonfile
from ..output import files as publishing, plots, timingview
from ..output.header import header_lines
from ..output.progress import Progress
from ..running import machine, pin, rounds, workspace
from . import common, resume, runcounts

DESCRIPTION = (
    "Runs the matrix benchmark programs of the chosen builds over several dimensions in "
    "interleaved rounds, checks every result, and writes a summary with 95% intervals: "
    "table, CSV, JSON, Markdown and plots."
)

# Four builds at three N: a round of every cell takes about 15 s, and the cap holds some 16
# rounds; at six N it held 9, and the A/A floors stayed wide (measured:
# docs/results/2026-12-26-compilers.md). The full grid: --dims 100 200 300 464 500 512 with a
# longer --max-time.
DIMS = [100, 300, 500]
# The measured time behind one round's figure of a program whose runs are shorter than
# rounds.SHORT_MS: the timer then steps at most 2% of it (docs/results/2026-12-23-batch-rule.md).
MIN_TIME = 0.05
MAX_TIME = 240  # seconds of rounds before the stop rule gives up on its target
# A short run keeps each program's peer, which answers the suite's question, and leaves out
# the peers that are no program's: its rounds hold them within 45 s
# (docs/results/2026-12-26-exact-time.md). Its two builds are as many as that budget holds; a
# round of its 36 cells takes about 6 s, and its max_time holds the rounds.MIN_ROUNDS of a 95%
# interval (at 36 s a slower round left one too few for any verdict).
QUICK = {
    "dims": [100, 500],
    "max_time": 40,
    "peers": "paired",
    "builds": ["portable", "portable-clang"],
}
OUT = common.REPO / "out" / "suite"
RESUME = resume.Kind(
    "run",
    "a timing run",
    None,
    ("options", "run"),
    ("dims", "programs", "builds", "rounds", "max_time", "min_time", "seed", "quick", "cpu"),
    lambda key: common.UNSET if key == "cpu" else None,
    checks=("builds", "rounds"),
    fresh=lambda: ([], 0.0, 0),  # no run kept, no second and no round spent
)


@dataclass(frozen=True)
class Caps:
    """The defaults a timed mode has of its own: its --quick run, its time cap, its folder."""

    quick: dict
    max_time: float
    out: Path


CAPS = Caps(QUICK, MAX_TIME, OUT)


def add_options(p, caps=CAPS):
    common.add_selection(p, DIMS, caps.out)
    p.add_argument(
        "--rounds",
        "--reps",
        dest="rounds",
        type=options.bounded(1, rounds.MAX_ROUNDS),
        metavar="R",
        help="exactly R rounds of every cell (default: the stop rule: "
        f"{rounds.MIN_ROUNDS} rounds of every cell, then rounds of the blocks whose "
        f"penalties are not yet within +-{rounds.TARGET * 100:.0f}%%, until none is left or "
        "--max-time)",
    )
    p.add_argument(
        "--max-time",
        type=options.seconds,
        metavar="S",
        help=f"time cap of the stop rule in seconds of "
        f"rounds (default {caps.max_time}; --quick {caps.quick['max_time']})",
    )
    p.add_argument(
        "--min-time",
        type=options.seconds_or_zero,
        metavar="S",
        help=f"measured seconds per round for programs whose runs take under "
        f"{rounds.SHORT_MS} ms: they run again within the round up to it "
        f"(default {MIN_TIME:g})",
    )
    p.add_argument(
        "--quick",
        action="store_true",
        default=None,
        help=f"short run: dims {' '.join(map(str, QUICK['dims']))}, "
        f"max-time {caps.quick['max_time']} s, builds {' '.join(QUICK['builds'])}, the suite's own "
        "programs and each one's peer (explicit options still win)",
    )
    common.add_cpu(p)
    p.add_argument(
        "--resume",
        metavar="DIR",
        help="continue the interrupted run whose exports are in DIR: its options and seed "
        "(options given must agree with them), its runs kept, its rounds continued",
    )
    p.add_argument(
        "--counts",
        metavar="DIR",
        help="a counting run's folder (suite.py count --out DIR) whose counts go into "
        "report.html (default: the counts of a counting run in the output folder, if any)",
    )
    p.add_argument(
        "--with-counts",
        action="store_true",
        help="count the array programs and peers of the builds valgrind runs (the portable "
        "ones) in the background on the other CPUs, within the run's --max-time, where no "
        "earlier count of the same binaries is stored (stored counts are used in any case)",
    )
    common.add_store(p)
    p.add_argument("--valgrind", default="valgrind", help="valgrind executable, for --with-counts")
    p.add_argument(
        "--details",
        action="store_true",
        help="end the console output with the details table (always in summary.md and "
        "report.html)",
    )


@dataclass(frozen=True)
class Checked:
    """A timed mode's options checked, before anything runs."""

    plist: object  # the list of programs
    was: object  # for --resume the interrupted run's Stored summary, else None
    counts: object  # the CountRun --counts names, else None


def check(p, a):
    """Fills in the defaults and reads the counts of --counts (a bad option or count: one
    line, exit code 2)."""
    summary, was, given = resume.begin(p, a, RESUME)
    if summary and "sides" in summary.meta.run:
        p.error(f"--resume: {a.resume} holds a change's run: suite.py change --resume {a.resume}")
    plist = defaults(p, a, CAPS)
    resume.agree(p, a, was, given, "run")
    return Checked(plist, summary, counts_given(p, a, plist))


def defaults(p, a, caps):
    """Fills in the defaults of a timed mode's options (caps: those it has of its own); the
    list of programs."""
    if a.cpu == common.UNSET:
        a.cpu = pin.default()
    a.quick = bool(a.quick)
    quick = caps.quick if a.quick else {}
    if a.builds is None and quick:
        a.builds = list(quick["builds"])
    plist = common.select(
        p, a, quick.get("dims", DIMS), caps.out, quick.get("peers", True), studies=False
    )
    if a.max_time is None:
        a.max_time = quick.get("max_time", caps.max_time)
    if a.min_time is None:
        a.min_time = MIN_TIME
    return plist


def counts_given(p, a, plist):
    """The CountRun of --counts, or None without it. A folder without one is a bad option; a
    count that cannot be read or is not sound (a file edited by hand) ends the mode at once,
    not after the rounds when the report is written."""
    if a.counts is None:
        return None
    if countsource.find(a.counts) is None:
        p.error(f"--counts: no counting run in {a.counts} (its summary.json or counts.csv)")
    try:
        return countsource.load(a.counts, plist)
    except Failure as e:
        p.exit(print_failure("suite", e))


def parse(argv, prog="suite.py run"):
    """(options, list of programs) of a run's command line."""
    p = Parser(prog=prog)
    add_options(p)
    a = p.parse_args(argv)
    return a, check(p, a).plist


def main(p, a, host):
    return timed(a, check(p, a), run_suite, host)


def timed(a, checked, suite, host):
    """The exit code of a timed mode's suite(a, out_dir, checked, guard, host), run in its
    locked output folder."""
    return common.guarded(
        a.out,
        lambda out_dir, guard: suite(a, out_dir, checked, guard, host),
        "the rounds began: nothing was measured",
        host,
    )


def calibration(a, was, folders, launch):
    """Each build's limits ({build: its build folder}): those the interrupted run stored, else
    from the build's bin/calibrate, run once, pinned like the programs."""
    limits = resume.calibration(was.meta.calibration, list(folders)) if was else None
    if limits is not None:
        return limits
    padding = rounds.Padding(f"{a.seed}:calibrate")
    return {
        b: machine.calibrate(
            launch, str(Path(f) / "bin" / "calibrate"), a.timeout, padding.next()[1]
        )
        for b, f in folders.items()
    }


@dataclass(frozen=True)
class Plan:
    """What a timed mode times."""

    kind: object  # its resume.Kind: its name, the options it records
    cells: list  # (build, program, n) in the order of a round
    found: dict  # {(build, program): executable}
    not_run: list  # the programs missing and the cells skipped, as lines
    matgen: str  # the matrix generator
    builds: dict  # {build: its build info}
    folders: dict  # {build: its build folder}
    scope: object  # the builds, programs and dims whose stored runs a resumed run keeps
    progress: object


def run_suite(a, out_dir, checked, guard, host):
    found, missing, cells, skipped, matgen = common.timed_cells(a, checked.plist)
    folders = {b: Path(a.build_root) / b for b in a.builds}
    builds = common.build_infos(a, host.launch)
    plan = Plan(RESUME, cells, found, missing + skipped, matgen, builds, folders, a, Progress())
    got, meta, shown = time_cells(a, out_dir, plan, checked, guard, host)
    return published(a, out_dir, plan, checked.plist, got, meta, shown, host.launch)


def time_cells(a, out_dir, plan, checked, guard, host, same=lambda files: {}):
    """Times the plan's cells in rounds, an interrupted run's taken over: pins, generates the
    matrices (same: from them, the reference files of the programs checked against each
    other, added to them), counts in the background; (Measured, the run's TimingMeta, the
    CountRun the report shows or None)."""
    was, plist = checked.was, checked.plist
    bins = resume.binaries(plan.found)
    now = resume.Now(plan.builds, bins, rounds=a.rounds or rounds.MAX_ROUNDS)
    runs, spent, resumed = resume.take(plan.kind, was, out_dir, plan.scope, now)
    # Read before the rounds: a count that cannot be shown ends the run before it measures.
    shown = checked.counts or countsource.load(out_dir, plist)
    everywhere, cpu, pin_line, files = start(a, out_dir, plan, not was, host.launch)
    files.update(same(files))
    counts = runcounts.Counts(a, out_dir, plan.found, bins, plist, plan.cells, host)
    counts.start(files, cpu, everywhere)
    limits = calibration(a, was, plan.folders, host.launch)
    work = rounds.Work(plan.cells, plan.found, files, a, out_dir, plist, host)
    stop, tally = rounds.Stop(a.rounds, a.max_time), rounds.Tally(runs, spent)
    got = measure(work, stop, tally, limits, guard, plan.progress, counts)
    meta = TimingMeta(
        machine=machine.machine(),
        builds=common.builds_meta(plan.builds, got.kept),
        binaries=bins,
        options={key: getattr(a, key) for key in plan.kind.kept},
        run=run_record(got.record, pin_line, cpu, counts, resumed if was else None),
        noise=got.result.noise,
        calibration=limits,
    )
    meta.interrupted = got.interruption(common.resume_command(plan.kind.noun, out_dir))
    return got, meta, shown


def published(a, out_dir, plan, plist, got, meta, shown, launch, first=None):
    """Publishes the timed cells (shown: the counts the report shows; first: a section of the
    report before the answer); the exit code, the signal's where one ended the rounds."""
    cells, kept = got.result.cells, got.kept
    view = {"details": a.details, "counts": shown, "first": first}
    view["reasons"] = runcounts.reasons_of(cells, got.counted, plist)
    failures = [r for r in kept if not r.ok]
    not_run = plan.not_run
    code = publish(out_dir, meta, cells, kept, failures, not_run, a.gnuplot, plist, launch, view)
    return got.interrupted.code if got.interrupted else code


def start(a, out_dir, plan, fresh, launch):
    """Pins the process, clears a fresh run's failed runs and generates the matrices: (the
    CPUs it may use, the CPU pinned, the line that says so, {n: (matrix, reference)})."""
    everywhere = pin.allowed()
    cpu, pin_line = pin.pin(a.cpu)
    print(f"suite: {pin_line}", file=sys.stderr)
    if fresh:
        shutil.rmtree(out_dir / "failed", ignore_errors=True)
    dims = sorted({n for _, _, n in plan.cells})
    files = workspace.generate(
        launch, plan.matgen, dims, a.seed, out_dir / "matrices", plan.progress, a.timeout
    )
    return everywhere, cpu, pin_line, files


@dataclass
class Measured:
    runs: list  # every run that ended, those of a round cut short included
    kept: list  # those of the rounds completed
    record: dict  # the rounds' record
    result: object  # summary.Analysis of the kept runs
    interrupted: object  # the signal that ended the rounds, or None
    counted: dict  # the counts at hand

    def interruption(self, resume):
        """The run's interruption mark (resume: the command that continues it), or None."""
        if not self.interrupted:
            return None
        done, cut = self.record.get("rounds", 0), len(self.runs) - len(self.kept)
        what = "no round was cut short"
        if cut:
            what = f"round {done + 1} was cut short: its {cut} finished run(s) are left out"
        return Interruption(
            self.interrupted.name,
            f"{what}; the stop rule had not yet ended the rounds",
            resume,
            {"rounds_done": done, "runs_left_out": cut},
        )


def measure(work, stop, tally, limits, guard, progress, counts):
    """Rounds until the stop rule or a signal ends them, then the background counts' end and
    the analysis of the rounds completed: the one way from rounds to cells of every mode
    that times."""
    interrupted = None
    try:
        rounds.run_rounds(work, stop, progress, tally)
    except Interrupted as e:
        interrupted = common.cut_short(e, guard, progress)
    guard.exit_at_once()
    record = tally.record
    counted = counts.finish(interrupted is not None)
    done = record.get("rounds", 0)
    kept = [r for r in tally.runs if r.round <= done]
    batched = {r.cell for r in kept if r.batch > 1}
    if interrupted:
        record = rounds.stop_record(
            kept, work.plist, stop, done, "interrupted", record.get("seconds", 0.0)
        )
    result = analyse(kept, work.plist, batched, limits, record)
    if not done:
        result.noise = common.unmeasured(result.noise, interrupted)
    return Measured(tally.runs, kept, record, result, interrupted, counted)


def run_record(record, pin_line, cpu, counts, resumed=None):
    """meta.run of a timed run: the rounds' record, the pinning, the counts, the padding and
    the rounds a resumed run took over."""
    return {
        **record,
        "cpu": cpu,
        "pinning": pin_line,
        "counts": counts.record,
        "pad_var": rounds.PAD_VAR,
        "pad_max": rounds.PAD_MAX,
        **({"resumed": resumed} if resumed is not None else {}),
    }


def publish(out_dir, meta, cells, runs, failures, not_run, gnuplot, plist, launch, view=None):
    """Exports, plots and the report, then the console's headline; the exit code.
    view: {"details": the details table on the console too, "counts": a counting run's
    CountRun for the report, "reasons": each cell's counted figures, "first": a section before
    the answer}."""
    view = view or {}
    builds = meta.options["builds"]
    cells = tables.ordered(cells, plist, builds)
    header = header_lines(meta)
    exports = {
        "runs.csv": lambda: csvfile.runs_csv(header, runs, meta.builds),
        "summary.json": lambda: jsonfile.timing(
            meta, cells, failures, not_run, view.get("reasons")
        ),
        "summary.md": publishing.MARKDOWN,
        "benchmark.json": lambda: benchjson.document(
            meta, cells, runs, plist.baseline, machine.context()
        ),
        "report.html": publishing.HTML,
    }
    counted = view.get("counts")

    def report(done):
        closing = [done.why_not] if done.why_not else []
        closing += console.exports_lines(out_dir, done.files + done.plot_files)
        result = Result(meta, cells, failures, not_run)
        return timingview.document(result, plist, header, done, counted, closing, view)

    plot = lambda d: plots.plot(launch, cells, str(d), plist, gnuplot, builds, layout.work(out_dir))
    publishing.publish(out_dir, "run", exports, plot, report)
    return 1 if failures else 0
