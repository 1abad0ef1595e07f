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
from ..core.errors import Interrupted, message
from ..core.options import Parser
from ..output import benchjson, timingtables as tables, console, countsource, csvfile, jsonfile
from ..output import files as publishing, plots, timingview
from ..output.header import header_lines
from ..output.progress import Progress
from ..running import machine, pin, rounds, workspace
from . import common, resume, runcounts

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
)


def add_options(p):
    common.add_selection(p, DIMS, OUT)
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
        f"rounds (default {MAX_TIME}; --quick {QUICK['max_time']})",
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
        f"max-time {QUICK['max_time']} s, builds {' '.join(QUICK['builds'])}, the suite's own "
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


def check(p, a):
    """Fills in the defaults (a bad option: one line, exit code 2); (the list of programs,
    for --resume the interrupted run's Stored summary)."""
    summary, was, given = resume.begin(p, a, RESUME)
    if summary and "sides" in summary.meta.run:
        p.error(f"--resume: {a.resume} holds a change's run: suite.py change --resume {a.resume}")
    if a.cpu == common.UNSET:
        a.cpu = pin.default()
    a.quick = bool(a.quick)
    quick = QUICK if a.quick else {}
    if a.builds is None and quick:
        a.builds = list(quick["builds"])
    plist = common.select(
        p, a, quick.get("dims", DIMS), OUT, quick.get("peers", True), studies=False
    )
    if a.max_time is None:
        a.max_time = quick.get("max_time", MAX_TIME)
    if a.min_time is None:
        a.min_time = MIN_TIME
    resume.agree(p, a, was, given, "run")
    if a.counts is not None and countsource.find(a.counts) is None:
        p.error(f"--counts: no counting run in {a.counts} (its summary.json or counts.csv)")
    return plist, summary


def parse(argv, prog="suite.py run"):
    """(options, list of programs) of a run's command line."""
    p = Parser(prog=prog)
    add_options(p)
    a = p.parse_args(argv)
    return a, check(p, a)[0]


def main(p, a, host):
    plist, summary = check(p, a)
    return common.guarded(
        a.out,
        lambda out_dir, guard: run_suite(a, out_dir, plist, summary, guard, host),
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


def run_suite(a, out_dir, plist, was, guard, host):
    progress = Progress()
    found, missing, cells, skipped, matgen = common.timed_cells(a, plist)
    builds = common.build_infos(a, host.launch)
    bins = resume.binaries(found)
    runs, spent, resumed = taken_over(was, out_dir, a, builds, bins, a.rounds)
    everywhere, cpu, pin_line, files = start(
        a, out_dir, cells, matgen, progress, not was, host.launch
    )
    counts = runcounts.Counts(a, out_dir, found, bins, plist, cells, host)
    counts.start(files, cpu, everywhere)
    limits = calibration(a, was, {b: Path(a.build_root) / b for b in a.builds}, host.launch)
    work = rounds.Work(cells, found, files, a, out_dir, plist, host)
    stop, tally = rounds.Stop(a.rounds, a.max_time), rounds.Tally(runs, spent)
    got = measure(work, stop, tally, limits, guard, progress, counts)
    meta = TimingMeta(
        machine=machine.machine(),
        builds=common.builds_meta(builds, got.kept),
        binaries=bins,
        options={key: getattr(a, key) for key in RESUME.kept},
        run=run_record(got.record, pin_line, cpu, counts, resumed if was else None),
        noise=got.result.noise,
        calibration=limits,
    )
    meta.interrupted = got.interruption(common.resume_command("run", out_dir))
    cells, kept = got.result.cells, got.kept
    view = {"details": a.details, "counts": a.counts}
    view["reasons"] = runcounts.reasons_of(cells, got.counted, plist)
    failures = [r for r in kept if not r.ok]
    code = publish(
        out_dir, meta, cells, kept, failures, missing + skipped, a.gnuplot, plist, host.launch, view
    )
    return got.interrupted.code if got.interrupted else code


def taken_over(was, out_dir, scope, builds, bins, rounds_asked, noun="run"):
    """(runs, seconds, rounds) of the interrupted run was once its builds are shown to be the
    same (scope: the builds, programs and dims whose runs are kept); ([], 0.0, 0) without."""
    if not was:
        return [], 0.0, 0
    resume.same_builds(was.meta, builds, bins, noun)
    resumed, spent = resume.record(was.meta.run, rounds_asked or rounds.MAX_ROUNDS)
    runs = resume.read_runs(out_dir, scope, resumed)
    print(
        message(f"suite: resuming {out_dir}: {resumed} round(s), {len(runs)} run(s) kept"),
        file=sys.stderr,
    )
    return runs, spent, resumed


def start(a, out_dir, cells, matgen, progress, fresh, launch):
    """Pins the process, clears a fresh run's failed runs and generates the matrices: (the
    CPUs it may use, the CPU pinned, the line that says so, {n: (matrix, reference)})."""
    everywhere = pin.allowed()
    cpu, pin_line = pin.pin(a.cpu)
    print(f"suite: {pin_line}", file=sys.stderr)
    if fresh:
        shutil.rmtree(out_dir / "failed", ignore_errors=True)
    dims = sorted({n for _, _, n in cells})
    files = workspace.generate(
        launch, matgen, dims, a.seed, out_dir / "matrices", progress, a.timeout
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
    folder for the report, "reasons": each cell's counted figures, "first": a section before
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
    counted = countsource.load(view.get("counts") or out_dir, plist)

    def report(done):
        closing = [done.why_not] if done.why_not else []
        closing += console.exports_lines(out_dir, done.files + done.plot_files)
        result = Result(meta, cells, failures, not_run)
        return timingview.document(result, plist, header, done, counted, closing, view)

    plot = lambda d: plots.plot(launch, cells, str(d), plist, gnuplot, builds, layout.work(out_dir))
    publishing.publish(out_dir, "run", exports, plot, report)
    return 1 if failures else 0
