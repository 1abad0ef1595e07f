"""Counted runs: one program run once under valgrind's callgrind with an explicit cache model,
counting the timed passes only.

The programs mark their passes for callgrind (bench/pass_marks.h): the dump the closing mark
requests holds the passes alone, simulated on caches the reading has warmed as in a timed
run. Counts are exact and the same on every run, whatever the load, so one run per cell is
enough; a second run with the L2 as valgrind's last level gives the L2 misses and, in its
instructions, references and D1 misses, a repetition that must agree exactly.
"""

import os
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from . import cachemodel, interrupt, machine, vgout
from .runner import check_output

PASSES_LABEL = "passes"  # the closing pass mark's dump label
TEMPORARY = "count-"  # the prefix of the folders the counted runs run in
UNHANDLED = ("unhandled instruction bytes", "Illegal opcode", "SIGILL")
# The program's view of its run must not depend on where the output goes: arguments,
# environment and paths derived from the working folder sit on its stack, and moving the
# stack by a few bytes moves some of its data to other cache sets, and so the counts
# (measured: docs/results/2026-12-22-counting-method.md). So a run sees "./p m r", a fixed
# environment, and a working folder whose path always has the same length: a fresh temporary
# folder.
ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}


@dataclass
class Counted:
    """What one valgrind run gave: the passes dump, or why there is none."""

    dump: vgout.Dump | None = None
    failure: str = ""  # a fault of the program: wrong result, bad exit, no report
    not_countable: str = ""  # valgrind cannot count it (an instruction it does not handle)
    seconds: float = 0.0
    cancelled: bool = False  # ended by an interruption: no figure
    timed_out: bool = False  # ended at its time limit (a failure too)


def uncountable_target(build_dir, launch):
    """Why valgrind cannot run this build's code, from its compiler's predefined macros for its
    flags (the compiler started by launch); '' when it can or when the build does not say (a
    failed run then tells)."""
    cache = machine.build_cache(build_dir)
    flags = machine.build_flags(cache)
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    if not compiler:
        return ""
    done = launch([compiler, *flags.split(), "-dM", "-E", "-x", "c++", os.devnull], 60)
    lines = done.stdout.decode("utf-8", "replace").splitlines() if done.code == 0 else []
    macros = {line.split()[1] for line in lines if line.startswith("#define ")}
    if "__i386__" in macros and "__AVX__" in macros:
        return f"32-bit AVX code (flags {flags.strip()}): 32-bit valgrind does not execute AVX"
    if "__AVX512F__" in macros:
        return f"AVX-512 code (flags {flags.strip()}): valgrind does not execute AVX-512"
    return ""


def fixed_addresses(launch):
    """A command prefix that turns off address space randomisation for what it starts, or []
    where there is none: a page placed at random (the clock's vDSO page, say) can move the L2
    misses of two runs of the same cell apart (docs/results/2026-12-22-counting-method.md)."""
    exe = shutil.which("setarch")
    if not exe:
        return []
    return [exe, "-R"] if launch([exe, "-R", "true"], 30).code == 0 else []


def count_run(counter, cell, last, exe, files, timeout, prefix):
    """Runs exe, the program of the cell (build, program, n), once under callgrind with
    counter's cache model (counting.Counter) and `last` as its last level, prefix:
    fixed_addresses(), and checks its report line and result as a timed run would; files:
    (matrix, reference bytes); counter.cancel ends the run. The run happens in a folder of the
    system's temporary folder, whose path is as long wherever the output folder is; its files
    are then copied whole to a folder of counter.work named after the cell and level: into a
    folder beside it, renamed once the copy is done."""
    build, program, n = cell
    cancel = counter.cancel
    keep = Path(counter.work) / f"{build}-{program}-N{n}-{last}"
    shutil.rmtree(keep, ignore_errors=True)
    with tempfile.TemporaryDirectory(prefix=TEMPORARY) as tmp, interrupt.temporary(tmp):
        folder = Path(tmp)
        (folder / "p").symlink_to(Path(exe).resolve())
        (folder / "m").symlink_to(Path(files[0]).resolve())
        model = cachemodel.valgrind_args(counter.caches, last)
        cmd = [*prefix, counter.exe, "--tool=callgrind", "--cache-sim=yes", *model]
        cmd += ["--callgrind-out-file=callgrind.out", "./p", "m", "r"]
        done = counter.host.launch(cmd, timeout, ENV, folder, cancel)
        out = Counted(seconds=done.seconds)
        if cancel.is_set() and done.code is None:
            out.cancelled = True
        elif done.timed_out:
            out.timed_out = True
            out.failure = f"{done.error} under valgrind"
        else:
            _check(out, done, folder, files[1], n)
        part = keep.with_name(f".{keep.name}.tmp")
        shutil.rmtree(part, ignore_errors=True)
        shutil.copytree(folder, part, symlinks=True)
        os.replace(part, keep)
    return out


def _check(out, done, folder, reference, n):
    """Fills in the Counted out of a run that ended by itself (done: its launch.Done)."""
    if done.code is None:
        out.not_countable = f"valgrind {done.error}"
        return
    err = done.stderr.decode("utf-8", "replace")
    if any(u in err for u in UNHANDLED) or done.code in (-4, 132):
        out.not_countable = "valgrind stopped at an instruction it does not handle"
        return
    if done.code != 0:
        tail = err.strip().splitlines()[-1:] or [""]
        out.failure = f"exit code {done.code} under valgrind {tail[0]}".rstrip()
        return
    report, out.failure = check_output(done.stdout, folder / "r", reference, n)
    if report is None:
        return
    try:
        out.dump = vgout.by_label(vgout.dumps(str(folder / "callgrind.out")), PASSES_LABEL)
    except vgout.OutputError as e:
        out.failure = f"callgrind output: {e}"
        return
    if out.dump is None:
        out.not_countable = "no pass marks in the program (built without valgrind's headers?)"
