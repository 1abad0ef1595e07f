"""The scale study's plan: the grid of N, what a first round of each block (one build and N)
is expected to cost, how the rest of the time budget is shared out as further rounds, and
which cells are counted under valgrind.

Every decision is taken from measured durations: a block's cost is what its rounds took,
a counted run's estimate is its timed run's wall time times valgrind's slowdown. A block
costs about the same in every round, so the plan can promise no more than the budget holds."""

import math
import statistics

from ..analysis import scaling
from ..core import madds

GROWTH_CAP = 4.0  # the most a block's cost per multiply-add is assumed to rise in one step
MARGIN = 1.2  # on a first round's estimate: a build's block may cost more than another's
# A counted run's time over its timed run's (callgrind's cache simulation): 215 to 277 measured
# here, with the counted runs side by side on the machine's other CPUs.
SLOWDOWN = 250
COUNT_START = 1.0  # seconds of valgrind's own start, on top
MAX_ROUNDS = 30  # a block's rounds at most, however cheap
# The rounds each block is brought to, the smallest N first, before a larger N is counted and
# before any block gets a round past them, as far as the budget holds them: with one round a
# block has no spread at all, and a short study would otherwise spend that time on counts.
FLOOR_ROUNDS = 3


def grid(lo, hi, count):
    """count values of N spaced evenly on a log scale from lo to hi, rounded to whole numbers
    (fewer where two round to the same N), both ends included."""
    if count <= 1 or lo == hi:
        return sorted({lo, hi})
    ratio = (hi / lo) ** (1 / (count - 1))
    return sorted({lo, hi} | {round(lo * ratio**i) for i in range(1, count - 1)})


def first_estimate(n, build, firsts):
    """Seconds a first round of the block (build, n) is expected to take, from the first
    rounds so far ({(build, n): seconds}): the nearest smaller N's block (of the same build
    where it has one) scaled by the multiply-adds and by a rise of the cost per
    multiply-add as steep as N² (at most GROWTH_CAP), and no less than another build's
    block at the same N. None where nothing smaller was run."""
    smaller = [m for _, m in firsts if m < n]
    out = []
    if smaller:
        m = max(smaller)
        prev = firsts.get((build, m))
        if prev is None:
            prev = max(s for (_, k), s in firsts.items() if k == m)
        growth = min((n / m) ** 2, GROWTH_CAP)
        out.append(prev * madds.exact_ops(n) / madds.exact_ops(m) * growth)
    out += [s for (b, k), s in firsts.items() if k == n and b != build]
    return max(out) if out else None


def charge(walls, elapsed):
    """Shares the seconds one round took out among its blocks in proportion to the wall time
    of their runs ({block: seconds}): what the suite spends around the runs is charged too."""
    total = sum(walls.values())
    if total <= 0:
        return {b: elapsed / len(walls) for b in walls} if walls else {}
    return {b: w * elapsed / total for b, w in walls.items()}


def round_walls(runs, round_no):
    """{(build, n): seconds of its runs} for one round."""
    out = {}
    for r in runs:
        if r.round == round_no:
            out[(r.build, r.n)] = out.get((r.build, r.n), 0.0) + r.wall_s
    return out


def allocate(costs, rounds, available, max_rounds=MAX_ROUNDS, closed=(), floor=FLOOR_ROUNDS):
    """{block: further rounds} that fit in `available` seconds, given each block's cost of a
    round and its rounds so far: one more round at a time to the open block that needs it most
    and whose round still fits. A block (build, N) short of `floor` rounds needs it most, the
    smallest N first, so that the short N reach the floor before a long N has its second
    round; past the floor, the block with the fewest rounds (the cheapest among equals). Blocks in
    `closed` get none, nor does a block past max_rounds. So a cheap block gets rounds until it
    has the rounds the budget can give every block, and an expensive one stops where its
    rounds no longer fit: the long N get fewer rounds, the short N more."""
    extra = {b: 0 for b in costs}
    left = available

    def need(b):
        k = rounds[b] + extra[b]
        return (k >= floor, b[1] if k < floor else 0, k, costs[b], str(b))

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


def counted_estimate(wall, slowdown=SLOWDOWN):
    """Seconds one counted run is expected to take, from the wall time of a timed run."""
    return COUNT_START + slowdown * wall


def choose_counts(walls, regs, limit, slowdown=SLOWDOWN):
    """The cells to count: for each build and program, in each regime, the largest N whose
    counted run is expected within `limit` seconds (walls: {cell: a timed run's seconds})."""
    best = {}
    for cell, wall in walls.items():
        build, program, n = cell
        regime = scaling.regime_of(regs, n)
        if regime is None or counted_estimate(wall, slowdown) > limit:
            continue
        key = (build, program, regime.index)
        if key not in best or n > best[key][2]:
            best[key] = cell
    return sorted(best.values(), key=lambda c: (c[2], c[0], c[1]))


def makespan(seconds, jobs):
    """Seconds until `jobs` workers are done with runs of the given seconds, each started in
    the order given as soon as a worker is free."""
    load = [0.0] * max(1, jobs)
    for s in seconds:
        load[load.index(min(load))] += s
    return max(load)


def count_order(cells, estimate):
    """The order the cells are counted in: the smallest N first, the longest first within an
    N. The short N are cheap and come first in the plan, and by the time a dear cell starts,
    the runs that ended have measured the slowdown that decides whether it still fits."""
    return sorted(cells, key=lambda c: (c[2], -estimate[c], c))


def counting_seconds(cells, estimate, runs_per_cell, jobs):
    """Seconds the counting of the cells is expected to take, in count_order()."""
    runs = [estimate[c] for c in count_order(cells, estimate) for _ in range(runs_per_cell)]
    return makespan(runs, jobs)


def floor_cost(costs, rounds, n, floor=FLOOR_ROUNDS):
    """Seconds of the rounds that bring every block of N up to n to `floor` rounds."""
    return sum(c * max(0, floor - rounds[b]) for b, c in costs.items() if b[1] <= n)


def share(costs, rounds, cells, estimate, runs_per_cell, jobs, available, keep=0.0):
    """How `available` seconds are shared between the counts and the further rounds, the short
    N first: N by N from the smallest, the rounds that bring its blocks to FLOOR_ROUNDS, then
    its cells' counts, each while it still fits; the first N whose counts no longer fit and
    every larger one are left out, and the floor goes on to the first N whose rounds no longer
    fit. A short N's counts are the cheapest, and its rounds come before a long N's counts.
    The further rounds keep at least `keep` seconds. Returns (cells kept, cells dropped, the
    counts' seconds): the floor's seconds are kept from the counts, the rest is theirs."""
    kept, floor, counting = [], 0.0, True
    for n in sorted({b[1] for b in costs} | {c[2] for c in cells}):
        rounds_up_to = max(floor_cost(costs, rounds, n), keep)
        more = kept + [c for c in cells if c[2] == n] if counting else kept
        if rounds_up_to + counting_seconds(more, estimate, runs_per_cell, jobs) <= available:
            kept, floor = more, rounds_up_to
            continue
        counting = False
        if rounds_up_to + counting_seconds(kept, estimate, runs_per_cell, jobs) > available:
            break
        floor = rounds_up_to
    seconds = max(0.0, available - max(floor, keep)) if kept else 0.0
    return kept, [c for c in cells if c not in kept], seconds


def rounds_by_n(rounds):
    """[(first N, last N, rounds)] from {block: rounds}: the fewest rounds of a block at each
    N, neighbouring N of as many rounds in one span."""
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


def answer_seconds(costs, rounds, unrun, wanted):
    """Seconds of the rounds that bring every block to `wanted` rounds, the blocks left out
    ({block: expected seconds of a round}) included."""
    return floor_cost(costs, rounds, math.inf, wanted) + sum(unrun.values()) * wanted


def sweep_blocks(extra, rounds, floor=FLOOR_ROUNDS):
    """The blocks of the next sweep of further rounds, from the plan's {block: further rounds}:
    one round each for the blocks short of `floor` rounds that the plan brings to it, or else
    for those it brings closer, or else for every block it gives a round. A long N's round
    then waits until the short N have their floor: a round that takes longer than planned
    cannot spend the time of theirs."""
    planned = [b for b, k in extra.items() if k]
    below = [b for b in planned if rounds[b] < floor]
    reached = [b for b in below if rounds[b] + extra[b] >= floor]
    return reached or below or planned


def typical_walls(runs):
    """{cell: median wall seconds of its good runs}."""
    by = {}
    for r in runs:
        if r.ok:
            by.setdefault(r.cell, []).append(r.wall_s)
    return {cell: statistics.median(w) for cell, w in by.items()}


def cost_estimate(history):
    """A block's cost of one round from what its rounds took: the dearest one, so that a
    promise holds when a round repeats it."""
    return max(history) if history else math.inf


def first_rounds(runs):
    """The runs of each block's first round: what the counts are chosen from, so that a
    resumed study chooses them as the uninterrupted one did before its further rounds."""
    first = {}
    for r in runs:
        block = (r.build, r.n)
        first[block] = min(first.get(block, r.round), r.round)
    return [r for r in runs if r.round == first[(r.build, r.n)]]
