"""The timing mode (suite.py run): generate matrices and references, run every program of
every build in interleaved rounds, check, summarise, export and plot."""

import os
import shutil
import sys
from pathlib import Path

from ..analysis.summary import analyse
from ..core import options
from ..core.options import Parser
from ..core.errors import Failure, emit, report, stdout_open
from ..output import cells as tables, csvfile, jsonfile, markdown, plots
from ..output.files import write_atomic
from ..output.header import header_lines
from ..output.progress import Progress
from ..running import calibrate, machine, pin, rounds, workspace
from . import common

DIMS = [100, 200, 300, 464, 500, 512]
# The measured time behind one round's figure of a program whose runs are shorter than
# rounds.SHORT_MS: the timer then steps at most 2% of it (docs/results/2026-12-23-batch-rule.md).
MIN_TIME = 0.05
MAX_TIME = 240  # seconds of rounds before the stop rule gives up on its target
# A short run leaves out the peers: with them a round takes about twice as long, and 40 s then
# holds too few rounds for an interval.
QUICK = {"dims": [100, 500], "max_time": 40, "peers": False}


def add_options(p):
    common.add_selection(p, DIMS, common.REPO / "out" / "suite")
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
        help=f"short run: dims {' '.join(map(str, QUICK['dims']))}, "
        f"max-time {QUICK['max_time']} s, the suite's own programs without "
        "the peers (explicit options still win)",
    )
    common.add_cpu(p)


def check(p, a):
    """Fills in the defaults; a bad option ends in one line and exit code 2."""
    quick = QUICK if a.quick else {}
    plist = common.select(p, a, quick.get("dims", DIMS), quick.get("peers", True))
    if a.max_time is None:
        a.max_time = quick.get("max_time", MAX_TIME)
    if a.min_time is None:
        a.min_time = MIN_TIME
    return plist


def parse(argv, prog="suite.py run"):
    """(options, list of programs) from a command line, as the run subcommand takes it."""
    p = Parser(prog=prog)
    add_options(p)
    a = p.parse_args(argv)
    return a, check(p, a)


def main(p, a):
    plist = check(p, a)
    try:
        stdout_open()
        out_dir = workspace.prepare_out(a.out)
        return run_suite(a, out_dir, plist)
    except Failure as e:
        return report("suite", e)


def calibration(a, padding):
    """Each build's limits from its bin/calibrate, run once, pinned like the programs."""
    out = {}
    for build in a.builds:
        exe = str(Path(a.build_root) / build / "bin" / "calibrate")
        out[build] = calibrate.run(exe, a.timeout, padding.next()[1])
    return out


def run_suite(a, out_dir, plist):
    progress = Progress()
    found, missing = workspace.find_programs(a.build_root, a.builds, a.programs)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(a.builds, a.dims, a.programs, found, plist)
    if not cells:
        raise Failure(
            "nothing to run: no program found for the chosen builds "
            "(build them with: bash tools/build.sh --target suite)"
        )
    matgen = workspace.find_matgen(a.build_root, a.builds + common.BUILDS, a.matgen)
    if not matgen:
        raise Failure(
            "no matgen found (build it with: bash tools/build.sh --target suite, "
            "or give --matgen)"
        )
    cpu, pin_line = pin.pin(a.cpu)
    print(f"suite: {pin_line}", file=sys.stderr)
    shutil.rmtree(out_dir / "failed", ignore_errors=True)
    files = workspace.generate(
        matgen, sorted({n for _, _, n in cells}), a.seed, out_dir / "matrices", progress
    )
    limits = calibration(a, rounds.Padding(f"{a.seed}:calibrate"))

    stop = rounds.Stop(a.rounds, a.max_time)
    runs, batched, record = rounds.run_rounds(
        cells, found, files, a, out_dir, progress, stop, plist
    )
    result = analyse(runs, plist, batched, limits, record)
    meta = {
        "machine": machine.machine(),
        "builds": {b: machine.build_info(str(Path(a.build_root) / b)) for b in a.builds},
        "options": {
            "dims": a.dims,
            "programs": a.programs,
            "builds": a.builds,
            "rounds": a.rounds,
            "max_time": a.max_time,
            "min_time": a.min_time,
            "seed": a.seed,
            "quick": a.quick,
            "cpu": a.cpu,
        },
        "run": {
            **record,
            "cpu": cpu,
            "pinning": pin_line,
            "pad_var": rounds.PAD_VAR,
            "pad_max": rounds.PAD_MAX,
        },
        "noise": result.noise,
        "calibration": limits,
    }
    failures = [r for r in runs if not r.ok]
    return publish(out_dir, meta, result.cells, runs, failures, missing + skipped, a.gnuplot, plist)


def publish(out_dir, meta, cells, runs, failures, not_run, gnuplot, plist):
    """Exports and plots, then the console summary; the exit code."""
    builds = meta["options"]["builds"]
    cells = tables.ordered(cells, plist, builds)
    header = header_lines(meta)
    noise = tables.noise_lines(meta)
    files_out = [out_dir / "runs.csv", out_dir / "summary.json", out_dir / "summary.md"]
    write_atomic(files_out[0], csvfile.runs_csv(header, runs))
    write_atomic(files_out[1], jsonfile.timing(meta, cells, failures, not_run))
    plotted, why_not = plots.plot(cells, str(out_dir), plist, gnuplot, builds)
    plot_note = why_not or "Files: " + ", ".join(os.path.basename(f) for f in plotted)
    text = markdown.timing(header, noise, cells, plist, builds, failures, not_run, plot_note)
    write_atomic(files_out[2], text)
    lines = header + [""] + noise + [""]
    lines += [tables.summary_table(cells, plist, builds), ""] + tables.legend(plist.baseline)
    if failures:
        lines += [
            "",
            f"{len(failures)} failed run(s), kept out of the figures "
            f"(details in {out_dir / 'failed'}):",
        ] + tables.failure_lines(failures)
    if not_run:
        lines += ["", f"not run: {len(not_run)}: " + ", ".join(m.split(":")[0] for m in not_run)]
    lines += [
        "",
        why_not or "plots: " + " ".join(plotted),
        "written: " + " ".join(str(f) for f in files_out),
    ]
    try:
        emit("\n".join(lines) + "\n")
    except Failure as e:
        raise Failure(f"{e} (the exports are in {out_dir})") from None
    return 1 if failures else 0
