"""The suite: generate matrices and references, run every program of every build, check,
summarise, export and plot."""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

from . import counting, export, machine, plot, programs, summary
from .progress import Progress
from .runner import run_once

PROGRAMS = summary.PROGRAMS
STATIC_LIMIT = programs.LIMIT  # they reject larger N
DIMS = [100, 200, 300, 464, 500, 512]
BUILDS = ["portable", "native"]
REPS = 3
MIN_TIME = 1.0
QUICK = {"dims": [100, 500], "reps": 1, "min_time": 0.25}
SHORT_MS = 100          # runs under this are repeated up to the minimum measured total
MAX_BATCH_RUNS = 1000   # a batch also ends here, however short the runs (0 ms included)

REPO = Path(__file__).resolve().parents[2]


def _ints(values):
    out = []
    for v in values:
        for part in v.replace(",", " ").split():
            try:
                out.append(int(part))
            except ValueError:
                raise argparse.ArgumentTypeError(f"not a dimension: {part!r}") from None
    return out


def _names(values):
    return [p for v in values for p in v.replace(",", " ").split()]


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="suite.py",
        description="Runs the matrix benchmark programs of both builds over several "
                    "dimensions, checks every result, and writes a summary table, CSV, JSON, "
                    "Markdown and a plot.")
    p.add_argument("--dims", nargs="+", metavar="N",
                   help=f"dimensions (default: {' '.join(map(str, DIMS))})")
    p.add_argument("--programs", nargs="+", metavar="P",
                   help=f"programs (default: all of them: {' '.join(PROGRAMS)})")
    p.add_argument("--builds", nargs="+", metavar="B",
                   help=f"builds, folders under the build root (default: {' '.join(BUILDS)})")
    p.add_argument("--reps", type=int, help=f"repetitions per program, build and N (default {REPS})")
    p.add_argument("--out", default=str(REPO / "out" / "suite"),
                   help="output folder (default: out/suite)")
    p.add_argument("--min-time", type=float, metavar="S",
                   help=f"minimum measured total in seconds for programs whose runs take under "
                        f"{SHORT_MS} ms (default {MIN_TIME:g})")
    p.add_argument("--quick", action="store_true",
                   help=f"short run: dims {' '.join(map(str, QUICK['dims']))}, "
                        f"{QUICK['reps']} repetition, min-time {QUICK['min_time']:g} s "
                        "(explicit options still win)")
    p.add_argument("--seed", type=int, default=1, help="matrix generator seed (default 1)")
    p.add_argument("--build-root", default=str(REPO / "build"),
                   help="folder holding <build>/bin and <build>/CMakeCache.txt (default: build)")
    p.add_argument("--matgen", help="matrix generator (default: the first build's bin/matgen)")
    p.add_argument("--gnuplot", default="gnuplot", help="gnuplot executable (default: gnuplot)")
    p.add_argument("--timeout", type=float, default=600, help="seconds before a run is "
                   "killed and counted as failed (default 600)")
    counting.add_options(p)
    a = p.parse_args(argv)
    quick = QUICK if a.quick else {}
    try:
        a.dims = _ints(a.dims) if a.dims else quick.get("dims", DIMS)
    except argparse.ArgumentTypeError as e:
        p.error(str(e))
    a.programs = _names(a.programs) if a.programs else PROGRAMS
    a.builds = _names(a.builds) if a.builds else BUILDS
    a.reps = a.reps if a.reps is not None else quick.get("reps", REPS)
    a.min_time = a.min_time if a.min_time is not None else quick.get("min_time", MIN_TIME)
    unknown = [x for x in a.programs if x not in PROGRAMS]
    if unknown:
        p.error(f"unknown program(s): {' '.join(unknown)} (known: {' '.join(PROGRAMS)})")
    if a.reps < 1 or a.min_time < 0 or a.timeout <= 0:
        p.error("--reps must be at least 1, --min-time not negative, --timeout positive")
    if any(n < 1 for n in a.dims):
        p.error("dimensions must be at least 1")
    a.dims = sorted(set(a.dims))
    return a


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
                if n > STATIC_LIMIT.get(program, n):
                    skipped.append(f"{build} {program} N={n}: above its static size "
                                   f"{STATIC_LIMIT[program]}")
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
        proc = subprocess.run([str(matgen), "--seed", str(seed), "--expected", str(expected),
                               str(n), str(matrix)], capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"matgen failed for N={n}: {proc.stderr.strip()}")
        files[n] = (matrix, expected.read_bytes())
    return files


def keep_failure(run, result, out_dir):
    """Leaves a failed run's result file and output for inspection."""
    folder = out_dir / "failed"
    folder.mkdir(exist_ok=True)
    stem = f"{run.build}-{run.program}-N{run.n}-rep{run.rep}-run{run.run}"
    if os.path.exists(result):
        shutil.move(result, folder / f"{stem}.result")
    (folder / f"{stem}.txt").write_text(f"{run.reason}\n\n{run.output}", encoding="utf-8")


def run_cells(args, cells, found, files, out_dir, progress):
    """Every repetition of every cell; short programs run in batches up to the minimum time."""
    runs, batched = [], set()
    results = out_dir / "results"
    results.mkdir(exist_ok=True)
    total, count = len(cells) * args.reps, 0
    width = len(str(total))
    target_ms = args.min_time * 1000 / args.reps
    for cell in cells:
        build, program, n = cell
        matrix, reference = files[n]
        result = str(results / f"{build}-{program}.txt")
        decided = False
        for rep in range(1, args.reps + 1):
            count += 1
            label = f"[{count:>{width}}/{total}] {build} {program} N={n} rep {rep}/{args.reps}"
            progress.show(label)
            index, measured = 0, 0
            while True:
                index += 1
                run = run_once(found[(build, program)], matrix, result, reference,
                               (build, program, n, rep, index), args.timeout)
                runs.append(run)
                if not run.ok:
                    progress.note(f"FAIL {build} {program} N={n} rep {rep} run {index}: "
                                  f"{run.reason}")
                    keep_failure(run, result, out_dir)
                    break
                if not decided:
                    decided = True
                    if run.ms < SHORT_MS:
                        batched.add(cell)
                measured += run.ms
                if cell not in batched or measured >= target_ms or index >= MAX_BATCH_RUNS:
                    break
                progress.show(f"{label}: run {index + 1}, {measured} of {target_ms:.0f} ms",
                              minor=True)
    progress.clear()
    return runs, batched


def main(argv=None):
    args = parse_args(argv)
    if args.count:
        return counting.main(args)
    progress = Progress()
    out_dir = Path(args.out)
    found, missing = find_programs(args)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = plan(args, found)
    if not cells:
        print("suite: nothing to run: no program found for the chosen builds and dimensions "
              "(build them with: bash tools/build.sh --target suite)", file=sys.stderr)
        return 2
    matgen = find_matgen(args)
    if not matgen:
        print("suite: no matgen found (build it with: bash tools/build.sh --target suite, "
              "or give --matgen)", file=sys.stderr)
        return 2
    out_dir.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(out_dir / "failed", ignore_errors=True)
    try:
        files = generate(matgen, sorted({n for _, _, n in cells}), args.seed,
                         out_dir / "matrices", progress)
    except (RuntimeError, OSError) as e:
        progress.clear()
        print(f"suite: {e}", file=sys.stderr)
        return 2

    runs, batched = run_cells(args, cells, found, files, out_dir, progress)
    cells_summary = summary.summarise(runs, batched)
    failures = [r for r in runs if not r.ok]

    meta = {
        "machine": machine.machine(),
        "builds": {b: machine.build_info(str(Path(args.build_root) / b)) for b in args.builds},
        "options": {"dims": args.dims, "programs": args.programs, "builds": args.builds,
                    "reps": args.reps, "min_time": args.min_time, "seed": args.seed,
                    "quick": args.quick},
    }
    files_out = [out_dir / "runs.csv", out_dir / "summary.json", out_dir / "summary.md"]
    export.write_csv(files_out[0], meta, runs)
    export.write_json(files_out[1], meta, cells_summary, failures, missing + skipped)
    plots, why_not = plot.plot(cells_summary, str(out_dir), args.gnuplot, args.builds, PROGRAMS)
    plot_note = why_not or "Files: " + ", ".join(os.path.basename(f) for f in plots)
    export.write_markdown(files_out[2], meta, cells_summary, failures, missing + skipped,
                          plot_note)

    print("\n".join(machine.header_lines(meta)))
    print()
    print(export.summary_table(cells_summary, args.builds))
    print()
    print("\n".join(export.LEGEND))
    if failures:
        print(f"\n{len(failures)} failed run(s), kept out of the figures "
              f"(details in {out_dir / 'failed'}):")
        print("\n".join(export.failure_lines(failures)))
    if missing:
        print(f"\nnot found: {len(missing)} program(s): " +
              ", ".join(m.split(":")[0] for m in missing))
    print()
    print(why_not or "plot: " + " ".join(plots))
    print("written: " + " ".join(str(f) for f in files_out))
    return 1 if failures else 0
