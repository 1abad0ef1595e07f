"""Counted cells: per multiply-add figures, the ratios to the baseline, and readings in words.

A cell holds the exact totals of the timed passes of one program, build and N, from callgrind:
instructions, data reads and writes, and data misses in D1, L2 and the last level (reads and
writes together). Its per multiply-add figures divide them by the exact operation count.
"""

from dataclasses import asdict, dataclass, field, fields

from ..core import madds

# Figure -> the total it divides, for the per multiply-add fields.
PER_MADD = {
    "instr_per_madd": "instr",
    "mem_refs_per_madd": "mem_refs",
    "data_reads_per_madd": "data_reads",
    "data_writes_per_madd": "data_writes",
    "d1_miss_per_madd": "d1_misses",
    "l2_miss_per_madd": "l2_misses",
    "ll_miss_per_madd": "ll_misses",
}
# Ratio to the baseline -> the total it compares (same N, so the same multiply-adds).
VS_BASELINE = {
    "instr_vs_baseline": "instr",
    "d1_vs_baseline": "d1_misses",
    "l2_vs_baseline": "l2_misses",
    "ll_vs_baseline": "ll_misses",
}


@dataclass
class CountCell:
    program: str
    build: str
    n: int
    ops: int = 0  # exact multiply-adds of the run
    instr: int = 0
    data_reads: int = 0
    data_writes: int = 0
    mem_refs: int = 0
    d1_misses: int = 0
    l2_misses: int | None = None  # None: no L2 in the model, or its run failed
    ll_misses: int = 0
    repeat_identical: bool | None = None  # the L2 run gave the same instructions, refs and D1
    seconds: float = 0.0  # wall time of the valgrind runs behind the cell
    instr_per_madd: float = 0.0
    mem_refs_per_madd: float = 0.0
    data_reads_per_madd: float = 0.0
    data_writes_per_madd: float = 0.0
    d1_miss_per_madd: float = 0.0
    l2_miss_per_madd: float | None = None
    ll_miss_per_madd: float = 0.0
    instr_vs_baseline: float | None = None
    d1_vs_baseline: float | None = None
    l2_vs_baseline: float | None = None
    ll_vs_baseline: float | None = None
    notes: list = field(default_factory=list)

    def to_dict(self):
        return asdict(self)

    @classmethod
    def from_dict(cls, d):
        """A stored cell (a summary's record, or a counts.csv row read as values): the fields
        a cell has, any other left out."""
        return cls(**{k: d[k] for k in FIELDS if k in d})

    def sound(self):
        """Whether a cell read back holds whole counts of 0 or more and their figures per
        multiply-add as numbers (the L2's both None where there is none), and its seconds and
        notes: what the exports and the ratios compute with."""
        number = (int, float)
        for figure, total in PER_MADD.items():
            count, per = getattr(self, total), getattr(self, figure)
            if total == "l2_misses" and count is None and per is None:
                continue
            if type(count) is not int or count < 0 or type(per) not in number:
                return False
        notes = isinstance(self.notes, list) and all(isinstance(x, str) for x in self.notes)
        return type(self.ops) is int and self.ops > 0 and type(self.seconds) in number and notes


FIELDS = tuple(f.name for f in fields(CountCell))


# The cell's totals -> the events of callgrind's they sum.
EVENTS = {
    "instr": ("Ir",),
    "data_reads": ("Dr",),
    "data_writes": ("Dw",),
    "d1_misses": ("D1mr", "D1mw"),
    "ll_misses": ("DLmr", "DLmw"),
}


def totals(dump):
    return {total: dump.get(*events) or 0 for total, events in EVENTS.items()}


def make_cell(program, build, n, last, second=None, seconds=0.0):
    """A cell from the passes dump with the last level as LL and, when there is one, the dump
    of the run with the L2 as last level."""
    t = totals(last)
    cell = CountCell(program, build, n, ops=madds.exact_ops(n), seconds=seconds, **t)
    cell.mem_refs = cell.data_reads + cell.data_writes
    if second is not None:
        s = totals(second)
        cell.l2_misses = s["ll_misses"]
        cell.repeat_identical = all(s[k] == t[k] for k in t if k != "ll_misses")
        if not cell.repeat_identical:
            cell.notes.append("second run differs")
    for figure, total in PER_MADD.items():
        value = getattr(cell, total)
        setattr(cell, figure, None if value is None else value / cell.ops)
    return cell


def add_ratios(cells, baseline):
    """Each count against the baseline's of the same build and N (None without a baseline
    cell, or where the baseline's count is zero)."""
    base = {(c.build, c.n): c for c in cells if c.program == baseline}
    for c in cells:
        b = base.get((c.build, c.n))
        for ratio, total in VS_BASELINE.items() if b else ():
            mine, theirs = getattr(c, total), getattr(b, total)
            if mine is not None and theirs:
                setattr(c, ratio, mine / theirs)


def _times(x):
    return f"{x:.2f}×" if x < 10 else f"{x:.0f}×"


# Ratio -> (figure, its name) for the miss levels a reading may quote.
MISSES = {
    "d1_vs_baseline": ("d1_miss_per_madd", "D1 misses"),
    "l2_vs_baseline": ("l2_miss_per_madd", "L2 misses"),
    "ll_vs_baseline": ("ll_miss_per_madd", "last-level misses"),
}


def readings(cells, plist):
    """One line per program other than the baseline, and build: its instructions against the
    baseline's, and the miss level and N where its misses per multiply-add differ most from the
    baseline's (an absolute difference, so that a ratio of two tiny counts is not quoted)."""
    baseline = plist.baseline
    base = {(c.build, c.n): c for c in cells if c.program == baseline}
    groups = {}
    for c in cells:
        if c.program != baseline and c.instr_vs_baseline is not None:
            groups.setdefault((c.build, c.program), []).append(c)
    lines = []
    for build, program in sorted(groups, key=lambda k: (plist.rank(k[1]), k[1], k[0])):
        group = sorted(groups[(build, program)], key=lambda c: c.n)
        low = min(group, key=lambda c: c.instr_vs_baseline)
        high = max(group, key=lambda c: c.instr_vs_baseline)
        instr = _times(high.instr_vs_baseline)
        if _times(low.instr_vs_baseline) != instr:
            instr = f"{_times(low.instr_vs_baseline)} (N = {low.n}) to {instr} (N = {high.n})"
        text = f"{program} ({build}): {instr} the instructions of {baseline}"
        candidates = []
        for c in group:
            for ratio, (figure, name) in MISSES.items():
                mine, theirs = getattr(c, figure), getattr(base[(c.build, c.n)], figure)
                if getattr(c, ratio) is not None:
                    candidates.append((abs(mine - theirs), c, ratio, name, mine, theirs))
        if candidates:
            _, c, ratio, name, mine, theirs = max(candidates, key=lambda t: t[0])
            text += (
                f"; {_times(getattr(c, ratio))} its {name} at N = {c.n} "
                f"({mine:.3g} against {theirs:.3g} per multiply-add)"
            )
        lines.append(text)
    return lines
