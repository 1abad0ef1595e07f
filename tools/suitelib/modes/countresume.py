"""What a resumed count takes over from the interrupted one: the cells it counted, those that
failed and the builds valgrind could not count, read back from its summary.json (the one
export that holds all three, written whole); and the check that the cache levels simulated
now are the ones it simulated."""

from ..core.errors import Failure
from ..output import countsource
from ..running import cachemodel

NOTHING = countsource.CountRun([], [], [], [], {}, [], "")


def taken(stored, out_dir):
    """The interrupted count's CountRun, or NOTHING for a count that is not resumed."""
    if not stored:
        return NOTHING
    return countsource.from_summary(out_dir / "summary.json", stored, str(out_dir))


def done(run):
    """The cells (build, program, n) whose runs ended: counted or failed."""
    cells = {(c.build, c.program, c.n) for c in run.cells}
    return cells | {(f["build"], f["program"], f["n"]) for f in run.failures}


def fixed_addresses(result, stored):
    """Whether every count of the resumed one, old and new, had the addresses fixed."""
    before = bool(stored["meta"]["count_options"].get("fixed_addresses"))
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
