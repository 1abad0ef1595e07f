"""The run's own noise floor, from A/A pairs: a program and its twin, the same program under
a second name. Their ratio should be 1.0; how far its interval strays from 1.0 is the least
difference the run can tell apart. A ratio that is clearly off makes the run unreliable; a
floor wider than the target leaves the penalties of its build and N unvouched for, since a
penalty that fine could be the floor's."""

from ..core import stats

# Identical programs may still differ a little under distinct names (the path's length moves
# the stack); an A/A gap the interval resolves below this is not held against the run.
TOLERANCE = 0.01


def aa_pairs(cells, figures, plist, pair=None):
    """One entry per build and N where a program and its twin both have figures:
    twin over original, within each round (pair(mine, theirs): the original's figures to set
    against the twin's, by default its round figures)."""
    out = []
    for c in cells:
        original = plist.twin.get(c.program)
        mine, theirs = figures.get((c.build, c.program, c.n)), figures.get((c.build, original, c.n))
        if not (original and mine and theirs):
            continue
        if pair is not None:
            theirs = pair((c.build, c.program, c.n), (c.build, original, c.n))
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
                "floor": max(abs(est.lo - 1), abs(est.hi - 1)),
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


def assess(pairs, target=None, cells=()):
    """The run's verdict, with its reasons: "unreliable" when an A/A interval lies clear of
    1.0; "partly reliable" when every one reaches 1.0 but some floor is wider than the target
    (beyond the tolerance), with the cells it cannot vouch for; else "reliable"."""
    pairs = in_order(pairs)
    reasons = [
        f"{p['program']}/{p['twin']} {p['build']} N={p['n']}: {p['ratio']:.3f} "
        f"[{p['lo']:.3f}-{p['hi']:.3f}] is clear of 1.0: the same program timed "
        "differently"
        for p in pairs
        if p["off"]
    ]
    wide = [
        f"{p['program']}/{p['twin']} {p['build']} N={p['n']}: floor +-{p['floor']:.1%} "
        f"[{p['lo']:.3f}-{p['hi']:.3f}] is wider than the target +-{target:.0%}"
        for p in pairs
        if target is not None and p["floor"] > target + TOLERANCE and not p["off"]
    ]
    unvouched = [f"{c.program} {c.build} N={c.n}" for c in cells if c.vouched is False]
    blocks = sorted({(c.build, c.n) for c in cells if c.vouched is False}, key=block_key(pairs))
    verdict = "unreliable" if reasons else "partly reliable" if wide else "reliable"
    return {
        "aa": pairs,
        "reliable": verdict == "reliable",
        "verdict": verdict,
        "reasons": reasons + wide,
        "target": target,
        "unvouched": unvouched,
        "unvouched_blocks": [{"build": b, "n": n} for b, n in blocks],
    }


def block_key(pairs):
    """Sort key of (build, n): the builds in the order the pairs first name them, then N."""
    builds = list(dict.fromkeys(p["build"] for p in pairs))
    return lambda k: (builds.index(k[0]) if k[0] in builds else len(builds), k[0], k[1])


def in_order(pairs):
    """The pairs by build (in the order first seen) and N, so that reasons read in order."""
    key = block_key(pairs)
    return sorted(pairs, key=lambda p: key((p["build"], p["n"])))


def blocks_text(blocks):
    """'portable N=100 200, native N=512' for [{build, n}]: the builds and N whose cells a
    floor leaves unvouched for (every cell of a build and N shares its floor)."""
    by = {}
    for b in blocks:
        by.setdefault(b["build"], []).append(str(b["n"]))
    return ", ".join(f"{build} N={' '.join(ns)}" for build, ns in by.items())
