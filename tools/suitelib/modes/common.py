"""What the modes share: the options that choose the programs, builds and dimensions, their
checks against the list of programs, the cells a timing mode runs, and the guarded folder."""

import argparse
import shlex
import sys
from pathlib import Path

from ..core import layout, options
from ..core.errors import Failure, Interrupted, WriteFailure, print_failure, stdout_open
from ..core.programs import DEFAULT as DEFAULT_LIST, ProgramList
from ..core.runs import clock_of
from ..output import files
from ..running import cachemodel, interrupt, machine, outlock, pin, workspace

REPO = Path(__file__).resolve().parents[3]
# GCC's and Clang's portable and native builds, each compiler's next to the other's.
BUILDS = ["portable", "portable-clang", "native", "native-clang"]
SEED = 1
TIMEOUT = 600.0
UNSET = object()  # --cpu's default, told apart from None: the CPU "none" the user gave


def build_infos(a, launch):
    return {b: machine.build_info(str(Path(a.build_root) / b), launch) for b in a.builds}


def builds_meta(infos, runs):
    """The build_infos() with the clock of each build's runs ("ns", "ms", "ns+ms" or None)."""
    return {
        b: {**info, "clock": clock_of([r for r in runs if r.build == b])}
        for b, info in infos.items()
    }


def add_selection(p, dims, out, programs="every program of the list", builds=BUILDS):
    """Options for what to run and where to write, with the mode's defaults (programs: in
    words)."""
    p.add_argument(
        "--dims", nargs="+", metavar="N", help=f"dimensions (default: {' '.join(map(str, dims))})"
    )
    p.add_argument("--programs", nargs="+", metavar="P", help=f"programs (default: {programs})")
    p.add_argument(
        "--builds",
        nargs="+",
        metavar="B",
        help=f"builds, folders under the build root (default: {' '.join(builds)})",
    )
    p.add_argument(
        "--seed",
        type=options.seed,
        help="seed of the matrices (and of a timing run's order and padding; default 1)",
    )
    p.add_argument("--out", help=f"output folder (default: {_short(out)})")
    p.add_argument(
        "--build-root",
        default=str(REPO / "build"),
        help="folder holding <build>/bin and <build>/CMakeCache.txt (default: build)",
    )
    p.add_argument("--list", help="list of programs (default: programs/programs.json)")
    p.add_argument("--matgen", help="matrix generator (default: the first build's bin/matgen)")
    p.add_argument("--gnuplot", default="gnuplot", help="gnuplot executable (default: gnuplot)")
    add_timeout(p, "counted as failed")


def add_timeout(p, then):
    p.add_argument(
        "--timeout",
        type=options.seconds,
        default=TIMEOUT,
        metavar="S",
        help=f"seconds before a run is killed and {then} (default {TIMEOUT:g})",
    )


def add_cpu(p, default=UNSET, what="every program"):
    p.add_argument(
        "--cpu",
        type=options.cpu,
        default=default,
        metavar="K",
        help=f"CPU to run {what} on, or 'none' (default {pin.DEFAULT_WORDS})",
    )


def add_store(p):
    p.add_argument(
        "--store",
        metavar="DIR",
        help="the folder of stored counts, one file per binary, N, seed and cache model, read "
        "before counting and written after (default: 'counts' beside the output folder; "
        "'none': neither)",
    )


def _short(path):
    try:
        return str(Path(path).relative_to(REPO))
    except ValueError:
        return str(path)


def select(p, a, dims, out, with_peers=True, studies=True):
    """Loads the list and fills in the selection's defaults (a problem: a parser error); the
    list of programs. with_peers: every peer by default; False: none; "paired": those that are
    a program's peer. studies: False leaves the list's studies out of the default programs."""
    if a.seed is None:
        a.seed = SEED
    if a.out is None:
        a.out = str(out)
    try:
        plist = ProgramList.load(a.list or DEFAULT_LIST)
    except Failure as e:
        p.error(f"--list: {e}" if a.list else str(e))
    try:
        a.dims = options.dims(a.dims) if a.dims is not None else list(dims)
        if a.programs is not None:
            a.programs = options.names(a.programs, "--programs")
        else:
            paired = set(plist.peer.values())
            a.programs = [
                x
                for x in plist.names
                if (x not in plist.peers or with_peers is True or (with_peers and x in paired))
                and (studies or x not in plist.studies)
            ]
        a.builds = options.names(a.builds, "--builds") if a.builds is not None else list(BUILDS)
    except ValueError as e:
        p.error(str(e))
    unknown = [x for x in a.programs if x not in plist.names]
    if unknown:
        p.error(
            f"--programs: unknown program(s): {' '.join(unknown)} "
            f"(known: {' '.join(plist.names)})"
        )
    bad = [b for b in a.builds if not (options.plain_name(b) and options.printable(b))]
    if bad:
        p.error(f"--builds: not a folder name the exports can hold: {bad[0]!r}")
    limit = lambda x, n: plist.limit.get(x) is None or n <= plist.limit[x]
    if not any(limit(x, n) for x in a.programs for n in a.dims):
        limits = ", ".join(f"{x} up to N={plist.limit[x]}" for x in a.programs)
        p.error(
            f"--dims: nothing to run: every chosen N is above the programs' static size ({limits})"
        )
    out = Path(a.out)
    if not a.out:
        p.error("--out: an empty name: give the output folder")
    if not options.printable(a.out):
        p.error(
            f"--out: {a.out!r} holds a line break, another control character or bytes that "
            "are not UTF-8: the exports cannot name it"
        )
    if out.is_symlink() and not out.exists():
        p.error(f"--out: {a.out} is a symbolic link to nothing")
    if out.exists() and not out.is_dir():
        p.error(f"--out: {a.out} exists and is not a folder")
    return plist


def cache_model(text):
    """A hand-given cache model: levels valgrind would refuse are errors at parsing."""
    try:
        cachemodel.parse_override(text)
    except cachemodel.ModelError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def planned(a, plist, nothing, hint=""):
    """(found, missing, cells, skipped) of the selection, the missing named on standard error;
    with nothing to do, a Failure says `nothing`, why, and the hint."""
    found, missing = workspace.find_programs(a.build_root, a.builds, a.programs)
    cells, skipped = workspace.plan(a.builds, a.dims, a.programs, found, plist)
    if not cells:
        raise Failure(f"{nothing}: {workspace.none_found(a.build_root, a.builds)}{hint}")
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    return found, missing, cells, skipped


def timed_cells(a, plist):
    """planned() and the matgen, without which a timing mode ends."""
    hint = " (build them with: bash tools/build.sh --target suite)"
    found, missing, cells, skipped = planned(a, plist, "nothing to run", hint)
    matgen = workspace.find_matgen(a.build_root, a.builds + BUILDS, a.matgen)
    if not matgen:
        raise Failure(
            "no matgen found (build it with: bash tools/build.sh --target suite, "
            "or give --matgen)"
        )
    return found, missing, cells, skipped, matgen


def unmeasured(noise, interrupted):
    """The verdict of a run with no finished round: never reliable, whatever its pairs."""
    why = "no round finished, so no A/A pair was measured" + (
        f" (stopped by {interrupted.name} in round 1)" if interrupted else ""
    )
    return {
        **noise,
        "reliable": False,
        "verdict": "unreliable",
        "reasons": [why],
        "unmeasured": why,
    }


def cut_short(e, guard, progress):
    """After the signal e that ends the rounds: a second one ends at once."""
    guard.exit_at_once()
    progress.clear()
    print(f"suite: {e}: writing what was measured (another signal ends at once)", file=sys.stderr)
    return e


def guarded(out, work, before, host):
    """Runs work(out_dir, guard) in the locked output folder under the interruption guard: a
    Failure is one line and its exit code; a signal before work() has anything to write, one
    line saying nothing was `before`, and 128 + the signal's number. host: whose launcher's
    programs the lock records and a fatal signal ends."""
    launcher = host.launcher
    lock = None
    try:
        stdout_open()
        out_dir = workspace.prepare_out(out)
        lock = outlock.Lock(out_dir, launcher)
        left = lock.acquire()
        layout.check(out_dir)
        for line in left + [files.recover(out_dir)]:
            if line:
                print(f"suite: {line}", file=sys.stderr)
        leave = lambda: _leave(out_dir, lock)
        with interrupt.interruptible(launcher, leave) as guard:
            try:
                return work(out_dir, guard)
            except Interrupted as e:
                print_failure("suite", Failure(f"{e} before {before}"))
                return e.code
    except files.SetFailure as e:  # it says what the folder holds
        return print_failure("suite", e)
    except WriteFailure as e:
        return print_failure(
            "suite", WriteFailure(f"{e}; the exports in {out} are left as they were")
        )
    except Failure as e:
        return print_failure("suite", e)
    finally:
        if lock is not None:
            _leave(out_dir, lock)


def _leave(out_dir, lock):
    """On every way out while the folder is held: an unfinished set of exports is removed (on
    a full disk it holds the space), then the lock is given up."""
    if lock.fd is not None:
        files.discard(out_dir)
    lock.release()


def resume_command(mode, out_dir):
    """The command that continues an interrupted run of mode, typed in the project's folder."""
    return f"python3 tools/suite.py {mode} --resume {shlex.quote(str(out_dir))}"
