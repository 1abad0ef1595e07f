"""What a resumed count takes over from the interrupted one: the cells it counted, those that
failed and the builds valgrind could not count, read back from its summary.json (the one
export that holds all three, written whole); and the check that the cache levels simulated
now are the ones it simulated."""

from ..core.errors import Failure
from ..output import countsource
from ..running import cachemodel

NOTHING = countsource.CountRun([], [], [], [], {}, [], "")


COUNTS = ("ops", "instr", "data_reads", "data_writes", "mem_refs", "d1_misses", "ll_misses")


def taken(stored, out_dir, a=None):
    """The interrupted count's CountRun (stored: its resume.Stored), or NOTHING for a count
    that is not resumed. With the count's options a, each cell taken over must be one of its
    cells, with counts in range."""
    if not stored:
        return NOTHING
    path = out_dir / "summary.json"
    run = countsource.from_summary(path, stored.data, str(out_dir))
    check_failures(run.failures, path)
    if a is not None:
        check_cells(run.cells, a, path)
    return run


def check_failures(failures, path):
    """Failure unless every stored failed count is a record this suite writes."""
    for f in failures:
        if not (
            isinstance(f, dict)
            and isinstance(f.get("build"), str)
            and isinstance(f.get("program"), str)
            and type(f.get("n")) is int
            and isinstance(f.get("reason", ""), str)
        ):
            raise Failure(f"--resume: {path}: a failure that is not one this suite wrote: {f!r}")


def check_cells(cells, a, path):
    """Failure unless every stored count is of a cell the options a choose, in range."""
    for c in cells:
        where = f"--resume: {path}: the counts of {c.build} {c.program} N={c.n}"
        if c.build not in a.builds or c.program not in a.programs or c.n not in a.dims:
            raise Failure(f"{where}: not a cell of the interrupted one")
        counts = [getattr(c, k) for k in COUNTS] + [c.l2_misses or 0]
        if type(c.n) is not int or not all(type(v) is int and v >= 0 for v in counts):
            raise Failure(f"{where}: a count that is not a whole number, 0 or more")


def done(run):
    """The cells (build, program, n) whose runs ended: counted or failed."""
    cells = {(c.build, c.program, c.n) for c in run.cells}
    return cells | {(f["build"], f["program"], f["n"]) for f in run.failures}


def fixed_addresses(result, stored):
    """Whether every count of the resumed one, old and new, had the addresses fixed."""
    before = bool(stored.meta.count_options.get("fixed_addresses"))
    return result.fixed_addresses and before if result.runs else before


def same_model(stored, caches, noun="count"):
    """A Failure where the levels simulated now are not those the interrupted count (or study)
    simulated (levels read from another machine, say): its counts and the new ones would not
    add up."""
    was = {k: (c.get("size"), c.get("assoc"), c.get("line")) for k, c in stored.items()}
    now = {k: (c.size, c.assoc, c.line) for k, c in caches.items()}
    differ = [k for k in cachemodel.LEVELS if was.get(k) != now.get(k)]
    if differ:
        raise Failure(
            f"--resume: the cache model differs from the interrupted {noun}'s: "
            + "; ".join(f"{k} {_level(now.get(k))} here, {_level(was.get(k))} then" for k in differ)
        )


def _level(geometry):
    if geometry is None:
        return "valgrind's own detection"
    if all(isinstance(x, int) for x in geometry):
        return cachemodel.Cache(*geometry).text()
    return str(geometry)
