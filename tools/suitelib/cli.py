"""The suite: generate matrices and references, run every program of every build in
interleaved rounds, check, summarise, export and plot."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from . import calibrate, counting, export, machine, noise, pin, plot, programs, rounds, summary
from .errors import Failure, Parser, emit, report, stdout_open
from .progress import Progress

DIMS = [100, 200, 300, 464, 500, 512]
BUILDS = ["portable", "native"]
MIN_TIME = 0.1  # seconds of measured time per round for programs whose runs are short
MAX_TIME = 240  # seconds of rounds before the stop rule gives up on its target
# A short run leaves out the peers: they make a round much longer, and 40 s would then hold too
# few rounds for an interval (measured: docs/results/2026-12-22-suite-cost.md).
QUICK = {"dims": [100, 500], "max_time": 40, "peers": False}

REPO = Path(__file__).resolve().parents[2]


def _ints(values, what):
    out = []
    for v in values:
        for part in v.replace(",", " ").split():
            try:
                out.append(int(part))
            except ValueError:
                raise ValueError(f"{what}: not a whole number: {part!r}") from None
    return out


def _names(values):
    return [p for v in values for p in v.replace(",", " ").split()]


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value):
        raise ValueError(f"not a finite number of seconds: {text!r}")
    return value


def _cpu(text):
    if text == "none":
        return None
    if not text.isdigit():
        raise ValueError(f"--cpu: not a CPU number or 'none': {text!r}")
    return int(text)


def parser():
    p = Parser(
        prog="suite.py",
        description="Runs the matrix benchmark programs of the chosen builds over several "
        "dimensions in interleaved rounds, checks every result, and writes a "
        "summary with 95% intervals: table, CSV, JSON, Markdown and plots.",
    )
    p.add_argument(
        "--dims", nargs="+", metavar="N", help=f"dimensions (default: {' '.join(map(str, DIMS))})"
    )
    p.add_argument(
        "--programs",
        nargs="+",
        metavar="P",
        help="programs (default: every program of programs/programs.json)",
    )
    p.add_argument(
        "--builds",
        nargs="+",
        metavar="B",
        help=f"builds, folders under the build root (default: {' '.join(BUILDS)})",
    )
    p.add_argument(
        "--rounds",
        "--reps",
        dest="rounds",
        metavar="R",
        help="exactly R rounds (default: the stop rule: at least "
        f"{rounds.MIN_ROUNDS}, until every penalty's interval is within "
        f"+-{rounds.TARGET * 100:.0f}%%, or --max-time)",
    )
    p.add_argument(
        "--max-time",
        metavar="S",
        help=f"time cap of the stop rule in seconds of "
        f"rounds (default {MAX_TIME}; --quick {QUICK['max_time']})",
    )
    p.add_argument(
        "--min-time",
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
    p.add_argument(
        "--cpu",
        default=str(pin.DEFAULT),
        metavar="K",
        help=f"CPU to run every program on, or 'none' (default {pin.DEFAULT})",
    )
    p.add_argument(
        "--seed",
        default="1",
        help="seed of the matrices, the round order and the " "environment padding (default 1)",
    )
    p.add_argument(
        "--out", default=str(REPO / "out" / "suite"), help="output folder (default: out/suite)"
    )
    p.add_argument(
        "--build-root",
        default=str(REPO / "build"),
        help="folder holding <build>/bin and <build>/CMakeCache.txt (default: build)",
    )
    p.add_argument("--list", help="list of programs (default: programs/programs.json)")
    p.add_argument("--matgen", help="matrix generator (default: the first build's bin/matgen)")
    p.add_argument("--gnuplot", default="gnuplot", help="gnuplot executable (default: gnuplot)")
    p.add_argument(
        "--timeout",
        default="600",
        metavar="S",
        help="seconds before a run is killed and counted as failed (default 600)",
    )
    counting.add_options(p)
    return p


def parse_args(argv):
    """Options with their defaults, every one checked before any work is done."""
    p = parser()
    a = p.parse_args(argv)
    try:
        check(a)
    except ValueError as e:
        p.error(str(e))
    return a


def _one_each(names, option):
    seen = set()
    for name in names:
        if name in seen:
            raise ValueError(f"{option}: {name} given twice")
        seen.add(name)


def check(a):
    """Fills in the defaults and raises ValueError naming the first bad option."""
    quick = QUICK if a.quick else {}
    if a.list:
        programs.load(a.list)
    a.dims = _ints(a.dims, "--dims") if a.dims is not None else quick.get("dims", DIMS)
    if not a.dims:
        raise ValueError("--dims: no dimension given")
    if any(n < 1 for n in a.dims):
        raise ValueError("--dims: dimensions must be at least 1")
    a.dims = sorted(set(a.dims))
    if a.programs is not None:
        a.programs = _names(a.programs)
    elif quick.get("peers", True):
        a.programs = list(programs.NAMES)
    else:
        a.programs = [p for p in programs.NAMES if p not in programs.PEERS]
    a.builds = _names(a.builds) if a.builds is not None else list(BUILDS)
    for names, option in ((a.programs, "--programs"), (a.builds, "--builds")):
        if not names:
            raise ValueError(f"{option}: no name given")
        _one_each(names, option)
    unknown = [x for x in a.programs if x not in programs.NAMES]
    if unknown:
        raise ValueError(
            f"unknown program(s): {' '.join(unknown)} " f"(known: {' '.join(programs.NAMES)})"
        )
    if not any(n <= programs.LIMIT.get(p, n) for p in a.programs for n in a.dims):
        limits = ", ".join(f"{p} up to N={programs.LIMIT[p]}" for p in a.programs)
        raise ValueError(
            f"nothing to run: every chosen N is above the programs' static size " f"({limits})"
        )
    if a.rounds is not None:
        if not a.rounds.isdigit() or not 1 <= int(a.rounds) <= rounds.MAX_ROUNDS:
            raise ValueError(
                f"--rounds: not a whole number from 1 to {rounds.MAX_ROUNDS}: " f"{a.rounds!r}"
            )
        a.rounds = int(a.rounds)
    a.max_time = _seconds(a.max_time) if a.max_time is not None else quick.get("max_time", MAX_TIME)
    a.min_time = _seconds(a.min_time) if a.min_time is not None else quick.get("min_time", MIN_TIME)
    a.timeout = _seconds(a.timeout)
    if a.max_time <= 0 or a.min_time < 0 or a.timeout <= 0:
        raise ValueError("--max-time and --timeout must be positive, --min-time not negative")
    a.cpu = _cpu(a.cpu)
    try:
        a.seed = int(a.seed)
    except ValueError:
        raise ValueError(f"--seed: not a whole number: {a.seed!r}") from None
    if not 0 <= a.seed < 2**64:
        raise ValueError("--seed: must be 0 to 2^64-1")
    out = Path(a.out)
    if out.exists() and not out.is_dir():
        raise ValueError(f"--out: {a.out} exists and is not a folder")


def prepare_out(folder):
    """Creates the output folder and proves it writable, before any work is done."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".probe"):
            pass
    except OSError as e:
        raise Failure(f"--out: cannot write in {folder}: {e.strerror or e}") from None


def find_programs(args):
    """(build, program) -> executable for what exists, and what is missing."""
    found, missing = {}, []
    for build in args.builds:
        bin_dir = Path(args.build_root) / build / "bin"
        for program in args.programs:
            exe = bin_dir / program
            if exe.is_file() and os.access(exe, os.X_OK):
                found[(build, program)] = exe
            else:
                missing.append(f"{build} {program}: not found in {bin_dir}")
    return found, missing


def find_matgen(args):
    if args.matgen:
        return Path(args.matgen)
    for build in args.builds + BUILDS:
        exe = Path(args.build_root) / build / "bin" / "matgen"
        if exe.is_file() and os.access(exe, os.X_OK):
            return exe
    return None


def plan(args, found):
    """Cells (build, program, n) to run, and the skips that follow from a static program's D."""
    cells, skipped = [], []
    for build in args.builds:
        for n in args.dims:
            for program in args.programs:
                if (build, program) not in found:
                    continue
                if n > programs.LIMIT.get(program, n):
                    skipped.append(
                        f"{build} {program} N={n}: above its static size "
                        f"{programs.LIMIT[program]}"
                    )
                    continue
                cells.append((build, program, n))
    return cells, skipped


def generate(matgen, dims, seed, folder, progress):
    """Matrix file and reference product per N, once for the whole suite."""
    folder.mkdir(parents=True, exist_ok=True)
    files = {}
    for n in dims:
        matrix, expected = folder / f"m{n}.txt", folder / f"c{n}.txt"
        progress.show(f"generating N={n}")
        proc = subprocess.run(
            [str(matgen), "--seed", str(seed), "--expected", str(expected), str(n), str(matrix)],
            capture_output=True,
            text=True,
        )
        if proc.returncode != 0:
            raise RuntimeError(f"matgen failed for N={n}: {proc.stderr.strip()}")
        files[n] = (matrix, expected.read_bytes())
    return files


def calibration(args, padding):
    """Each build's limits from its bin/calibrate, run once, pinned like the programs."""
    out = {}
    for build in args.builds:
        exe = str(Path(args.build_root) / build / "bin" / "calibrate")
        out[build] = calibrate.run(exe, args.timeout, padding.next()[1])
    return out


def main(argv=None):
    args = parse_args(argv)
    if args.count:
        return counting.main(args)
    try:
        stdout_open()
        out_dir = Path(args.out)
        prepare_out(out_dir)
        return run_suite(args, out_dir)
    except Failure as e:
        return report("suite", e)


def run_suite(args, out_dir):
    progress = Progress()
    found, missing = find_programs(args)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = plan(args, found)
    if not cells:
        raise Failure(
            "nothing to run: no program found for the chosen builds "
            "(build them with: bash tools/build.sh --target suite)"
        )
    matgen = find_matgen(args)
    if not matgen:
        raise Failure(
            "no matgen found (build it with: bash tools/build.sh --target suite, "
            "or give --matgen)"
        )
    cpu, pin_line = pin.pin(args.cpu)
    print(f"suite: {pin_line}", file=sys.stderr)
    shutil.rmtree(out_dir / "failed", ignore_errors=True)
    try:
        files = generate(
            matgen, sorted({n for _, _, n in cells}), args.seed, out_dir / "matrices", progress
        )
    except (RuntimeError, OSError) as e:
        progress.clear()
        raise Failure(str(e)) from None
    limits = calibration(args, rounds.Padding(f"{args.seed}:calibrate"))

    stop = rounds.Stop(args.rounds, args.max_time)
    runs, batched, record = rounds.run_rounds(cells, found, files, args, out_dir, progress, stop)
    cells_summary = summary.summarise(runs, batched)
    summary.add_limits(cells_summary, limits)
    rounds.mark_cap(cells_summary, record)
    failures = [r for r in runs if not r.ok]
    meta = {
        "machine": machine.machine(),
        "builds": {b: machine.build_info(str(Path(args.build_root) / b)) for b in args.builds},
        "options": {
            "dims": args.dims,
            "programs": args.programs,
            "builds": args.builds,
            "rounds": args.rounds,
            "max_time": args.max_time,
            "min_time": args.min_time,
            "seed": args.seed,
            "quick": args.quick,
            "cpu": args.cpu,
        },
        "run": {
            **record,
            "cpu": cpu,
            "pinning": pin_line,
            "pad_var": rounds.PAD_VAR,
            "pad_max": rounds.PAD_MAX,
        },
        "noise": noise.assess(noise.aa_pairs(cells_summary, summary.round_figures(runs))),
        "calibration": limits,
    }
    return publish(out_dir, meta, cells_summary, runs, failures, missing + skipped, args.gnuplot)


def publish(out_dir, meta, cells, runs, failures, not_run, gnuplot):
    """Exports and plots, then the console summary; the exit code."""
    files_out = [out_dir / "runs.csv", out_dir / "summary.json", out_dir / "summary.md"]
    try:
        export.write_csv(files_out[0], meta, runs)
        export.write_json(files_out[1], meta, cells, failures, not_run)
        plots, why_not = plot.plot(cells, str(out_dir), gnuplot, meta["options"]["builds"])
        plot_note = why_not or "Files: " + ", ".join(os.path.basename(f) for f in plots)
        export.write_markdown(files_out[2], meta, cells, failures, not_run, plot_note)
    except OSError as e:
        raise Failure(f"cannot write the exports in {out_dir}: {e.strerror or e}") from None
    lines = machine.header_lines(meta) + [""] + export.noise_lines(meta) + [""]
    lines += [export.summary_table(cells, meta["options"]["builds"]), ""] + export.legend()
    if failures:
        lines += [
            "",
            f"{len(failures)} failed run(s), kept out of the figures "
            f"(details in {out_dir / 'failed'}):",
        ] + export.failure_lines(failures)
    if not_run:
        lines += ["", f"not run: {len(not_run)}: " + ", ".join(m.split(":")[0] for m in not_run)]
    lines += [
        "",
        why_not or "plots: " + " ".join(plots),
        "written: " + " ".join(str(f) for f in files_out),
    ]
    try:
        emit("\n".join(lines) + "\n")
    except Failure as e:
        raise Failure(f"{e} (the exports are in {out_dir})") from None
    return 1 if failures else 0
