"""Before a change is timed, each program of the new tree and of the old run once on each
matrix, and their results must be the same bytes: a change that alters a result is not a
change of speed. It is refused unless the user allows it; each such cell's own first result
is then what its runs in the rounds must repeat."""

from ..core import sides
from ..core.errors import MAX_SMALL, Failure, read_regular
from .runner import DIFFERS, compare_file, run_once


def _result(path, reference):
    """A result's bytes, read whole only where it can be one: a regular file of at most a few
    times the reference's size (a broken program may write anything there)."""
    limit = 4 * len(reference) + MAX_SMALL
    return read_regular(path, limit, follow=False, what="a result of its matrix")


def check(pairs, files, folder, timeout, allow, progress, launch):
    """pairs: pairs(); files: {n: (matrix, reference bytes)}. Returns {cell: (matrix,
    reference bytes)} of the cells whose own result is their reference (allow: a difference
    is kept), else Failure lists the differences. A run that fails otherwise is left to the
    rounds, which record it as every failure."""
    own, found = {}, []
    for i, (new, old, new_exe, old_exe) in enumerate(pairs):
        n = new[2]
        matrix, reference = files[n]
        progress.show(f"same results? {new[1]} {new[0]} N={n} ({i + 1} of {len(pairs)})")
        got = {}
        for cell, exe in ((new, new_exe), (old, old_exe)):
            path = folder / f"{cell[0]}-{cell[1]}-N{n}.txt"
            run = run_once(exe, matrix, path, reference, (*cell, 0, 1), timeout, launch)
            got[cell] = (run, path)
        results = [(r, p) for r, p in got.values() if r.ok or r.reason.startswith(DIFFERS)]
        # Nothing to tell apart: both the same as the reference, or a failure of another kind,
        # or both different from it alike (the rounds record those as failures).
        same = len(results) < 2 or all(r.ok for r, _ in results)
        why = "" if same else compare_file(got[new][1], _result(got[old][1], reference))
        if not why:
            for _, path in got.values():
                path.unlink(missing_ok=True)  # a result of N = 500 holds megabytes
            continue
        found.append(
            f"{new[1]} {new[0]} N={n} on {matrix}: the new tree's result differs from the "
            f"old tree's ({why.split(': ', 1)[-1]}; both results in {folder})"
        )
        for cell, (run, path) in got.items():
            if not run.ok:
                own[cell] = (matrix, _result(path, reference))
    progress.clear()
    if found and not allow:
        raise Failure(
            "the trees compute different results, so their times do not compare "
            "(--allow-different times them anyway):\n  " + "\n  ".join(found)
        )
    for line in found:
        progress.note(f"allowed: {line}")
    return own


def pairs(cells, found):
    """[(new cell, old cell, new exe, old exe)] of the cells in both trees."""
    out = []
    for build, program, n in cells:
        old = (sides.old(build), program, n)
        if not sides.is_old(build) and old in cells:
            out.append(((build, program, n), old, found[build, program], found[old[:2]]))
    return out
