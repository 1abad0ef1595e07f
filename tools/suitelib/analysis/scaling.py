"""Cost as the work grows: where the data outgrows each cache, the cache regimes between those
points, the slope of each program's cost within each regime, and the scale study's result.

Two footprints are set against each cache's size: the three matrices, 12·N² bytes (A, B and C
of 4-byte integers), and one matrix's column walk, N·line bytes (a walk down one column of an
N x N int matrix touches one line in each of its rows; the next column's walk reuses them only
while all N stay in the cache). A footprint reaches a cache at the N where it equals the size;
from there on it no longer fits beside anything else, and a grid point at or past that N lies
in the regime beyond. A regime's slope is the least-squares slope of log(ns per multiply-add)
against log(N) over its grid points: 0 where the cost per multiply-add stays flat, 1 where it
grows in proportion to N."""

import math
from dataclasses import asdict, dataclass, field

from ..core.record import Result

LEVELS = {"D1": "L1d", "L2": "L2", "LL": "L3"}  # the levels compared, in order, by name
FOOTPRINTS = {
    "matrices": "three matrices (12·N² bytes)",
    "column": "one column walk (N lines)",
}


@dataclass(frozen=True)
class Boundary:
    footprint: str  # "matrices" or "column"
    level: str  # "D1", "L2", "LL"
    size: int  # the cache's bytes
    line: int  # its line bytes
    n: float  # the N at which the footprint equals the size

    @property
    def name(self):
        return LEVELS[self.level]

    @property
    def first(self):  # the first whole N at or past it
        return math.ceil(self.n - 1e-9)

    def label(self):
        short = "3 matrices" if self.footprint == "matrices" else "column walk"
        return f"{short} > {self.name}"

    def to_dict(self):
        return {
            "footprint": self.footprint,
            "level": self.level,
            "name": self.name,
            "size": self.size,
            "line": self.line,
            "n": self.n,
            "first_n": self.first,
            "label": self.label(),
        }


def matrices_n(size):
    """N at which 12·N² bytes equal size."""
    return math.sqrt(size / 12)


def levels(caches):
    """The data levels of a cache model ({level: object with size and line}), without a last
    level that is the L2 itself."""
    out = [lv for lv in LEVELS if caches.get(lv) is not None]
    if "LL" in out and "L2" in out and caches["LL"].size == caches["L2"].size:
        out.remove("LL")
    return out


def boundaries(caches):
    """Every footprint's boundary at every data level of the model, by N."""
    out = []
    for level in levels(caches):
        c = caches[level]
        out.append(Boundary("matrices", level, c.size, c.line, matrices_n(c.size)))
        out.append(Boundary("column", level, c.size, c.line, c.size / c.line))
    return sorted(out, key=lambda b: (b.n, b.footprint))


def matrices_at(bounds, level=None):
    """The N where the three matrices outgrow that level (None: the last one); None where the
    model has no such level."""
    found = [b.n for b in bounds if b.footprint == "matrices" and level in (None, b.level)]
    return (max(found) if level is None else found[0]) if found else None


def within(bounds, lo, hi):
    """The boundaries that fall inside the range of N from lo to hi."""
    return [b for b in bounds if lo < b.n <= hi]


@dataclass(frozen=True)
class Regime:
    index: int  # from 1, in N order
    lo: float | None  # the boundary it starts at (None: the grid's start)
    hi: float | None  # the boundary it ends before (None: the grid's end)
    label: str  # where the two footprints fit in it

    def holds(self, n):
        return (self.lo is None or n >= self.lo) and (self.hi is None or n < self.hi)

    def span(self):
        lo = "" if self.lo is None else f"{self.lo:.0f} <= "
        hi = "" if self.hi is None else f" < {self.hi:.0f}"
        return f"{lo}N{hi}"

    def to_dict(self):
        return asdict(self)


def fits(caches, footprint, n):
    """The name of the smallest level that holds the footprint at N, or "memory"."""
    for level in levels(caches):
        c = caches[level]
        need = 12 * n * n if footprint == "matrices" else n * c.line
        if need < c.size:
            return LEVELS[level]
    return "memory"


def regimes(caches, lo, hi):
    """The regimes between the boundaries that fall inside [lo, hi], each labelled by where
    the two footprints fit in it."""
    cuts = sorted({round(b.n, 6) for b in within(boundaries(caches), lo, hi)})
    edges = [None] + cuts + [None]
    out = []
    for i, (a, b) in enumerate(zip(edges, edges[1:])):
        # A point inside the regime, clear of its ends, where a footprint equals a size.
        probe = lo if a is None else math.sqrt(a * b) if b is not None else a * 1.01
        label = (
            f"3 matrices in {fits(caches, 'matrices', probe)}, "
            f"column walk in {fits(caches, 'column', probe)}"
        )
        out.append(Regime(i + 1, a, b, label))
    return out


def regime_of(regs, n):
    return next((r for r in regs if r.holds(n)), None)


@dataclass(frozen=True)
class Fit:
    slope: float | None  # None with fewer than two points
    points: int
    stderr: float | None  # the slope's standard error; None with fewer than three points
    n_lo: int | None
    n_hi: int | None


def fit_slope(points):
    """Least-squares slope of log(y) against log(x) over (x, y) points with x, y > 0."""
    pts = sorted((x, y) for x, y in points if x > 0 and y > 0)
    if not pts:
        return Fit(None, 0, None, None, None)
    xs = [math.log(x) for x, _ in pts]
    ys = [math.log(y) for _, y in pts]
    k = len(pts)
    span = (pts[0][0], pts[-1][0])
    mx, my = sum(xs) / k, sum(ys) / k
    sxx = sum((x - mx) ** 2 for x in xs)
    if k < 2 or sxx == 0:
        return Fit(None, k, None, *span)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    stderr = None
    if k >= 3:
        rss = sum((y - my - slope * (x - mx)) ** 2 for x, y in zip(xs, ys))
        stderr = math.sqrt(rss / (k - 2) / sxx)
    return Fit(slope, k, stderr, *span)


@dataclass
class Slope:
    program: str
    build: str
    regime: int
    label: str
    fit: Fit

    def to_dict(self):
        f = self.fit
        return {
            "program": self.program,
            "build": self.build,
            "regime": self.regime,
            "regime_label": self.label,
            "slope": f.slope,
            "slope_stderr": f.stderr,
            "points": f.points,
            "n_lo": f.n_lo,
            "n_hi": f.n_hi,
        }


def slopes(cells, regs):
    """One slope per program, build and regime with at least one figure, from the cells'
    median ns (cells: objects with program, build, n and ns, an Interval or None)."""
    groups = {}
    for c in cells:
        r = None if c.ns is None else regime_of(regs, c.n)
        if r is not None:
            groups.setdefault((c.program, c.build, r.index), []).append((c.n, c.ns.median))
    labels = {r.index: r.label for r in regs}
    return [
        Slope(program, build, index, labels[index], fit_slope(points))
        for (program, build, index), points in groups.items()
    ]


@dataclass
class ScaleResult(Result):
    """A scale study's result: a run's (its cells in the order of the tables), with the grid
    of N it planned, the cache boundaries and regimes, the slopes and the counted cells."""

    dims: list = field(default_factory=list)
    boundaries: list = field(default_factory=list)  # Boundary
    regimes: list = field(default_factory=list)  # Regime
    slopes: list = field(default_factory=list)  # Slope
    counts: list = field(default_factory=list)  # countcells.CountCell
    count_failures: list = field(default_factory=list)

    def count_of(self):
        return {(c.build, c.program, c.n): c for c in self.counts}

    def ran(self):
        """The N that have a figure, else the N planned."""
        return sorted({c.n for c in self.cells if c.ns is not None} or self.dims)

    def inside(self):
        """The boundaries inside the range of N that ran."""
        run = self.ran()
        return within(self.boundaries, run[0], run[-1])
