"""Cost as the work grows: where the data outgrows each cache, the cache regimes between those
points, and the slope of each program's cost within each regime.

Two footprints are compared with each cache's size:
- the three matrices, 12·N² bytes (A, B and C of 4-byte integers);
- one matrix's column walk: a walk down one column of an N x N int matrix touches one cache
  line in each of the N rows, N·line bytes (N·64 here). The next column's walk reuses the same
  lines only while all N of them stay in the cache.
A footprint reaches a cache at the N where it equals the cache's size; from there on it no
longer fits beside anything else. A grid point at or past that N lies in the regime beyond.

The slope of a regime is the least-squares slope of log(ns per multiply-add) against log(N)
over the grid points in it: 0 where the cost per multiply-add stays flat, 1 where it grows in
proportion to N."""

import math
from dataclasses import dataclass

# Cache levels compared, in order, with their names on plots and in tables.
LEVELS = (("D1", "L1d"), ("L2", "L2"), ("LL", "L3"))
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
        return dict(LEVELS)[self.level]

    @property
    def first(self):
        """The first whole N at or past the boundary."""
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


def column_n(size, line):
    """N at which N lines of `line` bytes equal size."""
    return size / line


def levels(caches):
    """The data levels of a cache model ({"D1"|"L2"|"LL": object with size and line}), without
    a last level that is the L2 itself."""
    out = [lv for lv, _ in LEVELS if caches.get(lv) is not None]
    if "LL" in out and "L2" in out and caches["LL"].size == caches["L2"].size:
        out.remove("LL")
    return out


def boundaries(caches):
    """Every footprint's boundary at every data level of the model, by N."""
    out = []
    for level in levels(caches):
        c = caches[level]
        out.append(Boundary("matrices", level, c.size, c.line, matrices_n(c.size)))
        out.append(Boundary("column", level, c.size, c.line, column_n(c.size, c.line)))
    return sorted(out, key=lambda b: (b.n, b.footprint))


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
        return {"index": self.index, "lo": self.lo, "hi": self.hi, "label": self.label}


def fits(caches, footprint, n):
    """The name of the smallest level that holds the footprint at N, or "memory"."""
    for level in levels(caches):
        c = caches[level]
        need = 12 * n * n if footprint == "matrices" else n * c.line
        if need < c.size:
            return dict(LEVELS)[level]
    return "memory"


def regimes(caches, lo, hi):
    """The regimes between the boundaries that fall inside [lo, hi], each labelled by where
    the two footprints fit in it."""
    cuts = sorted({round(b.n, 6) for b in within(boundaries(caches), lo, hi)})
    edges = [None] + cuts + [None]
    out = []
    for i in range(len(edges) - 1):
        a, b = edges[i], edges[i + 1]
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
        if c.ns is None:
            continue
        r = regime_of(regs, c.n)
        if r is not None:
            groups.setdefault((c.program, c.build, r.index), []).append((c.n, c.ns.median))
    labels = {r.index: r.label for r in regs}
    return [
        Slope(program, build, index, labels[index], fit_slope(points))
        for (program, build, index), points in groups.items()
    ]
