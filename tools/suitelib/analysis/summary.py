"""Turns runs into one summary cell per program, build and N: the cell's figure in each
round, their median with its interval, the penalties taken within each round against the
comparator at the time of the program's run, the shape of the rounds (outliers, two
groups), and the run's noise floor from its A/A pairs. analyse() is the one way from runs to
finished cells."""

import statistics
from dataclasses import dataclass, field

from ..core import comparison, compilers, madds, stats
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
    peer: str | None = None  # the program a user would write instead
    # Each figure set against another cell's in the same rounds: the penalty against the
    # baseline, against the peer, against the GCC build, and a twin's against its original
    # (core/comparison.py); the fields ratio, peer_ratio, gcc_ratio and their flags are views.
    comparisons: list = field(default_factory=list)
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
    # its own widest penalty interval within the target, and no A/A pair of its build and N
    # timed the same program differently
    vouched: bool | None = None
    status: str | None = None  # its widest penalty's status (comparison.status)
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

    def compared(self, kind):
        """The comparison of that kind, or None."""
        return next((c for c in self.comparisons if c.kind == kind), None)

    def _interval(self, kind):
        found = self.compared(kind)
        return None if found is None else found.interval

    def _reaches_one(self, kind):
        """The interval reaches 1.00: no difference this run can show (the baseline's ratio
        to itself is no finding)."""
        found = self.compared(kind)
        if found is None or kind == comparison.BASELINE and found.against == self.program:
            return False
        return found.finding in (comparison.SAME, comparison.UNCLEAR)

    def _set(self, kind, interval):
        """Sets the interval of a comparison of that kind (for records built by hand)."""
        self.comparisons = [c for c in self.comparisons if c.kind != kind]
        if interval is not None:
            against = {comparison.PEER: self.peer, comparison.GCC: compilers.GCC}.get(kind, "")
            other = (self.build, against, self.n)
            self.comparisons.append(comparison.Comparison(kind, against, other, interval))

    ratio = property(
        lambda self: self._interval(comparison.BASELINE),
        lambda self, iv: self._set(comparison.BASELINE, iv),
    )
    peer_ratio = property(
        lambda self: self._interval(comparison.PEER),
        lambda self, iv: self._set(comparison.PEER, iv),
    )
    gcc_ratio = property(
        lambda self: self._interval(comparison.GCC),
        lambda self, iv: self._set(comparison.GCC, iv),
    )
    # the interval reaches 1.00: no difference this run can show
    no_penalty = property(lambda self: self._reaches_one(comparison.BASELINE))
    peer_no_penalty = property(lambda self: self._reaches_one(comparison.PEER))
    gcc_no_difference = property(lambda self: self._reaches_one(comparison.GCC))

    @property
    def gcc_twin(self):
        found = self.compared(comparison.GCC)
        return None if found is None else found.other[0]

    def to_dict(self):
        """The written record: each legacy interval as three fields, X, X_lo and X_hi, and
        every comparison in full under comparisons."""
        out = {}
        for name in ORDER:
            value = getattr(self, name)
            if name in INTERVALS:
                if value is None:
                    out.update({name: None, f"{name}_lo": None, f"{name}_hi": None})
                else:
                    out.update(value.fields(name))
            elif name == "comparisons":
                out[name] = [c.to_dict() for c in value]
            elif isinstance(value, shape.Groups):
                out[name] = value.to_dict()
            else:
                out[name] = list(value) if isinstance(value, list) else value
        return out


# The written record's fields, in their order.
ORDER = (
    "program build n group ns coverage rounds round_ns round_ratio ns_min ns_max spread "
    "batched clock resolution own_ns ratio no_penalty peer peer_ratio peer_no_penalty "
    "gcc_twin gcc_ratio gcc_no_difference x_scalar x_vector size size_varies nominal "
    "ops_exact ops_reported ops_wrap runs total_ms failures shape_of outliers two_groups "
    "width settled vouched status capped target notes comparisons change"
).split()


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
    _add_ratios(cells, figures, plist, pair, target)
    pairs = noise.aa_pairs(cells, figures, plist, pair)
    off = {(p["build"], p["n"]) for p in pairs if p["off"]}
    for cell in cells:
        _add_limits(cell, (calibration or {}).get(cell.build) or {})
        _add_shape(cell, plist.baseline, target)
    floors = noise.floors(pairs)
    change.attach(cells, figures, pair, lambda b, n: noise.floor_for(floors, b, n), target)
    for cell in cells:
        if cell.width is not None and cell.program not in plist.twin:  # twins test the method
            widest_ = max(
                (
                    c
                    for c in cell.comparisons
                    if c.kind != comparison.TWIN and _counts(c, cell, plist)
                ),
                key=lambda c: c.width,
            )
            cell.status = widest_.status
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
    """The half-width of the cell's widest penalty interval (against the baseline, the peer
    or the other compiler), or None where it has none."""
    out = [
        c.width
        for c in cell.comparisons
        if c.kind in (comparison.PEER, comparison.GCC)
        or c.kind == comparison.BASELINE
        and cell.program != baseline
    ]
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


def _counts(c, cell, plist):
    """Whether a comparison is one of the cell's penalties (the baseline's own ratio to
    itself is not)."""
    return not (c.kind == comparison.BASELINE and cell.program == plist.baseline)


def _add_ratios(cells, figures, plist, pair, target):
    """Each cell's comparisons: against the baseline, its peer, its GCC build and (for a
    twin) its original, each within the rounds both have."""
    step = steps(cells)
    for c in cells:
        mine = figures.get(c.cell)
        if not mine:
            continue
        others = [
            (comparison.BASELINE, plist.baseline, (c.build, plist.baseline, c.n), True),
            (comparison.PEER, c.peer, (c.build, c.peer, c.n), True),
            (comparison.GCC, compilers.GCC, (compilers.gcc_twin(c.build), c.program, c.n), False),
            (
                comparison.TWIN,
                plist.twin.get(c.program),
                (c.build, plist.twin.get(c.program), c.n),
                True,
            ),
        ]
        for kind, against, other, stepped in others:
            if against is None or other[0] is None or other not in figures:
                continue
            theirs = pair(c.cell, other)
            width = step[c.cell] + step.get(other, 0.0) if stepped else 0.0
            iv = stats.interval_of_ratio(mine, theirs, width)
            if iv is not None:
                at = [r for r in sorted(mine) if theirs.get(r)]
                rounds = stats.ratios(mine, theirs)
                c.comparisons.append(
                    comparison.Comparison(kind, against, other, iv, rounds, target, at)
                )


def _add_shape(cell, baseline, target):
    """Outliers and two groups of the cell's rounds (of its penalty against the baseline,
    else against its peer, else of its ns), its width and whether it is settled."""
    if not cell.round_ns:
        return
    base, peer = cell.compared(comparison.BASELINE), cell.compared(comparison.PEER)
    if base is not None and cell.program != baseline:
        cell.shape_of, values = "ratio", base.rounds
        cell.round_ratio = list(values)
    elif peer is not None:
        cell.shape_of, values = "peer_ratio", peer.rounds
    else:
        cell.shape_of, values = "ns", cell.round_ns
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
