"""Turns runs into one summary cell per program, build and N: the cell's figure in each
round, their median with its interval, the penalties taken within each round, and the run's
noise floor from its A/A pairs. analyse() is the one way from runs to finished cells."""

import statistics
from dataclasses import dataclass, field, fields

from ..core import counts, stats
from . import noise

TIMER_MS = 1  # the programs' timer step
INTERVALS = ("ns", "ratio", "peer_ratio")  # written as X, X_lo, X_hi


@dataclass
class Cell:
    program: str
    build: str
    n: int
    group: str = "program"  # "peer" for the programs a user would write instead
    # The figure: median over rounds of each round's figure (a batched round's: the trimmed
    # mean of its runs), with its 95% interval (see stats.py).
    ns: stats.Interval | None = None
    coverage: float | None = None  # the intervals' true coverage: below 0.95 with few rounds
    rounds: int = 0  # rounds with a figure
    round_ns: list = field(default_factory=list)  # each round's figure, in round order
    ns_min: float | None = None  # lowest and highest round
    ns_max: float | None = None
    spread: float | None = None  # (ns_max - ns_min) / ns; None for a single round
    batched: bool = False  # short runs repeated within each round
    resolution: float | None = None  # timer step relative to the time behind a round's figure
    own_ns: int | None = None  # median of the programs' own printed figures
    ratio: stats.Interval | None = None  # penalty: ns over the baseline's, within each round
    no_penalty: bool = False  # the ratio's interval reaches 1.0 within the noise floor
    peer: str | None = None  # the program a user would write instead
    peer_ratio: stats.Interval | None = None  # ns over the peer's, within each round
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
        """The written record: each interval as three fields, X, X_lo and X_hi."""
        out = {}
        for f in fields(self):
            value = getattr(self, f.name)
            if f.name in INTERVALS:
                if value is None:
                    out.update({f.name: None, f"{f.name}_lo": None, f"{f.name}_hi": None})
                else:
                    out.update(value.fields(f.name))
            else:
                out[f.name] = list(value) if isinstance(value, list) else value
        return out


@dataclass
class Analysis:
    cells: list  # of Cell, in the order first seen
    noise: dict  # the A/A pairs and the run's verdict (noise.assess)
    figures: dict  # {(build, program, n): {round: ns}}: what the ratios are taken from


def analyse(runs, plist, batched=(), calibration=None, stop=None):
    """Cells and the noise floor from runs. calibration ({build: limits}) adds the figures as
    multiples of the machine's limits; stop (the rounds' record) notes each penalty that the
    time cap left wider than the target."""
    groups = {}
    for run in runs:
        groups.setdefault(run.cell, []).append(run)
    figures = round_figures(runs)
    cells = [_cell(key, group, key in batched, plist, figures) for key, group in groups.items()]
    _add_ratios(cells, figures, plist.baseline)
    pairs = noise.aa_pairs(cells, figures, plist)
    floors = noise.floors(pairs)
    for cell in cells:
        floor = noise.floor_for(floors, cell.build, cell.n)
        if cell.program != plist.baseline and cell.ratio is not None:
            cell.no_penalty = cell.ratio.reaches_one(floor)
        if cell.peer_ratio is not None:
            cell.peer_no_penalty = cell.peer_ratio.reaches_one(floor)
        _add_limits(cell, (calibration or {}).get(cell.build) or {})
        cell.notes = notes(cell)
        if stop and stop.get("reason") == "time cap":
            w = width(cell, plist.baseline)
            if w is not None and w > stop["target"]:
                cell.notes.append(f"+-{w:.0%}: the time cap came before +-{stop['target']:.0%}")
    return Analysis(cells, noise.assess(pairs), figures)


def width(cell, baseline):
    """The half-width of the cell's widest penalty interval (against the baseline or the
    peer), or None where it has none."""
    out = [i.half_width() for i in (cell.peer_ratio,) if i is not None]
    if cell.ratio is not None and cell.program != baseline:
        out.append(cell.ratio.half_width())
    return max(out) if out else None


def widest(cells, baseline):
    """(half-width, cell label) of the widest penalty interval, or of the widest ns interval
    where no cell has a penalty."""
    label = lambda c: f"{c.program} {c.build} N={c.n}"
    found = [(width(c, baseline), label(c)) for c in cells if width(c, baseline) is not None]
    if not found:
        found = [(c.ns.half_width(), label(c)) for c in cells if c.ns is not None]
    return max(found, default=(0.0, ""))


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


def _cell(key, group, batched, plist, figures):
    build, program, n = key
    cell = Cell(
        program=program,
        build=build,
        n=n,
        batched=batched,
        nominal=counts.nominal(n),
        group="peer" if plist.group(program) else "program",
        peer=plist.peer.get(program),
        ops_exact=counts.exact_ops(n),
        ops_reported=counts.reported_ops(n),
        ops_wrap=counts.ops_wrap(n),
    )
    good = [r for r in group if r.ok]
    cell.failures = len(group) - len(good)
    if not good:
        return cell
    by_round = figures[key]
    ms_per_round = {}
    for r in good:
        ms_per_round[r.round] = ms_per_round.get(r.round, 0) + r.ms
    cell.round_ns = [by_round[r] for r in sorted(by_round)]
    cell.ns = stats.interval(cell.round_ns)
    cell.coverage, cell.rounds = cell.ns.coverage, cell.ns.n
    cell.runs = len(good)
    cell.total_ms = sum(r.ms for r in good)
    behind = statistics.median(ms_per_round.values())
    cell.resolution = TIMER_MS / behind if behind else None
    cell.ns_min, cell.ns_max = min(cell.round_ns), max(cell.round_ns)
    if cell.ns.median and cell.rounds > 1:
        cell.spread = (cell.ns_max - cell.ns_min) / cell.ns.median
    cell.own_ns = int(statistics.median_low(r.own_ns for r in good))
    sizes = [r.size for r in good]
    cell.size = statistics.median_low(sizes)
    cell.size_varies = min(sizes) != max(sizes)
    return cell


def _add_ratios(cells, figures, baseline):
    for c in cells:
        mine = figures.get((c.build, c.program, c.n))
        if not mine:
            continue
        base = figures.get((c.build, baseline, c.n))
        c.ratio = stats.interval_of_ratio(mine, base) if base else None
        peer = figures.get((c.build, c.peer, c.n)) if c.peer else None
        c.peer_ratio = stats.interval_of_ratio(mine, peer) if peer else None


def _add_limits(cell, limits):
    """The figure as a multiple of the build's measured scalar and vector limits."""
    if cell.ns is not None and "scalar_madds_per_ns" in limits:
        cell.x_scalar = cell.ns.median * limits["scalar_madds_per_ns"]
        cell.x_vector = cell.ns.median * limits["vector_madds_per_ns"]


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
