"""The result record: one Cell per build, program and N, and a timing run's Result, as
summary.json holds them (analysis/summary.py computes the cells; the writers read them).

A result travels from a program's output to each export through six representations:
1. Report (report.py): the report line, parsed and checked.
2. Run (runs.py): one run; runs.csv holds its rows, and --resume reads them back.
3. Cell (here): its round figures, their median and interval, and its Comparisons.
4. The headline (output/headline.py): per build the comparisons by program and N.
5. View (output/view.py): sections of tables, lines, banners and plots.
6. Text: summary.md, report.html and the console (one renderer each), JSON and CSV."""

from dataclasses import asdict, dataclass, field, fields

from . import comparison, sides, stats

TARGET = 0.02  # settled: every penalty's interval within +-2% of its median
INTERVALS = ("ns", "ratio", "peer_ratio", "gcc_ratio")  # written as X, X_lo, X_hi


@dataclass(frozen=True)
class Groups:
    """Rounds that fall in two separate groups (analysis/shape.py): each group's median."""

    low: float
    low_rounds: int
    high: float
    high_rounds: int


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
    # against the baseline, the peer, the GCC build, a twin's original; ratio, peer_ratio,
    # gcc_ratio and their flags are views of them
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
    # what the shape of the rounds is read from: "ratio", else "peer_ratio", else "ns"
    shape_of: str | None = None
    outliers: int = 0  # rounds far from the rest (shape.py)
    two_groups: Groups | None = None  # the rounds fall in two groups: both levels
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
    # {round: ns}, computed once from the runs; not written (round_ns holds them)
    by_round: dict = field(default_factory=dict)

    @property
    def cell(self):
        return (self.build, self.program, self.n)

    @property
    def step(self):
        """What the cell's intervals widen by, relative: the resolution of a coarse clock's
        readings; none for exact times, whose step is far below anything they resolve."""
        return (self.resolution or 0.0) if self.clock != "ns" else 0.0

    def compared(self, kind):
        return next((c for c in self.comparisons if c.kind == kind), None)

    def penalties(self, baseline):
        """The comparisons that are the cell's penalties: every one but the baseline's own
        ratio to itself."""
        own = self.program == baseline
        return [c for c in self.comparisons if not (own and c.kind == comparison.BASELINE)]

    def _interval(self, kind):
        found = self.compared(kind)
        return None if found is None else found.interval

    def _reaches_one(self, kind):
        # the baseline's ratio to itself is no finding
        found = self.compared(kind)
        if found is None or kind == comparison.BASELINE and found.against == self.program:
            return False
        return found.finding in (comparison.SAME, comparison.UNCLEAR)

    def _set(self, kind, interval):
        # for records read from before the comparisons, and built by hand
        self.comparisons = [c for c in self.comparisons if c.kind != kind]
        if interval is not None:
            against = {comparison.PEER: self.peer, comparison.GCC: sides.GCC}.get(kind, "")
            other = (self.build, against, self.n)
            self.comparisons.append(comparison.Comparison(kind, against, other, interval))

    # views of the comparisons: their intervals, and whether these reach 1.00
    ratio, peer_ratio, gcc_ratio = (
        property(lambda self, k=k: self._interval(k), lambda self, iv, k=k: self._set(k, iv))
        for k in (comparison.BASELINE, comparison.PEER, comparison.GCC)
    )
    no_penalty, peer_no_penalty, gcc_no_difference = (
        property(lambda self, k=k: self._reaches_one(k))
        for k in (comparison.BASELINE, comparison.PEER, comparison.GCC)
    )

    @property
    def gcc_twin(self):
        found = self.compared(comparison.GCC)
        return None if found is None else found.other[0]

    def to_dict(self):
        """Each of INTERVALS as three fields, X, X_lo and X_hi; the comparisons in full."""
        out = {}
        for name in ORDER:
            value = getattr(self, name)
            if name in INTERVALS:
                names = (name, f"{name}_lo", f"{name}_hi")
                out.update(value.fields(names) if value else dict.fromkeys(names))
            elif name == "comparisons":
                out[name] = [c.to_dict() for c in value]
            elif isinstance(value, Groups):
                out[name] = asdict(value)
            else:
                out[name] = list(value) if isinstance(value, list) else value
        return out

    @classmethod
    def from_dict(cls, d):
        """KeyError or TypeError for a record that lacks the cell's key or has a field of the
        wrong kind; a record from before the comparisons has them from its ratio fields."""
        cell = cls(**{k: d[k] for k in STORED if k in d})
        ends = lambda name: (d[name], d[f"{name}_lo"], d[f"{name}_hi"])
        held = (cell.rounds, cell.coverage or 1.0)
        if d.get("ns") is not None:
            cell.ns = stats.Interval(*ends("ns"), *held)
        if "comparisons" in d:
            cell.comparisons = [
                comparison.Comparison.from_dict(c, cell.n, cell.target) for c in d["comparisons"]
            ]
        else:
            for name in INTERVALS[1:]:
                if d.get(name) is not None:
                    setattr(cell, name, stats.Interval(*ends(name), *held))
        if d.get("two_groups"):
            cell.two_groups = Groups(**d["two_groups"])
            shaped = cell.compared(SHAPED.get(cell.shape_of))
            if shaped is not None:
                shaped.groups = cell.two_groups
        return cell


# The comparison whose rounds shape_of names ("ns": none).
SHAPED = {"ratio": comparison.BASELINE, "peer_ratio": comparison.PEER}

# The written fields, in their order.
ORDER = (
    "program build n group ns coverage rounds round_ns round_ratio ns_min ns_max spread "
    "batched clock resolution own_ns ratio no_penalty peer peer_ratio peer_no_penalty "
    "gcc_twin gcc_ratio gcc_no_difference x_scalar x_vector size size_varies nominal "
    "ops_exact ops_reported ops_wrap runs total_ms failures shape_of outliers two_groups "
    "width settled vouched status capped target notes comparisons change"
).split()
# The fields read back as they are written.
STORED = [
    f.name
    for f in fields(Cell)
    if f.name in ORDER and f.name not in (*INTERVALS, "two_groups", "comparisons")
]


@dataclass
class Result:
    """meta: core.meta.TimingMeta; cells in the order of the tables; failures: failed runs."""

    meta: object
    cells: list
    failures: list = field(default_factory=list)
    not_run: list = field(default_factory=list)

    def to_dict(self, counted=None):
        """counted, when given: {(build, program, n): figures}, each cell's "counts"."""
        add = lambda c: {"counts": counted.get(c.cell)} if counted is not None else {}
        return {
            "meta": self.meta.to_dict(),
            "cells": [{**c.to_dict(), **add(c)} for c in self.cells],
            "failures": [failure(r) for r in self.failures],
            "not_run": self.not_run,
        }


def failure(run):
    """A failed run as a summary lists it."""
    return {k: getattr(run, k) for k in ("build", "program", "n", "round", "run", "reason")}
