"""What a change did: each program of the new tree against the same program of the old tree,
in the same build, N and round. The rounds run both side by side (running/rounds.py), so a
drift of the machine falls on both and cancels out of each round's new/old ratio.

Every cell of a run is tested at once, and 36 cells at 5% each would flag one or two in a
run of identical trees: the p-values (a t test of the rounds' log ratios) are corrected
together with Holm's method, as compare's are. A cell is flagged only where its corrected
test rejects and its 95% interval lies clear of 1.00 as well. The A/A floor of the two trees
is kept beside it but does not hold a flag back: a floor is one program's pair, and on a
loaded machine it took up to 24% where the change's own paired rounds resolved 9%
(docs/results/2026-12-31-change.md)."""

import math
import statistics

from ..core import comparison, sides, stats

ALPHA = 0.05
FASTER, SLOWER, SAME, UNTESTED = "faster", "slower", "same", "untested"
INTERVAL = ("ratio", "ratio_lo", "ratio_hi", "rounds", "coverage")  # a record's, in order


def record_of(found, floor):
    """The `change` record of one cell's new/old comparison (floor: the A/A floor of the two
    trees, kept for the reader), before the correction sets its adjusted p-value and status."""
    return {
        "against": found.against,
        "kind": found.kind,
        "round_no": list(found.at),
        "round_ratio": list(found.rounds),
        **found.interval.fields(INTERVAL),
        "floor": floor,
        "p": stats.t_test([math.log(x) for x in found.rounds]),
        "p_adjusted": None,
        "status": UNTESTED,
    }


def status(record, adjusted):
    """faster or slower where the corrected test rejects and the interval lies clear of 1.00;
    same otherwise (untested without a p-value)."""
    if adjusted is None:
        return UNTESTED
    if adjusted < ALPHA and record["ratio_lo"] > 1:
        return SLOWER
    if adjusted < ALPHA and record["ratio_hi"] < 1:
        return FASTER
    return SAME


def correct(records):
    """Sets every record's adjusted p-value and status, corrected together (Holm)."""
    for r, adjusted in zip(records, stats.holm_adjusted([r["p"] for r in records])):
        r["p_adjusted"] = adjusted
        r["status"] = status(r, adjusted)


def attach(cells, figures, pair, floor_of, target):
    """Gives every cell of the new tree that has the same cell in the old tree its `change`
    record and comparison, corrected over them all, and lets its width take the ratio's, so
    that the stop rule settles it like a penalty. pair(mine, theirs): the old side's figures
    to set against the new; floor_of(build, n): the A/A floor."""
    step = {c.cell: c.step for c in cells}
    found = []
    for c in cells:
        old = (sides.old(c.build), c.program, c.n)
        if sides.is_old(c.build) or not figures.get(c.cell) or old not in figures:
            continue
        floor = max(floor_of(c.build, c.n), floor_of(old[0], c.n))
        steps = step[c.cell] + step.get(old, 0.0)
        mine, theirs = figures[c.cell], pair(c.cell, old)
        compared = comparison.between(comparison.CHANGE, old[0], old, mine, theirs, steps, target)
        if compared is None:
            continue
        c.change = record_of(compared, floor)
        c.comparisons.append(compared)
        found.append(c.change)
        c.width = compared.width if c.width is None else max(c.width, compared.width)
        c.settled = stats.within(c.width, target) or c.two_groups is not None
    correct(found)


def means(cells):
    """Per build and N of the new tree, the geometric mean over its programs of their
    new/old ratios: each round's over the programs that all have that round, then the median
    and interval over those rounds, tested and corrected among the means."""
    groups = {}
    for c in cells:
        if c.change:
            groups.setdefault((c.build, c.n), []).append(c.change)
    out = []
    for (build, n), records in groups.items():
        by = [dict(zip(r["round_no"], r["round_ratio"])) for r in records]
        common = sorted(set.intersection(*(set(b) for b in by)))
        logs = [statistics.fmean(math.log(b[rnd]) for b in by) for rnd in common]
        if not logs:
            continue
        out.append(
            {
                "build": build,
                "n": n,
                "programs": len(records),
                **stats.interval([math.exp(x) for x in logs]).fields(INTERVAL),
                "floor": max(r["floor"] for r in records),
                "p": stats.t_test(logs),
            }
        )
    correct(out)
    return out


def _said(record):
    return f"{record['ratio']:.2f} [{record['ratio_lo']:.2f}-{record['ratio_hi']:.2f}]"


def sentence(program, build, n, record):
    """One cell's change in words: "bench_indexed portable N=300: 0.93 [0.91-0.95] of its old
    time"."""
    return f"{program} {build} N={n}: {_said(record)} of its old time"


def mean_sentence(mean):
    return (
        f"geometric mean over {mean['programs']} programs, {mean['build']} N={mean['n']}: "
        f"{_said(mean)} of their old time"
    )


def changed(cells, found_means):
    """The sentences of what changed, the cells in the order given and each build and N's
    mean after its cells: only where the corrected test found a difference."""
    out = [
        sentence(c.program, c.build, c.n, c.change)
        for c in cells
        if c.change and c.change["status"] in (FASTER, SLOWER)
    ]
    return out + [mean_sentence(m) for m in found_means if m["status"] in (FASTER, SLOWER)]
