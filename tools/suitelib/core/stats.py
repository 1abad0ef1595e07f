"""Medians with confidence intervals over rounds, and the tests that compare runs.

The interval of a median is the distribution-free one from order statistics: for n rounds,
the k-th smallest and k-th largest figure bound the true median with probability
1 - 2 P(B <= k - 1), B ~ Binomial(n, 1/2); the suite takes the largest k that keeps this at
95%. With few rounds a percentile bootstrap covers less than it claims and depends on its
seed; this one is exact and reproducible. Below min_rounds() the interval is (min, max),
given with its true coverage. Figures of a coarse clock are widened by its step at both
ends, so that neither end sits on the median only because readings fell on one step.

Many tests at once flag differences by chance (24 cells at 5% flag one or two in identical
runs): holm() keeps the chance of any false flag among them at the level."""

import math
import statistics
from dataclasses import dataclass

LEVEL = 0.95
# The fields a record writes an interval as, in this order: its median, its two ends, the
# values behind it and its coverage.
FIELDS = ("ratio", "lo", "hi", "rounds", "coverage")


@dataclass(frozen=True)
class Interval:
    median: float
    lo: float
    hi: float
    n: int  # the values behind it
    coverage: float  # probability that [lo, hi] holds the true median

    @property
    def few(self):
        """Whether it covers less than the level: from too few values, whose (min, max) is
        all they give."""
        return not full_coverage(self.coverage)

    def half_width(self):
        """The larger distance from the median to an end, relative."""
        if not self.median:
            return math.inf if self.hi > self.lo else 0.0
        return max(self.hi / self.median - 1, 1 - self.lo / self.median)

    def fields(self, names=FIELDS):
        """The interval as a written record's fields, named in the order of FIELDS; three
        names write the median and the ends alone, for a record that holds the rounds and
        the coverage once for all its intervals."""
        return dict(zip(names, (self.median, self.lo, self.hi, self.n, self.coverage)))


def full_coverage(coverage, level=LEVEL):
    """Whether an interval of this coverage holds the level, but for the rounding of the
    binomial sums behind it."""
    return coverage >= level - 1e-9


def within(width, limit):
    """width <= limit, but for the rounding of a ratio of two figures: 3.65 * 1.02 / 3.65 - 1
    is a hair above 0.02."""
    return width <= limit + 1e-9


def _binomial_cdf(n):
    # P(B <= j) for j = 0..n, B ~ Binomial(n, 1/2)
    total, out = 0, []
    for j in range(n + 1):
        total += math.comb(n, j)
        out.append(total / 2**n)
    return out


def order_index(n, level=LEVEL):
    """(k, coverage): the interval is the k-th smallest to the k-th largest of n values."""
    cdf = _binomial_cdf(n)
    k = 1
    while k < (n + 1) // 2 and 1 - 2 * cdf[k] >= level:
        k += 1
    return k, max(0.0, 1 - 2 * cdf[k - 1])


def min_rounds(level=LEVEL):
    """The fewest values whose (min, max) holds the median with the level's probability."""
    n = 1
    while order_index(n, level)[1] < level:
        n += 1
    return n


def interval(values, level=LEVEL, step=0.0):
    """Each end widened by step, relative to the median; None without values."""
    xs = sorted(values)
    if not xs:
        return None
    k, coverage = order_index(len(xs), level)
    mid = statistics.median(xs)
    pad = abs(mid) * step
    return Interval(mid, xs[k - 1] - pad, xs[len(xs) - k] + pad, len(xs), coverage)


def sign_test(values, lo, hi):
    """Two-sided p-value of the sign test that the values' median lies within [lo, hi]."""
    n = len(values)
    if not n:
        return 1.0
    cdf = _binomial_cdf(n)
    below, above = sum(v < lo for v in values), sum(v > hi for v in values)
    # Under the null at most half lie above hi (or below lo); the tail of seeing this many.
    tail = min(cdf[n - above], cdf[n - below])
    return min(1.0, 2 * tail)


def holm(pvalues, alpha=1 - LEVEL):
    """Holm's step-down method: for each p-value (None: not tested), whether its test rejects
    with the chance of any false rejection among them all at most alpha."""
    tested = sorted((p, i) for i, p in enumerate(pvalues) if p is not None)
    out = [False] * len(pvalues)
    for rank, (p, i) in enumerate(tested):
        if p > alpha / (len(tested) - rank):
            break
        out[i] = True
    return out


def holm_adjusted(pvalues):
    """Holm's adjusted p-values (None stays None)."""
    tested = sorted((p, i) for i, p in enumerate(pvalues) if p is not None)
    out, running = list(pvalues), 0.0
    for rank, (p, i) in enumerate(tested):
        running = max(running, min(1.0, (len(tested) - rank) * p))
        out[i] = running
    return out


def _exact_u_counts(m, n):
    """counts[u]: how many of the C(m+n, m) orderings without ties give U = u."""
    # f[i][j][u] of i x values and j y values: the largest is an x (adds j to U) or a y
    prev = [[1] + [0] * (m * n) for _ in range(n + 1)]  # i = 0: U is 0 for every j
    for _ in range(m):
        cur = [prev[0]]  # j = 0: U is 0
        for j in range(1, n + 1):
            cur.append(
                [(prev[j][u - j] if u >= j else 0) + cur[j - 1][u] for u in range(m * n + 1)]
            )
        prev = cur
    return prev[n]


def mann_whitney(x, y):
    """Two-sided p-value of the Mann-Whitney U test that x and y come from one distribution:
    exact without ties for small samples, else the normal approximation with tie correction."""
    m, n = len(x), len(y)
    if not m or not n:
        return None
    first, last = {}, {}
    for i, v in enumerate(sorted([*x, *y])):
        first.setdefault(v, i)
        last[v] = i
    ties = [last[v] - first[v] + 1 for v in first]
    r1 = sum((first[v] + last[v]) / 2 + 1 for v in x)  # half-integers: summed exactly
    u = r1 - m * (m + 1) / 2
    mean = m * n / 2
    if all(t == 1 for t in ties) and m * n <= 2500:
        low = min(u, m * n - u)
        tail = sum(_exact_u_counts(m, n)[: int(low) + 1]) / math.comb(m + n, m)
        return min(1.0, 2 * tail)
    big = m + n
    var = m * n / 12 * ((big + 1) - sum(t**3 - t for t in ties) / (big * (big - 1)))
    if var <= 0:
        return 1.0
    z = (abs(u - mean) - 0.5) / math.sqrt(var)
    return min(1.0, math.erfc(max(z, 0.0) / math.sqrt(2)))


def _beta_fraction(a, b, x):
    """The regularized incomplete beta function's continued fraction (Lentz's method)."""
    tiny, c, d = 1e-300, 1.0, 1.0 - (a + b) * x / (a + 1)
    d = 1 / (d if abs(d) > tiny else tiny)
    out = d
    for m in range(1, 300):
        for num in (
            m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m)),
            -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1)),
        ):
            d = 1 + num * d
            d = 1 / (d if abs(d) > tiny else tiny)
            c = 1 + num / c
            c = c if abs(c) > tiny else tiny
            out *= d * c
        if abs(d * c - 1) < 1e-15:
            break
    return out


def _beta_regularized(a, b, x):
    """I_x(a, b) for 0 <= x <= 1."""
    if x <= 0 or x >= 1:
        return 0.0 if x <= 0 else 1.0
    front = math.exp(
        math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x)
    )
    if x < (a + 1) / (a + b + 2):
        return front * _beta_fraction(a, b, x) / a
    return 1 - front * _beta_fraction(b, a, 1 - x) / b


def t_test(values):
    """Two-sided p-value of Student's one-sample t test that the values' mean is 0; None for
    fewer than two. Paired rounds are too few for a rank test to reach a small p-value (six
    rounds on one side: 0.03 at best), while a shift of a few percent over six is plain to
    the t test; a single disturbed round widens its spread more than it moves its mean."""
    n = len(values)
    if n < 2:
        return None
    mean = statistics.fmean(values)
    sd = statistics.stdev(values)
    if sd == 0:
        return 1.0 if mean == 0 else 0.0
    t = mean / (sd / math.sqrt(n))
    df = n - 1
    return min(1.0, _beta_regularized(df / 2, 0.5, df / (df + t * t)))
