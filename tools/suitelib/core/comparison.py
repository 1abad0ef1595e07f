"""A comparison of one cell's figure against another cell's within the same rounds: every
kind the suite makes is this one value, which the writers read. How sure a figure is comes
from its own interval alone: within the target, within WIDE, wider, or from too few rounds
for 95%."""

import math
from dataclasses import dataclass, field

from . import stats

# The kinds, in the order a cell lists them; CHANGE: a program of this tree against the same
# program of another tree (suite.py change).
BASELINE, PEER, GCC, TWIN, CHANGE = "baseline", "peer", "gcc", "twin", "change"
KINDS = (BASELINE, PEER, GCC, TWIN, CHANGE)

# What an interval shows: clear above 1.00, clear below it, within the target around 1.00,
# or reaching 1.00 but wider than the target.
SLOWER, FASTER, SAME, UNCLEAR = "penalty", "gain", "noise", "unclear"

# The statuses of a figure, from its own interval's half-width.
TARGET_OK, WITHIN_WIDE, WIDER, FEW = "target", "wide", "wider", "few"
WIDE = 0.05  # the second band: a figure within +-5% answers most questions users ask
STATUSES = (TARGET_OK, WITHIN_WIDE, WIDER, FEW)


@dataclass
class Comparison:
    kind: str  # one of KINDS
    against: str  # the program set against (for GCC: the GCC build's name)
    other: tuple  # (build, program, n) of the cell set against
    interval: stats.Interval
    rounds: list = field(default_factory=list)  # the round ratios, in round order
    target: float = 0.02  # the half-width that settles it
    at: list = field(default_factory=list)  # the rounds they come from, in the same order
    # record.Groups where its rounds fall in two groups (the shape the cell's notes give);
    # not written: the cell's two_groups holds it
    groups: object = None

    @property
    def by_round(self):
        return dict(zip(self.at, self.rounds))

    @property
    def width(self):
        return self.interval.half_width()

    @property
    def few(self):
        return self.interval.few

    @property
    def status(self):
        return status(self.interval, self.target)

    @property
    def finding(self):
        return finding(self.interval, self.target)

    def to_dict(self):
        return {
            "kind": self.kind,
            "against": self.against,
            "build": self.other[0],
            "program": self.other[1],
            **self.interval.fields(),
            "width": self.width,
            "status": self.status,
            "finding": self.finding,
            "round_ratios": list(self.rounds),
            "round_numbers": list(self.at),
        }

    @classmethod
    def from_dict(cls, d, n, target=0.02):
        iv = stats.Interval(*(d[k] for k in stats.FIELDS))
        other = (d["build"], d["program"], n)
        rounds, at = list(d.get("round_ratios") or []), list(d.get("round_numbers") or [])
        return cls(d["kind"], d["against"], other, iv, rounds, target, at)


def between(kind, against, other, mine, theirs, step=0.0, target=0.02):
    """The comparison of the figures mine against theirs ({round: figure}): mine[r] / theirs[r]
    over the rounds both have, in round order, so that a drift of the machine over a whole
    round cancels out of its ratio; each end of the interval widened by step. None without a
    common round."""
    at = [r for r in sorted(mine) if theirs.get(r)]
    if not at:
        return None
    rounds = [mine[r] / theirs[r] for r in at]
    return Comparison(kind, against, other, stats.interval(rounds, step=step), rounds, target, at)


def status(interval, target):
    if interval.few:
        return FEW
    w = interval.half_width()
    if stats.within(w, target):
        return TARGET_OK
    if stats.within(w, WIDE):
        return WITHIN_WIDE
    return WIDER


def finding(interval, target):
    if interval.lo > 1:
        return SLOWER
    if interval.hi < 1:
        return FASTER
    if stats.within(1 - interval.lo, target) and stats.within(interval.hi - 1, target):
        return SAME
    return UNCLEAR


def shown_width(w):
    """The half-width as width_text shows it (rounded up), as a fraction."""
    tenths = math.ceil(w * 1000 - 1e-6)
    return tenths / 1000 if tenths < 100 else math.ceil(tenths / 10 - 1e-6) / 100


def width_text(w):
    """A half-width as a percentage, rounded up (an interval is never shown narrower than it
    is): one decimal below 10%, none above."""
    shown = shown_width(w)
    return f"{shown * 100:.1f}%" if shown < 0.1 else f"{shown * 100:.0f}%"


def figure(value):
    """A ratio to three significant digits (two decimals below 10), never in exponent form."""
    return (
        f"{value:.0f}" if value >= 99.95 else f"{value:.1f}" if value >= 9.995 else f"{value:.2f}"
    )


def lopsided(interval, narrow=0.02):
    """True where one +-width would misstate the interval: the nearer end less than two thirds
    as far from the median as the farther, or the +-width reaching 1.00 while the interval
    lies clear of it. Within `narrow`, +-width reads well enough."""
    m = interval.median
    if not m:
        return False
    below, above = 1 - interval.lo / m, interval.hi / m - 1
    far, near = max(below, above), min(below, above)
    if far <= narrow:
        return False
    w = shown_width(far)
    clear = interval.lo > 1 or interval.hi < 1
    return far - near > far / 3 or (clear and m * (1 - w) <= 1 <= m * (1 + w))


def sureness(interval, fmt=figure):
    """'+-w%', '[lo-hi]' for a lopsided interval, or '~c%' from too few rounds for 95% (the
    range's coverage, not a width: two rounds can agree closely and cover half the time)."""
    if interval.few:
        return f"~{interval.coverage:.0%}"
    if lopsided(interval):
        return f"[{fmt(interval.lo)}-{fmt(interval.hi)}]"
    return f"+-{width_text(interval.half_width())}"


def interval_text(interval, fmt=figure):
    return f"{fmt(interval.median)} {sureness(interval, fmt)}"
