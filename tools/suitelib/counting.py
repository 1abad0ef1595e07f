"""The counting mode (suite.py --count): every program run once per build and N under valgrind's
callgrind with an explicit cache model, counting the timed passes only.

The programs mark their passes for callgrind (bench/pass_marks.h): the dump the closing mark
requests holds the passes alone, simulated on caches the reading has warmed as in a timed
run. Counts are exact and the same on every run, whatever the load, so one run per cell is
enough; a second run with the L2 as valgrind's last level gives the L2 misses and, in its
instructions, references and D1 misses, a repetition that must agree exactly.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from . import cachemodel, countcells, countexport, machine, programs, vgout
from .progress import Progress
from .runner import check_output

PASSES_LABEL = "passes"  # the closing pass mark's dump label
JOBS = min(4, os.cpu_count() or 1)
UNHANDLED = ("unhandled instruction bytes", "Illegal opcode", "SIGILL")


def add_options(p):
    g = p.add_argument_group("counting mode")
    g.add_argument(
        "--count",
        action="store_true",
        help="count instructions and simulated cache misses of the timed passes "
        "under valgrind instead of timing (one run per cell; --reps and "
        "--min-time do not apply; default output folder out/count)",
    )
    g.add_argument(
        "--cache-model",
        default="",
        metavar="SPEC",
        help="cache levels to simulate instead of the machine's, e.g. "
        "'D1=32K,8,64 L2=512K,8,64 LL=32M,16,64' (levels I1 D1 L2 LL: "
        "size, ways, line bytes; levels not given come from the machine)",
    )
    g.add_argument("--valgrind", default="valgrind", help="valgrind executable")
    g.add_argument(
        "--jobs",
        type=int,
        default=JOBS,
        help=f"counted runs at once (default {JOBS}; counts do not depend on load)",
    )


@dataclass
class Counted:
    """What one valgrind run gave: the passes dump, or why there is none."""

    dump: vgout.Dump | None = None
    failure: str = ""  # a fault of the program: wrong result, bad exit, no report
    not_countable: str = ""  # valgrind cannot count it (an instruction it does not handle)
    seconds: float = 0.0


def target_macros(compiler, flags):
    """The compiler's predefined macros for these flags, or None when it cannot be asked."""
    if not compiler:
        return None
    try:
        proc = subprocess.run(
            [compiler, *flags.split(), "-dM", "-E", "-x", "c++", os.devnull],
            capture_output=True,
            text=True,
            timeout=60,
        )
    except (OSError, subprocess.TimeoutExpired):
        return None
    if proc.returncode != 0:
        return None
    return {line.split()[1] for line in proc.stdout.splitlines() if line.startswith("#define ")}


def uncountable_target(build_dir):
    """Why valgrind cannot run this build's code, from its compiler and flags; '' when it can
    or when the build does not say (a failed run then tells)."""
    cache = machine.read_cache(os.path.join(build_dir, "CMakeCache.txt"))
    kind = cache.get("CMAKE_BUILD_TYPE", "")
    flags = " ".join(
        f
        for f in (
            cache.get("CMAKE_CXX_FLAGS", ""),
            cache.get(f"CMAKE_CXX_FLAGS_{kind.upper()}", "") if kind else "",
        )
    )
    macros = target_macros(cache.get("CMAKE_CXX_COMPILER", ""), flags)
    if macros is None:
        return ""
    if "__i386__" in macros and "__AVX__" in macros:
        return f"32-bit AVX code (flags {flags.strip()}): 32-bit valgrind does not execute AVX"
    if "__AVX512F__" in macros:
        return f"AVX-512 code (flags {flags.strip()}): valgrind does not execute AVX-512"
    return ""


# The program's view of its run must not depend on where the output goes: arguments,
# environment and paths derived from the working folder sit on its stack, and moving the
# stack by a few bytes moves some of its data to other cache sets, and so the counts
# (measured: docs/results/2026-12-22-counting-method.md). So a run sees "./p m r", a fixed
# environment, and a working folder whose path always has the same length: a fresh temporary
# folder.
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


def fixed_addresses():
    """A command prefix that turns off address space randomisation for what it starts, or []
    where there is none: a page placed at random (the clock's vDSO page, say) can move the L2
    misses of two runs of the same cell apart (docs/results/2026-12-22-counting-method.md)."""
    exe = shutil.which("setarch")
    if not exe:
        return []
    try:
        ok = subprocess.run([exe, "-R", "true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        ok = False
    return [exe, "-R"] if ok else []


def count_run(valgrind, exe, matrix, reference, n, model_args, keep, timeout, prefix=()):
    """Runs exe once under callgrind; checks its report line and result as a timed run would.
    The run's files are moved to the folder `keep` afterwards."""
    keep = Path(keep)
    shutil.rmtree(keep, ignore_errors=True)
    with tempfile.TemporaryDirectory(prefix="count-") as tmp:
        folder = Path(tmp)
        (folder / "p").symlink_to(Path(exe).resolve())
        (folder / "m").symlink_to(Path(matrix).resolve())
        out = _run_in([*prefix, valgrind], reference, n, model_args, folder, timeout)
        shutil.copytree(folder, keep, symlinks=True)
    return out


def _run_in(launch, reference, n, model_args, folder, timeout):
    cmd = [
        *launch,
        "--tool=callgrind",
        "--cache-sim=yes",
        *model_args,
        "--callgrind-out-file=callgrind.out",
        "./p",
        "m",
        "r",
    ]
    stem = folder / "callgrind.out"
    out = Counted()
    start = time.perf_counter()
    try:
        proc = subprocess.run(
            cmd, cwd=folder, env=ENV, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        out.failure = f"timed out after {timeout:g} s under valgrind"
        return out
    except OSError as e:
        out.not_countable = f"valgrind cannot start: {e.strerror}"
        return out
    finally:
        out.seconds = time.perf_counter() - start
    err = proc.stderr.decode("utf-8", "replace")
    if any(u in err for u in UNHANDLED) or proc.returncode in (-4, 132):
        out.not_countable = "valgrind stopped at an instruction it does not handle"
        return out
    if proc.returncode != 0:
        tail = err.strip().splitlines()[-1:] or [""]
        out.failure = f"exit code {proc.returncode} under valgrind {tail[0]}".rstrip()
        return out
    report, out.failure = check_output(proc.stdout, folder / "r", reference, n)
    if report is None:
        return out
    try:
        out.dump = vgout.by_label(vgout.dumps(str(stem)), PASSES_LABEL)
    except vgout.OutputError as e:
        out.failure = f"callgrind output: {e}"
        return out
    if out.dump is None:
        out.not_countable = "no pass marks in the program (built without valgrind's headers?)"
    return out


def default_out(args):
    from .cli import REPO

    return Path(args.out) if Path(args.out) != REPO / "out" / "suite" else REPO / "out" / "count"


def main(args):
    """Runs the counting mode; exit code 0 unless a program misbehaved (or nothing to run: 2).
    Builds that cannot be counted are listed with the reason and do not change it."""
    from . import cli

    progress = Progress()
    out_dir = default_out(args)
    try:
        caches, origin = cachemodel.model(args.cache_model)
    except cachemodel.ModelError as e:
        print(f"suite: --cache-model: {e}", file=sys.stderr)
        return 2
    if args.jobs < 1:
        print("suite: --jobs must be at least 1", file=sys.stderr)
        return 2
    found, missing = cli.find_programs(args)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = cli.plan(args, found)
    if not cells:
        print(
            "suite: nothing to count: no program found for the chosen builds and dimensions",
            file=sys.stderr,
        )
        return 2

    not_countable = {}
    valgrind = shutil.which(args.valgrind)
    for build in args.builds:
        if not any(b == build for b, _, _ in cells):
            continue
        if not valgrind:
            not_countable[
                build
            ] = f"valgrind not found ('{args.valgrind}'; Debian package valgrind)"
        else:
            why = uncountable_target(str(Path(args.build_root) / build))
            if why:
                not_countable[build] = why
    todo = [c for c in cells if c[0] not in not_countable]

    matgen = cli.find_matgen(args)
    if todo and not matgen:
        print("suite: no matgen found (give --matgen)", file=sys.stderr)
        return 2
    out_dir.mkdir(parents=True, exist_ok=True)
    work = out_dir / "callgrind"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    files = {}
    if todo:
        try:
            files = cli.generate(
                matgen, sorted({n for _, _, n in todo}), args.seed, out_dir / "matrices", progress
            )
        except (RuntimeError, OSError) as e:
            progress.clear()
            print(f"suite: {e}", file=sys.stderr)
            return 2

    # Without a level beyond the L2, the L2 is the last level and one run gives both.
    l2_is_last = caches.get("L2") is not None and caches.get("L2") == caches.get("LL")
    lasts = ["LL"] + (["L2"] if "L2" in caches and not l2_is_last else [])
    jobs = [(cell, last) for cell in todo for last in lasts]
    prefix = fixed_addresses() if jobs else []
    started = time.perf_counter()

    def one(job):
        (build, program, n), last = job
        matrix, reference = files[n]
        return count_run(
            valgrind,
            found[(build, program)],
            matrix,
            reference,
            n,
            cachemodel.valgrind_args(caches, last),
            work / f"{build}-{program}-N{n}-{last}",
            args.timeout,
            prefix,
        )

    done = {}
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(one, job): job for job in jobs}
        for i, future in enumerate(futures, 1):
            (build, program, n), last = futures[future]
            progress.show(
                f"[{i}/{len(jobs)}] counting {build} {program} N={n} " f"(last level {last})"
            )
            done[futures[future]] = future.result()
    progress.clear()
    wall = time.perf_counter() - started

    counted, failures = [], []
    for cell in todo:
        build, program, n = cell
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
    countcells.add_ratios(counted)

    meta = {
        "mode": "count",
        "machine": machine.machine(),
        "builds": {b: machine.build_info(str(Path(args.build_root) / b)) for b in args.builds},
        "cache_model": cachemodel.describe(caches, origin),
        "count_options": {
            "dims": args.dims,
            "programs": args.programs,
            "builds": args.builds,
            "seed": args.seed,
            "cache_model": args.cache_model,
            "runs_per_cell": len(lasts),
            "jobs": args.jobs,
            "fixed_addresses": bool(prefix),
        },
        "seconds": round(wall, 1),
    }
    lines = countexport.header_lines(meta, caches, origin)
    written = countexport.write_all(
        out_dir, meta, lines, counted, failures, not_countable, missing + skipped, args.gnuplot
    )

    print("\n".join(lines))
    print()
    print(countexport.table_text(counted, args.builds))
    print()
    for line in countcells.readings(counted, programs.NAMES):
        print(line)
    for build, why in not_countable.items():
        print(f"not countable: {build}: {why}")
    for f in failures:
        print(f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}")
    print(
        f"counted {len(counted)} cell(s) in {wall:.0f} s, {len(jobs)} valgrind run(s), "
        f"{args.jobs} at once"
    )
    print("written: " + " ".join(str(f) for f in written))
    return 1 if failures else 0
