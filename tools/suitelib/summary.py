"""Turns runs into one summary cell per program, build and N: the cell's figure in each
round, their median with its interval, and the penalties taken within each round."""

import statistics
from dataclasses import dataclass, field, asdict

from . import counts, noise, programs, stats

TIMER_MS = 1  # the programs' timer step


@dataclass
class Cell:
    program: str
    build: str
    n: int
    group: str = "program"  # "peer" for the programs a user would write instead
    ns: float | None = None  # the figure: median over rounds of each round's figure
    # (a batched round's: the trimmed mean of its runs)
    ns_lo: float | None = None  # its 95% interval (see stats.py)
    ns_hi: float | None = None
    coverage: float | None = None  # the intervals' true coverage: below 0.95 with few rounds
    rounds: int = 0  # rounds with a figure
    round_ns: list = field(default_factory=list)  # each round's figure, in round order
    ns_min: float | None = None  # lowest and highest round
    ns_max: float | None = None
    spread: float | None = None  # (ns_max - ns_min) / ns; None for a single round
    batched: bool = False  # short runs repeated within each round
    resolution: float | None = None  # timer step relative to the time behind a round's figure
    own_ns: int | None = None  # median of the programs' own printed figures
    ratio: float | None = None  # penalty: ns over the baseline's, within each round; median
    ratio_lo: float | None = None
    ratio_hi: float | None = None
    no_penalty: bool = False  # the ratio's interval reaches 1.0 within the noise floor
    peer: str | None = None  # the program a user would write instead
    peer_ratio: float | None = None  # ns over the peer's, within each round; median
    peer_ratio_lo: float | None = None
    peer_ratio_hi: float | None = None
    peer_no_penalty: bool = False
    x_scalar: float | None = None  # ns in units of the scalar limit's time per multiply-add
    x_vector: float | None = None  # the same for the vector limit
    size: int | None = None  # median "Size=" item
    size_varies: bool = False
    nominal: int = 0
    ops_exact: int = 0
    ops_reported: int = 0
    ops_wrap: bool = False
    runs: int = 0  # successful runs behind the figure
    total_ms: int = 0
    failures: int = 0
    notes: list = field(default_factory=list)

    def to_dict(self):
        return asdict(self)


def summarise(runs, batched_cells=()):
    """Cells from runs, keyed and ordered by (build, program, n) as first seen."""
    groups = {}
    for run in runs:
        groups.setdefault((run.build, run.program, run.n), []).append(run)
    figures = {}
    cells = []
    for key, group in groups.items():
        cell, by_round = _cell(key, group, key in batched_cells)
        cells.append(cell)
        figures[key] = by_round
    _add_ratios(cells, figures)
    floors = noise.floors(noise.aa_pairs(cells, figures))
    for cell in cells:
        floor = noise.floor_for(floors, cell.build, cell.n)
        if cell.program != programs.BASELINE and cell.ratio_lo is not None:
            cell.no_penalty = noise.within(cell.ratio_lo, cell.ratio_hi, floor)
        if cell.peer_ratio_lo is not None:
            cell.peer_no_penalty = noise.within(cell.peer_ratio_lo, cell.peer_ratio_hi, floor)
        cell.notes = notes(cell)
    return cells


def round_figures(cells_runs):
    """{(build, program, n): {round: ns}} from runs: what the ratios are taken from."""
    out = {}
    for run in cells_runs:
        if run.ok:
            out.setdefault((run.build, run.program, run.n), {}).setdefault(run.round, []).append(
                run.ms
            )
    return {
        key: {r: counts.ns_per_op(trimmed_mean(ms), 1, key[2]) for r, ms in by.items()}
        for key, by in out.items()
    }


def trimmed_mean(values):
    """Mean of the middle half (a quarter of the values off each end, and one of three): a
    disturbance that slows a few runs of a batch does not move it, and unlike a median it is
    not held to the 1 ms steps of the timer."""
    xs = sorted(values)
    cut = max(len(xs) // 4, 1) if len(xs) >= 3 else 0
    kept = xs[cut : len(xs) - cut]
    return sum(kept) / len(kept)


def _cell(key, group, batched):
    build, program, n = key
    cell = Cell(
        program=program,
        build=build,
        n=n,
        batched=batched,
        nominal=counts.nominal(n),
        group="peer" if programs.group(program) else "program",
        peer=programs.PEER.get(program),
        ops_exact=counts.exact_ops(n),
        ops_reported=counts.reported_ops(n),
        ops_wrap=counts.ops_wrap(n),
    )
    good = [r for r in group if r.ok]
    cell.failures = len(group) - len(good)
    if not good:
        return cell, {}
    by_round = round_figures(good)[key]
    ms_per_round = {}
    for r in good:
        ms_per_round[r.round] = ms_per_round.get(r.round, 0) + r.ms
    cell.round_ns = [by_round[r] for r in sorted(by_round)]
    est = stats.interval(cell.round_ns)
    cell.ns, cell.ns_lo, cell.ns_hi = est.median, est.lo, est.hi
    cell.coverage, cell.rounds = est.coverage, est.n
    cell.runs = len(good)
    cell.total_ms = sum(r.ms for r in good)
    behind = statistics.median(ms_per_round.values())
    cell.resolution = TIMER_MS / behind if behind else None
    cell.ns_min, cell.ns_max = min(cell.round_ns), max(cell.round_ns)
    if cell.ns and cell.rounds > 1:
        cell.spread = (cell.ns_max - cell.ns_min) / cell.ns
    cell.own_ns = int(statistics.median_low(r.own_ns for r in good))
    sizes = [r.size for r in good]
    cell.size = statistics.median_low(sizes)
    cell.size_varies = min(sizes) != max(sizes)
    return cell, by_round


def _add_ratios(cells, figures):
    for c in cells:
        mine = figures[(c.build, c.program, c.n)]
        base = figures.get((c.build, programs.BASELINE, c.n))
        est = stats.interval_of_ratio(mine, base) if base else None
        if est:
            c.ratio, c.ratio_lo, c.ratio_hi = est.median, est.lo, est.hi
        peer = figures.get((c.build, c.peer, c.n)) if c.peer else None
        est = stats.interval_of_ratio(mine, peer) if peer else None
        if est:
            c.peer_ratio, c.peer_ratio_lo, c.peer_ratio_hi = est.median, est.lo, est.hi


def add_limits(cells, calibration):
    """Each figure as a multiple of the build's measured scalar and vector limits."""
    for c in cells:
        limits = calibration.get(c.build) or {}
        if c.ns is not None and "scalar_madds_per_ns" in limits:
            c.x_scalar = c.ns * limits["scalar_madds_per_ns"]
            c.x_vector = c.ns * limits["vector_madds_per_ns"]


def notes(cell):
    out = []
    if cell.ns is None:
        out.append("FAILED")
    elif cell.failures:
        out.append(f"{cell.failures} failed")
    if cell.ns is not None and cell.coverage is not None and cell.coverage < stats.LEVEL:
        out.append(f"{cell.rounds} round(s): intervals cover only {cell.coverage:.0%}")
    if cell.batched:
        out.append(f"{cell.runs} short runs in {cell.rounds} round(s)")
    if cell.ops_wrap:
        out.append("op count wraps: own figure wrong")
    if cell.size_varies:
        out.append("Size= varies")
    return out
