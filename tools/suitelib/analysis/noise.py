"""The run's own noise floor, from A/A pairs: a program and its twin, the same program under
a second name. How far their ratio's interval strays from 1.0 is the least difference the
run can tell apart; a ratio clearly off makes the run unreliable."""

from ..core import comparison, stats

# Identical programs may still differ a little under distinct names (the path's length moves
# the stack); an A/A gap the interval resolves below this is not held against the run.
TOLERANCE = 0.01


def aa_pairs(cells):
    """One entry per twin's comparison with its original. p: the sign test's p-value that the
    ratio's median lies within TOLERANCE of 1.0; off: that test rejects once corrected for
    every A/A pair of the run (holm())."""
    out = []
    for c in cells:
        found = c.compared(comparison.TWIN)
        if found is None:
            continue
        est = found.interval
        out.append(
            {
                "build": c.build,
                "n": c.n,
                "program": c.program,
                "twin": found.against,
                **est.fields(),
                "clear": est.lo > 1 + TOLERANCE or est.hi < 1 - TOLERANCE,
                "p": stats.sign_test(found.rounds, 1 - TOLERANCE, 1 + TOLERANCE),
                "floor": max(abs(est.lo - 1), abs(est.hi - 1)),
            }
        )
    for p, rejected in zip(out, stats.holm([p["p"] for p in out])):
        # The 95% interval must lie clear as well: the sign test ignores the resolution.
        p["off"] = rejected and p["clear"]
    return out


def floors(pairs):
    """{(build, n): floor} and {build: floor}: the farthest end of an A/A interval from 1.0."""
    by_cell, by_build = {}, {}
    for p in pairs:
        f = p["floor"]
        by_cell[(p["build"], p["n"])] = max(f, by_cell.get((p["build"], p["n"]), 0.0))
        by_build[p["build"]] = max(f, by_build.get(p["build"], 0.0))
    return by_cell, by_build


def floor_for(floors_, build, n):
    """The floor of the same build and N, else the build's widest, else none (0)."""
    by_cell, by_build = floors_
    return by_cell.get((build, n), by_build.get(build, 0.0))


def assess(pairs, target=None, cells=()):
    """The run's verdict, with its reasons: "inconclusive" without an A/A pair, or where an
    A/A interval (or a cell's) covers the median with less than 95%; else "unreliable" where
    an A/A ratio is clear of 1.0 once corrected for the run's number of pairs (the method
    timed one program differently under two names); else "partly reliable" where some
    penalty is wider than comparison.WIDE; else "reliable". The A/A pairs test the method,
    each figure's status says how sure it is. chance: how many of the pairs' 95% intervals
    would lie clear of 1.0 by chance alone, against how many do."""
    pairs = in_order(pairs)
    reasons = [
        f"{p['program']}/{p['twin']} {p['build']} N={p['n']}: {p['ratio']:.3f} "
        f"[{p['lo']:.3f}-{p['hi']:.3f}] is clear of 1.00 (by more than "
        f"+-{TOLERANCE:.0%}): the same program timed differently"
        for p in pairs
        if p["off"]
    ]
    covered = [p["coverage"] for p in pairs] + [c.coverage for c in cells if c.coverage is not None]
    coverage = min(covered, default=None)
    short = []
    if not pairs:
        short = ["no A/A pair has figures: nothing tested the method"]
    elif coverage is not None and not stats.full_coverage(coverage):
        short = [
            f"intervals of {coverage:.0%} coverage only: {stats.min_rounds()} or more rounds "
            "give 95%"
        ]
    counted = [c for c in cells if c.status is not None]
    wider = [c for c in counted if c.status == comparison.WIDER]
    wide = []
    if wider:
        more = f" and {len(wider) - 4} more" if len(wider) > 4 else ""
        wide = [
            f"{len(wider)} of {len(counted)} cells have a penalty wider than "
            f"+-{comparison.WIDE:.0%}: " + ", ".join(map(label, wider[:4])) + more
        ]
    # Only an interval that holds its 95% can lie clear of 1.00 by chance at that rate.
    covered = [p for p in pairs if stats.full_coverage(p["coverage"])]
    clear = [p for p in covered if p.get("clear") and not p["off"]]
    chance = {
        "pairs": len(pairs),
        "clear": sum(bool(p.get("clear")) for p in pairs),
        "expected": len(pairs) * (1 - stats.LEVEL),
    }
    notes = []
    if clear:
        where = ", ".join(f"{p['build']} N={p['n']}" for p in clear)
        notes = [
            f"{len(clear)} of {len(pairs)} A/A intervals lie clear of 1.00 on their own "
            f"({where}); chance alone puts {chance['expected']:.1f} there, and none is clear "
            f"once corrected for the {len(pairs)} pair{'s' if len(pairs) != 1 else ''} (Holm)"
        ]
    verdicts = (("inconclusive", short), ("unreliable", reasons), ("partly reliable", wide))
    verdict = next((v for v, why in verdicts if why), "reliable")
    unvouched = [c for c in cells if c.vouched is False]
    blocks = sorted({(c.build, c.n) for c in unvouched}, key=block_key(pairs))
    floor = max(pairs, key=lambda p: p["floor"], default=None)
    if floor is not None:
        where = f"{floor['program']}/{floor['twin']} {floor['build']} N={floor['n']}"
        floor = {"floor": floor["floor"], "cell": where}
    return {
        "aa": pairs,
        "reliable": verdict == "reliable",
        "verdict": verdict,
        "reasons": short + reasons + wide,
        "notes": notes,
        "coverage": coverage,
        "chance": chance,
        "target": target,
        "tolerance": TOLERANCE,
        "status": {s: sum(c.status == s for c in counted) for s in comparison.STATUSES},
        "cells": len(counted),
        "widest_floor": floor,
        "unvouched": [label(c) for c in unvouched],
        "unvouched_blocks": [{"build": b, "n": n} for b, n in blocks],
    }


def judged_where_covered(found, cells):
    """The study's verdict from the A/A pairs and cells whose intervals hold 95%, where there
    are such pairs: the N past the last level, of fewer rounds, show their coverage and would
    otherwise leave it inconclusive. Every pair stays in the record; a note says so."""
    pairs = found.get("aa") or []
    full = [p for p in pairs if stats.full_coverage(p["coverage"])]
    if not full or len(full) == len(pairs) and found.get("verdict") != "inconclusive":
        return found
    sure = [c for c in cells if c.coverage is None or stats.full_coverage(c.coverage)]
    judged = assess(full, found.get("target"), sure)
    few = sorted({(p["build"], p["n"]) for p in pairs if p not in full})
    few_cells = len(cells) - len(sure)
    if few or few_cells:
        where = blocks_text([{"build": b, "n": n} for b, n in few]) or "none"
        judged["notes"] = judged["notes"] + [
            f"judged from the A/A pairs and cells of {stats.min_rounds()} rounds or more; "
            f"{few_cells} cell(s) of fewer rounds, A/A pairs at {where}, show their coverage "
            "and are not judged"
        ]
    judged["aa"] = found["aa"]
    judged["unvouched"] = found.get("unvouched", judged["unvouched"])
    judged["unvouched_blocks"] = found.get("unvouched_blocks", judged["unvouched_blocks"])
    return judged


def label(cell):
    """A cell as the notes and reasons name it: "program build N=n"."""
    return f"{cell.program} {cell.build} N={cell.n}"


def block_key(pairs):
    """Sort key of (build, n): the builds in the order the pairs first name them, then N."""
    builds = list(dict.fromkeys(p["build"] for p in pairs))
    return lambda k: (builds.index(k[0]) if k[0] in builds else len(builds), k[0], k[1])


def in_order(pairs):
    key = block_key(pairs)
    return sorted(pairs, key=lambda p: key((p["build"], p["n"])))


def blocks_text(blocks):
    """'portable N=100 200, native N=512' for [{build, n}]."""
    by = {}
    for b in blocks:
        by.setdefault(b["build"], []).append(str(b["n"]))
    return ", ".join(f"{build} N={' '.join(ns)}" for build, ns in by.items())
