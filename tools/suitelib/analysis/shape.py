"""The shape of a cell's rounds: outliers, and two separate groups (whose median would lie
between two levels that both occur).

An outlier lies beyond OUTLIER_K scaled median absolute deviations from the median, the scale
at least SCALE_FLOOR of the median, so that rounds on one timer step (deviation 0) do not make
every other step an outlier; with two groups, outliers are counted within each. Two groups:
the sorted rounds split at one gap into groups of at least GROUP_MIN rounds (and GROUP_SHARE
of all), the gap at least GAP_K times the wider group's range and GAP_MIN of the median. A
single spike makes no group, and noise spread evenly leaves no gap that wide."""

import math
import statistics

from ..core.record import Groups

OUTLIER_K = 3.5
MAD_SCALE = 1.4826  # a normal distribution's standard deviation in median absolute deviations
SCALE_FLOOR = 0.01
# With groups of 3, noise alone splits a cell's first rounds (stats.min_rounds()) in two now
# and then, and the suite has 136 cells (docs/results/2026-12-23-settled-runs.md, "Two groups").
GROUP_MIN = 4
GROUP_SHARE = 0.25
GAP_K = 2.0
GAP_MIN = 0.04


def _far(values, least):
    """Which values lie beyond OUTLIER_K scaled deviations (at least `least`) from the median."""
    mid = statistics.median(values)
    mad = statistics.median(abs(v - mid) for v in values)
    scale = max(MAD_SCALE * mad, least)
    return [scale > 0 and abs(v - mid) > OUTLIER_K * scale for v in values]


def outliers(values):
    if len(values) < 3:
        return 0
    return sum(_far(values, SCALE_FLOOR * abs(statistics.median(values))))


def without_outliers(values, least):
    """The values but the outliers; the scale at least `least` (the timer's step, for runs that
    sit on one or two steps)."""
    if len(values) < 3:
        return list(values)
    return [v for v, far in zip(values, _far(values, least)) if not far]


def two_groups(values):
    xs = sorted(values)
    n = len(xs)
    least = max(GROUP_MIN, math.ceil(GROUP_SHARE * n))
    mid = statistics.median(xs) if xs else 0
    best, best_score = None, 0.0
    for i in range(least, n - least + 1):
        low, high = xs[:i], xs[i:]
        gap = high[0] - low[-1]
        within = max(low[-1] - low[0], high[-1] - high[0])
        if gap < GAP_MIN * abs(mid) or gap <= 0 or gap < GAP_K * within:
            continue
        score = gap / within if within else math.inf
        if best is None or score > best_score:
            best, best_score = (low, high), score
    if best is None:
        return None
    low, high = best
    return Groups(statistics.median(low), len(low), statistics.median(high), len(high))


def describe(values, min_rounds):
    """(outliers, Groups or None); two groups only from min_rounds on."""
    groups = two_groups(values) if len(values) >= min_rounds else None
    if groups is None:
        return outliers(values), None
    xs = sorted(values)
    low, high = xs[: groups.low_rounds], xs[groups.low_rounds :]
    return outliers(low) + outliers(high), groups
