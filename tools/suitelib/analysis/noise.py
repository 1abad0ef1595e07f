"""The run's own noise floor, from A/A pairs: a program and its twin, the same program under
a second name. Their ratio should be 1.0; how far its interval strays from 1.0 is the least
difference the run can tell apart, and a ratio that is clearly off makes the run unreliable."""

from ..core import stats

# Identical programs may still differ a little under distinct names (the path's length moves
# the stack); an A/A gap the interval resolves below this is not held against the run.
TOLERANCE = 0.01


def aa_pairs(cells, figures, plist):
    """One entry per build and N where a program and its twin both have figures:
    twin over original, within each round."""
    out = []
    for c in cells:
        original = plist.twin.get(c.program)
        mine, theirs = figures.get((c.build, c.program, c.n)), figures.get((c.build, original, c.n))
        if not (original and mine and theirs):
            continue
        est = stats.interval_of_ratio(mine, theirs)
        if est is None:
            continue
        out.append(
            {
                "build": c.build,
                "n": c.n,
                "program": c.program,
                "twin": original,
                "ratio": est.median,
                "lo": est.lo,
                "hi": est.hi,
                "rounds": est.n,
                "coverage": est.coverage,
                "off": off(est.lo, est.hi),
            }
        )
    return out


def off(lo, hi):
    """True when an A/A interval lies clear of 1.0 (beyond the tolerance)."""
    return lo > 1 + TOLERANCE or hi < 1 - TOLERANCE


def floors(pairs):
    """{(build, n): floor} and {build: floor}: the farthest end of an A/A interval from 1.0."""
    by_cell, by_build = {}, {}
    for p in pairs:
        f = max(abs(p["lo"] - 1), abs(p["hi"] - 1))
        by_cell[(p["build"], p["n"])] = max(f, by_cell.get((p["build"], p["n"]), 0.0))
        by_build[p["build"]] = max(f, by_build.get(p["build"], 0.0))
    return by_cell, by_build


def floor_for(floors_, build, n):
    """The floor of the same build and N, else the build's widest, else none (0)."""
    by_cell, by_build = floors_
    return by_cell.get((build, n), by_build.get(build, 0.0))


def assess(pairs):
    """The run's verdict: reliable or not, with the reasons."""
    reasons = [
        f"{p['program']}/{p['twin']} {p['build']} N={p['n']}: {p['ratio']:.3f} "
        f"[{p['lo']:.3f}-{p['hi']:.3f}] is clear of 1.0: the same program timed "
        "differently"
        for p in pairs
        if p["off"]
    ]
    return {"aa": pairs, "reliable": not reasons, "reasons": reasons}
