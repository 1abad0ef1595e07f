"""The scale study's plan: the grid of N, what a round of each block (one build and N) is
expected to cost, how the rest of the budget is shared out as further rounds, and which cells
are counted under valgrind. Every decision is taken from measured durations (a block costs
about the same in every round), so the plan can promise no more than the budget holds."""

import math
import statistics

from ..analysis import scaling
from ..core import madds

GROWTH_CAP = 4.0  # the most a block's cost per multiply-add is assumed to rise in one step
MARGIN = 1.2  # on a first round's estimate: a build's block may cost more than another's
# On the plan of the grid's rounds: the rounds beside the counts, and the later ones on a
# shared machine, have cost up to a fifth more than the first rounds they are planned from.
ROUNDS_MARGIN = 1.25
# A counted run's time over its timed run's (callgrind's cache simulation): 215 to 277 measured
# here, with the counted runs side by side on the machine's other CPUs.
SLOWDOWN = 250
COUNT_START = 1.0  # seconds of valgrind's own start, on top
MAX_ROUNDS = 30  # a block's rounds at most, however cheap
# The rounds each block is brought to, the smallest N first, before a larger N is counted and
# before any block gets a round past them, as far as the budget holds them: with one round a
# block has no spread at all, and a short study would otherwise spend that time on counts.
FLOOR_ROUNDS = 3
AROUND = 1.1  # a round's seconds over its runs' wall time: the checks and the bookkeeping
COUNT_SIDE = 3  # counted N on each side of the L2 boundary, per program

# The default grid follows the machine's caches: its top N lies TOP_MARGIN past the N where the
# three matrices fill the last level (their bytes 10% past its size, past a last level that
# other users share too; a round there costs more than all the other N's), N sit on both sides
# of every boundary in the range, and the rest of the range has a point every doubling of N,
# where the cost per multiply-add cannot change much.
TOP_MARGIN = 1.05
SIDES = (1.1, 1.25, 1.5)  # the ratios of the points on each side of the L2 boundary
NEAR = SIDES[:1]  # of every other boundary's
STEP = 2.0
MERGE = 1.06  # of two points this close with no boundary between them, one is enough
# Ranks: the three matrices' boundaries are what the study is for (and the counts need three
# N on each side of the L2's), a column walk's come next, the doublings go first.
MATRICES, COLUMN, FILL = 1, 2, 3
# Where the budget does not hold every N, the N with the largest cost times its rank's weight
# goes first: a doubling before a boundary's neighbour unless that costs four times as much,
# so that one dear N does not take the place of many cheap ones.
WEIGHT = {MATRICES: 1.0, COLUMN: 2.0, FILL: 4.0}


def grid(lo, hi, count):
    """count values of N evenly on a log scale from lo to hi, both included, rounded to whole
    numbers (fewer where two round to the same N)."""
    if count <= 1 or lo == hi:
        return sorted({lo, hi})
    ratio = (hi / lo) ** (1 / (count - 1))
    return sorted({lo, hi} | {round(lo * ratio**i) for i in range(1, count - 1)})


def machine_grid(bounds, lo):
    """{N: rank} from the cache boundaries: rank 0 (kept by a short budget) for the smallest
    and the top N and the SIDES of the L2 boundary of the three matrices; MATRICES, COLUMN
    beside the other boundaries, FILL for the doublings between. {} where the caches are not
    known."""
    last = scaling.matrices_at(bounds)
    if last is None or last <= lo:
        return {}
    top = math.ceil(last * TOP_MARGIN)
    inside = [b for b in bounds if lo < b.n < top]
    points = {lo: 0, top: 0}

    def add(n, rank):
        if lo < n < top and rank < points.get(n, FILL + 1):
            points[n] = rank

    for b in inside:
        l2 = b.level == "L2" and b.footprint == "matrices"
        rank = 0 if l2 else MATRICES if b.footprint == "matrices" else COLUMN
        for r in SIDES if l2 else NEAR:
            below = math.floor(b.n / r)
            add(below if below < b.n else below - 1, rank)
            add(math.ceil(b.n * r), rank)
    n = lo * STEP
    while n < top:
        add(round(n), FILL)
        n *= STEP
    cuts = sorted(b.n for b in inside)
    kept = {}
    for n in sorted(points):
        prev = max(kept, default=None)
        if prev is not None and n / prev < MERGE and not any(prev < c <= n for c in cuts):
            if points[n] < kept[prev]:  # the nearer one to a boundary stays
                del kept[prev]
                kept[n] = points[n]
            continue
        kept[n] = points[n]
    return kept


def resumed_ranks(placed, dims):
    """The ranks of a resumed study's grid: the caches' grid's where the study's N are it, or
    a --to cut of it (ending in a rank-0 N); {} for a grid of --dims or --points."""
    if not placed or not dims or dims[0] not in placed:
        return {}
    cut = {n: r for n, r in placed.items() if n < dims[-1]} | {dims[-1]: 0}
    return cut if sorted(cut) == list(dims) else {}


def first_estimate(n, build, firsts):
    """Seconds a first round of the block (build, n) is expected to take, from the first
    rounds so far ({block: seconds}): the nearest smaller N's (of the same build where it has
    one) scaled by the multiply-adds and a rise per multiply-add as steep as N² (at most
    GROWTH_CAP), no less than another build's at the same N; None where none is smaller."""
    smaller = [m for _, m in firsts if m < n]
    out = [s for (b, k), s in firsts.items() if k == n and b != build]
    if smaller:
        m = max(smaller)
        prev = firsts.get((build, m))
        if prev is None:
            prev = max(s for (_, k), s in firsts.items() if k == m)
        growth = min((n / m) ** 2, GROWTH_CAP)
        out.append(prev * madds.exact_ops(n) / madds.exact_ops(m) * growth)
    return max(out) if out else None


def plan_estimate(block, programs, walls):
    """Seconds a round of the block (build, n) is expected to take, for the plan of the grid:
    each program's wall time at the largest smaller N it ran (the same build's where it can)
    times the multiply-adds, and AROUND; None where none ran smaller. Program by program, so
    that the baseline (which stops at its static size) and the short N's overheads do not
    weigh on a large N; no rise per multiply-add, which would add up over a grid to far more
    than the cliffs cost."""
    build, n = block
    total, known = 0.0, False
    for p in programs:
        mine = [(b == build, m) for b, q, m in walls if q == p and m < n]
        if not mine:
            continue
        same, m = max(mine)
        wall = (
            walls[(build, p, m)]
            if same
            else max(w for (b, q, k), w in walls.items() if (q, k) == (p, m))
        )
        total += wall * madds.exact_ops(n) / madds.exact_ops(m)
        known = True
    return total * AROUND if known else None


def charge(walls, elapsed):
    """The seconds one round took, shared among its blocks in proportion to their runs' wall
    time ({block: seconds}): what the suite spends around the runs is charged too."""
    total = sum(walls.values())
    if total <= 0:
        return {b: elapsed / len(walls) for b in walls} if walls else {}
    return {b: w * elapsed / total for b, w in walls.items()}


def allocate(costs, rounds, available, max_rounds=MAX_ROUNDS, closed=(), wanted=None):
    """{block: further rounds} that fit in `available` seconds: one at a time to the open block
    (not closed, under max_rounds) whose round still fits and that needs it most: short of
    FLOOR_ROUNDS, the smallest N first; then short of the rounds the plan wants; then the
    fewest rounds, the cheapest among equals. So the long N get fewer rounds, the short more."""
    extra = {b: 0 for b in costs}
    left = available
    wanted = wanted or {}

    def need(b):
        k = rounds[b] + extra[b]
        short = k < FLOOR_ROUNDS
        return (not short, b[1] if short else 0, k >= wanted.get(b, 0), k, costs[b], str(b))

    while True:
        fit = [
            b
            for b in costs
            if b not in closed and rounds[b] + extra[b] < max_rounds and costs[b] <= left
        ]
        if not fit:
            return extra
        b = min(fit, key=need)
        extra[b] += 1
        left -= costs[b]


def sweep_blocks(extra, rounds):
    """The blocks of the next sweep, from the plan's {block: further rounds}: those short of
    FLOOR_ROUNDS that the plan brings to it, else closer to it, else every block it gives a
    round; a long N's round waits until the short N have their floor."""
    planned = [b for b, k in extra.items() if k]
    below = [b for b in planned if rounds[b] < FLOOR_ROUNDS]
    reached = [b for b in below if rounds[b] + extra[b] >= FLOOR_ROUNDS]
    return reached or below or planned


def rounds_by_n(rounds):
    """[(first N, last N, rounds)]: the fewest rounds of a block at each N, neighbouring N of
    as many rounds in one span."""
    fewest = {}
    for (_, n), k in rounds.items():
        fewest[n] = min(fewest.get(n, k), k)
    spans = []
    for n in sorted(fewest):
        if spans and spans[-1][2] == fewest[n]:
            spans[-1][1] = n
        else:
            spans.append([n, n, fewest[n]])
    return [tuple(s) for s in spans]


def first_walls(runs):
    """{cell: median wall seconds of its good runs} in its block's first round, so that a
    resumed study plans as the uninterrupted one did before its further rounds."""
    runs, first, by = list(runs), {}, {}  # a copy: the rounds' thread may add to them
    for r in runs:
        first[(r.build, r.n)] = min(first.get((r.build, r.n), r.round), r.round)
    for r in runs:
        if r.ok and r.round == first[(r.build, r.n)]:
            by.setdefault(r.cell, []).append(r.wall_s)
    return {cell: statistics.median(w) for cell, w in by.items()}


def cost_estimate(history):
    """A block's cost of a round: its dearest so far, so that a promise holds."""
    return max(history) if history else math.inf


def counted_estimate(wall, slowdown=SLOWDOWN):
    """Seconds a counted run is expected to take, from a timed run's wall time."""
    return COUNT_START + slowdown * wall


def choose_counts(walls, regs, limit, slowdown=SLOWDOWN, bounds=()):
    """The cells to count (walls: {cell: a timed run's seconds}), each where its counted run is
    expected within `limit` seconds: per build and program the largest N of each regime and
    the l2_sides, where the misses change most."""
    short = {c: w for c, w in walls.items() if counted_estimate(w, slowdown) <= limit}
    best = {}
    for cell in short:
        build, program, n = cell
        regime = scaling.regime_of(regs, n)
        if regime is None:
            continue
        key = (build, program, regime.index)
        if key not in best or n > best[key][2]:
            best[key] = cell
    chosen = set(best.values()) | l2_sides(short, bounds)
    return sorted(chosen, key=lambda c: (c[2], c[0], c[1]))


def l2_sides(cells, bounds):
    """Of the cells, per build and program, the COUNT_SIDE N nearest the L2 boundary of the
    three matrices on each side of it: the counts the budget keeps first."""
    l2 = scaling.matrices_at(bounds, "L2")
    out = set()
    if l2 is None:
        return out
    for build, program in {(b, p) for b, p, _ in cells}:
        ns = sorted(n for b, p, n in cells if (b, p) == (build, program))
        below, above = [n for n in ns if n < l2], [n for n in ns if n >= l2]
        out |= {(build, program, n) for n in below[-COUNT_SIDE:] + above[:COUNT_SIDE]}
    return out


def makespan(seconds, jobs):
    """Seconds until `jobs` workers are done with the runs, each started in the order given as
    soon as a worker is free."""
    load = [0.0] * max(1, jobs)
    for s in seconds:
        load[load.index(min(load))] += s
    return max(load)


def count_order(cells, estimate, first=()):
    """The cells of `first` (l2_sides) first, the shortest first among each: a dear cell starts
    once the slowdown is measured, and the time runs out on the cells needed least."""
    return sorted(cells, key=lambda c: (c not in first, estimate[c], c))


def counting_seconds(cells, estimate, runs_per_cell, jobs, first=()):
    """Seconds the counting of the cells is expected to take, in count_order()."""
    order = count_order(cells, estimate, first)
    return makespan([estimate[c] for c in order for _ in range(runs_per_cell)], jobs)


def fit(cells, estimate, runs_per_cell, jobs, available, first=()):
    """(cells kept, cells dropped): kept those whose counts end within `available` seconds on
    `jobs` CPUs, in count_order()."""
    kept = []
    for c in count_order(cells, estimate, first):
        if counting_seconds(kept + [c], estimate, runs_per_cell, jobs, first) <= available:
            kept.append(c)
    return kept, [c for c in cells if c not in kept]
