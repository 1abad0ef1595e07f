"""Runs to result cells (core/record.py), one per program, build and N: the figure of each
round, their median with its interval, the comparisons taken within each round, the shape of
the rounds, and the run's noise floor from its A/A pairs. analyse() is the one way there."""

import statistics
from dataclasses import dataclass

from ..core import comparison, madds, sides, stats
from ..core.record import TARGET, Cell
from ..core.runs import clock_of
from . import change, noise, shape
from .noise import label


@dataclass
class Analysis:
    cells: list  # of Cell, in the order first seen
    noise: dict  # noise.assess
    figures: dict  # {(build, program, n): {round: ns}}: what the ratios are taken from


def analyse(runs, plist, batched=(), calibration=None, stop=None, target=TARGET):
    """Cells and the noise floor from runs, in the order they ran. calibration ({build:
    limits}) adds the figures as multiples of the machine's limits; stop (the rounds' record)
    gives the target and notes each penalty the time cap left wider than it."""
    if stop and stop.get("target") is not None:
        target = stop["target"]
    groups = {}
    for run in runs:
        groups.setdefault(run.cell, []).append(run)
    batched = set(batched) | {r.cell for r in runs if r.batch > 1}
    found = timed(runs)
    figures = {key: round_figures(key, by) for key, by in found.items()}
    pair = lambda mine, theirs: paired(found, figures, mine, theirs)
    cells = [_cell(key, group, key in batched, plist, figures) for key, group in groups.items()]
    _add_ratios(cells, figures, plist, pair, target)
    pairs = noise.aa_pairs(cells)
    off = {(p["build"], p["n"]) for p in pairs if p["off"]}
    for cell in cells:
        limits = (calibration or {}).get(cell.build) or {}
        if cell.ns is not None and "scalar_madds_per_ns" in limits:
            cell.x_scalar = cell.ns.median * limits["scalar_madds_per_ns"]
            cell.x_vector = cell.ns.median * limits["vector_madds_per_ns"]
        _add_shape(cell, plist.baseline, target)
    floors = noise.floors(pairs)
    change.attach(cells, figures, pair, lambda b, n: noise.floor_for(floors, b, n), target)
    for cell in cells:
        if cell.width is not None and cell.program not in plist.twin:  # twins test the method
            own = [c for c in cell.penalties(plist.baseline) if c.kind != comparison.TWIN]
            cell.status = max(own, key=lambda c: c.width).status
            if pairs:
                cell.vouched = (
                    cell.status == comparison.TARGET_OK and (cell.build, cell.n) not in off
                )
        cell.notes = notes(cell)
        cell.target = target
        if stop and stop.get("reason") == "time cap" and cell.settled is False:
            cell.capped = True
            cell.notes.append(
                f"+-{cell.width:.1%} after {cell.rounds} rounds: the time cap came before "
                f"+-{target:.0%}"
            )
    return Analysis(cells, noise.assess(pairs, target, cells), figures)


def width(cell, baseline):
    """The half-width of the cell's widest penalty (against the baseline, the peer or the
    other compiler), or None."""
    kinds = (comparison.BASELINE, comparison.PEER, comparison.GCC)
    return max((c.width for c in cell.penalties(baseline) if c.kind in kinds), default=None)


def widest(cells, baseline):
    """(half-width, cell label) of the widest penalty, else of the widest ns interval."""
    found = [(width(c, baseline), label(c)) for c in cells if width(c, baseline) is not None]
    if not found:
        found = [(c.ns.half_width(), label(c)) for c in cells if c.ns is not None]
    return max(found, default=(0.0, ""))


def timed(runs):
    """{(build, program, n): {round: [(at, Run)]}} of the successful runs; at: the middle of
    the run, in seconds of the runs before it (which ran in the order given)."""
    out, clock = {}, 0.0
    for run in runs:
        if run.ok:
            out.setdefault(run.cell, {}).setdefault(run.round, []).append(
                (clock + run.wall_s / 2, run)
            )
        clock += run.wall_s
    return out


def round_figures(key, by_round):
    """{round: ns} of one cell: the round figures, computed here once."""
    return {
        r: madds.ns_per_op(batch_mean([x for _, x in got]), 1, key[2])
        for r, got in by_round.items()
    }


def paired(found, figures, mine, theirs):
    """{round: the comparator's figure to set against mine}: where mine is a single run and
    the comparator's are two single runs around it (the baseline's, which bracket the block),
    the line through those two at the time of mine, so that a drift within the block cancels
    and the closer run weighs more; else the comparator's round figure (a batch spreads over
    its block)."""
    out = dict(figures.get(theirs, {}))
    mine_s, theirs_s = found.get(mine, {}), found.get(theirs, {})
    for r in out:
        a, b = mine_s.get(r, []), theirs_s.get(r, [])
        if len(a) == 1 and len(b) == 2 and all(run.batch == 1 for _, run in a + b):
            (t0, first), (t1, last) = sorted(b, key=lambda s: s[0])
            w = min(max((a[0][0] - t0) / (t1 - t0), 0.0), 1.0) if t1 > t0 else 0.5
            ms = first.time_ms + w * (last.time_ms - first.time_ms)
            out[r] = madds.ns_per_op(ms, 1, theirs[2])
    return out


def batch_mean(got):
    """A round's figure from its runs: the mean of all but a run stalled far beyond the rest
    (shape.py's rule, the scale at least the timer's step), so that one disturbed run does
    not move the figure and every other run counts towards the timer's resolution."""
    kept = shape.without_outliers([r.time_ms for r in got], max(r.step_ms for r in got))
    return sum(kept) / len(kept)


def _cell(key, group, batched, plist, figures):
    build, program, n = key
    cell = Cell(program, build, n, "peer" if plist.group(program) else "program")
    cell.batched, cell.peer = batched, plist.peer.get(program)
    cell.nominal, cell.ops_exact = madds.nominal(n), madds.exact_ops(n)
    cell.ops_reported, cell.ops_wrap = madds.reported_ops(n), madds.ops_wrap(n)
    good = [r for r in group if r.ok]
    cell.failures = len(group) - len(good)
    if not good:
        return cell
    cell.by_round = figures[key]
    ms_per_round = {}
    for r in good:
        ms_per_round[r.round] = ms_per_round.get(r.round, 0) + r.time_ms
    cell.round_ns = [cell.by_round[r] for r in sorted(cell.by_round)]
    behind = statistics.median(ms_per_round.values())
    cell.clock = clock_of(good)
    cell.resolution = max(r.step_ms for r in good) / behind if behind else None
    cell.ns = stats.interval(cell.round_ns, step=cell.step)
    cell.coverage, cell.rounds = cell.ns.coverage, cell.ns.n
    cell.runs = len(good)
    cell.total_ms = round(sum(r.time_ms for r in good))
    cell.ns_min, cell.ns_max = min(cell.round_ns), max(cell.round_ns)
    if cell.ns.median and cell.rounds > 1:
        cell.spread = (cell.ns_max - cell.ns_min) / cell.ns.median
    cell.own_ns = int(statistics.median_low(r.own_ns for r in good))
    sizes = [r.size for r in good]
    cell.size = statistics.median_low(sizes)
    cell.size_varies = min(sizes) != max(sizes)
    return cell


def _add_ratios(cells, figures, plist, pair, target):
    """Each cell's comparisons, within the rounds both cells have."""
    step = {c.cell: c.step for c in cells}
    for c in cells:
        mine = figures.get(c.cell)
        if not mine:
            continue
        twin = plist.twin.get(c.program)
        others = {
            comparison.BASELINE: (plist.baseline, (c.build, plist.baseline, c.n)),
            comparison.PEER: (c.peer, (c.build, c.peer, c.n)),
            comparison.GCC: (sides.GCC, (sides.gcc_twin(c.build), c.program, c.n)),
            comparison.TWIN: (twin, (c.build, twin, c.n)),
        }
        for kind, (against, other) in others.items():
            if against is None or other not in figures:
                continue
            res = 0.0 if kind == comparison.GCC else step[c.cell] + step.get(other, 0.0)
            found = comparison.between(kind, against, other, mine, pair(c.cell, other), res, target)
            if found is not None:
                c.comparisons.append(found)


def _add_shape(cell, baseline, target):
    """Outliers and two groups of the cell's rounds (of its penalty against the baseline,
    else against its peer, else of its ns), its width and whether it is settled."""
    if not cell.round_ns:
        return
    base, peer = cell.compared(comparison.BASELINE), cell.compared(comparison.PEER)
    if base is not None and cell.program != baseline:
        cell.shape_of, shaped = "ratio", base
        cell.round_ratio = list(base.rounds)
    elif peer is not None:
        cell.shape_of, shaped = "peer_ratio", peer
    else:
        cell.shape_of, shaped = "ns", None
    values = cell.round_ns if shaped is None else shaped.rounds
    cell.outliers, cell.two_groups = shape.describe(values, stats.min_rounds())
    if shaped is not None:
        shaped.groups = cell.two_groups
    cell.width = width(cell, baseline)
    if cell.width is not None:
        cell.settled = stats.within(cell.width, target) or cell.two_groups is not None


def notes(cell):
    out = []
    if cell.ns is None:
        out.append("FAILED")
    elif cell.failures:
        out.append(f"{cell.failures} failed")
    if cell.ns is not None and cell.coverage is not None and not stats.full_coverage(cell.coverage):
        out.append(f"{cell.rounds} round(s): intervals cover only {cell.coverage:.0%}")
    shaped = SHAPE_NAMES.get(cell.shape_of)
    if cell.two_groups is not None:
        g = cell.two_groups
        out.append(
            f"two groups ({shaped}): {g.low:.3g} in {g.low_rounds} rounds, "
            f"{g.high:.3g} in {g.high_rounds}"
        )
    if cell.outliers:
        out.append(f"{cell.outliers} outlier round(s) ({shaped})")
    if cell.vouched is False and cell.status == comparison.TARGET_OK:
        out.append(
            "not vouched for: an A/A pair of its build and N timed the same program differently"
        )
    if cell.batched:
        out.append(f"{cell.runs} short runs in {cell.rounds} round(s)")
    if cell.ops_wrap:
        out.append("op count wraps: own figure wrong")
    if cell.size_varies:
        out.append("Size= varies")
    return out


SHAPE_NAMES = {"ratio": "penalty", "peer_ratio": "vs peer", "ns": "ns"}
