"""Turns runs into one summary cell per program, build and N: the cell's figure in each
round, their median with its interval, the penalties taken within each round against the
comparator at the time of the program's run, the shape of the rounds (outliers, two
groups), and the run's noise floor from its A/A pairs. analyse() is the one way from runs to
finished cells."""

import statistics
from dataclasses import dataclass, field, fields

from ..core import compilers, madds, stats
from ..core.runs import clock_of
from . import change, noise, shape

TARGET = 0.02  # settled: every penalty's interval within +-2% of its median
INTERVALS = ("ns", "ratio", "peer_ratio", "gcc_ratio")  # written as X, X_lo, X_hi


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
    # each round's penalty against the baseline, in round order (compare tests these: a drift
    # of the machine between two runs falls on a program and its baseline alike)
    round_ratio: list = field(default_factory=list)
    ns_min: float | None = None  # lowest and highest round
    ns_max: float | None = None
    spread: float | None = None  # (ns_max - ns_min) / ns; None for a single round
    batched: bool = False  # short runs repeated within each round
    clock: str | None = None  # what the runs' times come from: "ns", "ms" or "ns+ms" (runs.py)
    resolution: float | None = None  # timer step relative to the time behind a round's figure
    own_ns: int | None = None  # median of the programs' own printed figures
    ratio: stats.Interval | None = None  # penalty: ns over the baseline's, within each round
    no_penalty: bool = False  # the ratio's interval reaches 1.0 within the noise floor
    peer: str | None = None  # the program a user would write instead
    peer_ratio: stats.Interval | None = None  # ns over the peer's, within each round
    peer_no_penalty: bool = False
    gcc_twin: str | None = None  # a Clang build's GCC build of the same flags
    gcc_ratio: stats.Interval | None = None  # ns over the GCC build's, within each round
    gcc_no_difference: bool = False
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
    # The shape of the rounds, read from `shape_of`: the penalty against the baseline where
    # the cell has one, else against the peer, else ns.
    shape_of: str | None = None
    outliers: int = 0  # rounds far from the rest (shape.py)
    two_groups: shape.Groups | None = None  # the rounds fall in two groups: both levels
    width: float | None = None  # half-width of the widest penalty interval
    settled: bool | None = None  # width within the target, or two groups; None: no penalty
    vouched: bool | None = None  # the A/A floor of its build and N is within the target
    capped: bool = False  # not settled when the time cap ended the rounds
    target: float = TARGET  # the half-width that settles a penalty
    notes: list = field(default_factory=list)
    change: dict | None = None  # against the old tree's cell of a change (change.py)

    @property
    def cell(self):
        return (self.build, self.program, self.n)

    @property
    def step(self):
        """What the cell's intervals widen by, relative: the resolution of a coarse clock's
        readings; none for exact times, whose step is far below anything they resolve."""
        return (self.resolution or 0.0) if self.clock != "ns" else 0.0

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
            elif isinstance(value, shape.Groups):
                out[f.name] = value.to_dict()
            else:
                out[f.name] = list(value) if isinstance(value, list) else value
        return out


@dataclass
class Analysis:
    cells: list  # of Cell, in the order first seen
    noise: dict  # the A/A pairs and the run's verdict (noise.assess)
    figures: dict  # {(build, program, n): {round: ns}}: what the ratios are taken from


def analyse(runs, plist, batched=(), calibration=None, stop=None, target=TARGET):
    """Cells and the noise floor from runs, in the order they ran. calibration ({build:
    limits}) adds the figures as multiples of the machine's limits; stop (the rounds' record)
    notes each penalty that the time cap left wider than its target; target: the half-width
    that settles a penalty (the stop record's, where given)."""
    if stop and stop.get("target") is not None:
        target = stop["target"]
    groups = {}
    for run in runs:
        groups.setdefault(run.cell, []).append(run)
    batched = set(batched) | {r.cell for r in runs if r.batch > 1}
    found = samples(runs)
    figures = round_figures(runs)
    pair = lambda mine, theirs: paired(found, figures, mine, theirs)
    cells = [_cell(key, group, key in batched, plist, figures) for key, group in groups.items()]
    _add_ratios(cells, figures, plist.baseline, pair)
    pairs = noise.aa_pairs(cells, figures, plist, pair)
    floors = noise.floors(pairs)
    for cell in cells:
        floor = noise.floor_for(floors, cell.build, cell.n)
        if cell.program != plist.baseline and cell.ratio is not None:
            cell.no_penalty = cell.ratio.reaches_one(floor)
        if cell.peer_ratio is not None:
            cell.peer_no_penalty = cell.peer_ratio.reaches_one(floor)
        if cell.gcc_ratio is not None:
            gcc_floor = noise.floor_for(floors, cell.gcc_twin, cell.n)
            cell.gcc_no_difference = cell.gcc_ratio.reaches_one(max(floor, gcc_floor))
        _add_limits(cell, (calibration or {}).get(cell.build) or {})
        _add_shape(cell, plist.baseline, figures, pair, target)
        if cell.width is not None and pairs:
            cell.vouched = floor <= target + noise.TOLERANCE
        cell.notes = notes(cell)
        cell.target = target
    change.attach(cells, figures, pair, lambda b, n: noise.floor_for(floors, b, n), target)
    for cell in cells:
        if stop and stop.get("reason") == "time cap" and cell.settled is False:
            cell.capped = True
            cell.notes.append(
                f"+-{cell.width:.1%} after {cell.rounds} rounds: the time cap came before "
                f"+-{target:.0%}"
            )
    return Analysis(cells, noise.assess(pairs, target, cells), figures)


def width(cell, baseline):
    """The half-width of the cell's widest penalty interval (against the baseline, the peer
    or the other compiler), or None where it has none."""
    out = [i.half_width() for i in (cell.peer_ratio, cell.gcc_ratio) if i is not None]
    if cell.ratio is not None and cell.program != baseline:
        out.append(cell.ratio.half_width())
    return max(out) if out else None


def label(cell):
    return f"{cell.program} {cell.build} N={cell.n}"


def widest(cells, baseline):
    """(half-width, cell label) of the widest penalty interval, or of the widest ns interval
    where no cell has a penalty."""
    found = [(width(c, baseline), label(c)) for c in cells if width(c, baseline) is not None]
    if not found:
        found = [(c.ns.half_width(), label(c)) for c in cells if c.ns is not None]
    return max(found, default=(0.0, ""))


@dataclass(frozen=True)
class Sample:
    at: float  # the middle of the run, in seconds of the runs before it (the run's clock)
    ms: float  # the run's time (Run.time_ms)
    batch: int
    step: float = 1.0  # its resolution in ms (Run.step_ms)


def samples(runs):
    """{(build, program, n): {round: [Sample]}} of the successful runs, which ran in the
    order given."""
    out, clock = {}, 0.0
    for run in runs:
        if run.ok:
            out.setdefault(run.cell, {}).setdefault(run.round, []).append(
                Sample(clock + run.wall_s / 2, run.time_ms, run.batch, run.step_ms)
            )
        clock += run.wall_s
    return out


def round_figures(cells_runs):
    """{(build, program, n): {round: ns}} from runs: each round's figure of each cell."""
    return {
        key: {r: madds.ns_per_op(batch_mean(got), 1, key[2]) for r, got in by.items()}
        for key, by in samples(cells_runs).items()
    }


def paired(found, figures, mine, theirs):
    """{round: the comparator's figure to set against mine}: where mine is a single run and
    the comparator's are two single runs around it (the baseline's, which bracket the block),
    the line through those two at the time of mine, so that a drift within the block cancels
    and the closer run weighs more; else the comparator's round figure (a batch spreads over
    its block)."""
    out = dict(figures.get(theirs, {}))
    n = theirs[2]
    mine_s, theirs_s = found.get(mine, {}), found.get(theirs, {})
    for r in out:
        a, b = mine_s.get(r, []), theirs_s.get(r, [])
        if len(a) == 1 and len(b) == 2 and all(s.batch == 1 for s in a + b):
            first, last = sorted(b, key=lambda s: s.at)
            span = last.at - first.at
            w = min(max((a[0].at - first.at) / span, 0.0), 1.0) if span > 0 else 0.5
            out[r] = madds.ns_per_op(first.ms + w * (last.ms - first.ms), 1, n)
    return out


def batch_mean(got):
    """A round's figure from its runs (Samples): the mean of all of them but a run stalled far
    beyond the rest (shape.py's rule, the scale at least the timer's step), so that one
    disturbed run does not move the figure and every other run's time counts towards the
    timer's resolution."""
    kept = shape.without_outliers([s.ms for s in got], max(s.step for s in got))
    return sum(kept) / len(kept)


def _cell(key, group, batched, plist, figures):
    build, program, n = key
    cell = Cell(
        program=program,
        build=build,
        n=n,
        batched=batched,
        nominal=madds.nominal(n),
        group="peer" if plist.group(program) else "program",
        peer=plist.peer.get(program),
        ops_exact=madds.exact_ops(n),
        ops_reported=madds.reported_ops(n),
        ops_wrap=madds.ops_wrap(n),
    )
    good = [r for r in group if r.ok]
    cell.failures = len(group) - len(good)
    if not good:
        return cell
    by_round = figures[key]
    ms_per_round = {}
    for r in good:
        ms_per_round[r.round] = ms_per_round.get(r.round, 0) + r.time_ms
    cell.round_ns = [by_round[r] for r in sorted(by_round)]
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


def steps(cells):
    """{cell key: the relative resolution of its round figures} (0 where unknown)."""
    return {c.cell: c.step for c in cells}


def _add_ratios(cells, figures, baseline, pair):
    step = steps(cells)
    for c in cells:
        mine = figures.get((c.build, c.program, c.n))
        if not mine:
            continue
        base = (c.build, baseline, c.n)
        c.ratio = (
            stats.interval_of_ratio(mine, pair(c.cell, base), step[c.cell] + step.get(base, 0.0))
            if base in figures
            else None
        )
        peer = (c.build, c.peer, c.n)
        c.peer_ratio = (
            stats.interval_of_ratio(mine, pair(c.cell, peer), step[c.cell] + step.get(peer, 0.0))
            if c.peer and peer in figures
            else None
        )
        gcc = (compilers.gcc_twin(c.build), c.program, c.n)
        if gcc in figures:
            c.gcc_twin = gcc[0]
            c.gcc_ratio = stats.interval_of_ratio(mine, pair(c.cell, gcc))


def _add_shape(cell, baseline, figures, pair, target):
    """Outliers and two groups of the cell's rounds; its width and whether it is settled."""
    mine = figures.get(cell.cell)
    if not mine:
        return
    if cell.ratio is not None and cell.program != baseline:
        cell.shape_of = "ratio"
        values = stats.ratios(mine, pair(cell.cell, (cell.build, baseline, cell.n)))
        cell.round_ratio = list(values)
    elif cell.peer_ratio is not None:
        cell.shape_of = "peer_ratio"
        values = stats.ratios(mine, pair(cell.cell, (cell.build, cell.peer, cell.n)))
    else:
        cell.shape_of = "ns"
        values = cell.round_ns
    cell.outliers, cell.two_groups = shape.describe(values, stats.min_rounds())
    cell.width = width(cell, baseline)
    if cell.width is not None:
        cell.settled = stats.within(cell.width, target) or cell.two_groups is not None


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
    if cell.two_groups is not None:
        g = cell.two_groups
        out.append(
            f"two groups ({SHAPE_NAMES[cell.shape_of]}): {g.low:.3g} in {g.low_rounds} rounds, "
            f"{g.high:.3g} in {g.high_rounds}"
        )
    if cell.outliers:
        out.append(f"{cell.outliers} outlier round(s) ({SHAPE_NAMES[cell.shape_of]})")
    if cell.vouched is False:
        out.append("not vouched for: the A/A floor is wider than the target")
    if cell.batched:
        out.append(f"{cell.runs} short runs in {cell.rounds} round(s)")
    if cell.ops_wrap:
        out.append("op count wraps: own figure wrong")
    if cell.size_varies:
        out.append("Size= varies")
    return out


SHAPE_NAMES = {"ratio": "penalty", "peer_ratio": "vs peer", "ns": "ns"}
