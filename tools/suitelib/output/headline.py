"""The answer a timing run gives, read from its cells: per build, a line per program and whom
it is against (the baseline, its peer, GCC in a Clang build) with the comparison at every N
and what it shows (a measurable penalty, a measurable gain, or nothing beyond the noise), and
one sentence per program. A new comparison is one entry in KINDS."""

from dataclasses import dataclass

from ..core import comparison, sides

PENALTY, GAIN, NOISE, UNCLEAR = (
    comparison.SLOWER,
    comparison.FASTER,
    comparison.SAME,
    comparison.UNCLEAR,
)
KIND_TEXT = {
    PENALTY: "measurable penalty",
    GAIN: "measurable gain",
    NOISE: "no measurable difference: the interval lies within the target around 1.00",
    UNCLEAR: "cannot be told apart: the interval reaches 1.00 but is wider than the target",
}
# A program's lines, in order; the line against GCC has marks in Clang builds only.
KINDS = (comparison.BASELINE, comparison.PEER, comparison.GCC)


@dataclass(frozen=True)
class Line:
    """A program's comparisons against one other program, by N."""

    program: str
    against: str
    first: bool  # the program's first line
    marks: dict  # {n: core.comparison.Comparison}


@dataclass(frozen=True)
class Build:
    name: str
    dims: list
    lines: list
    sentences: list


def builds(cells, plist, order=()):
    """One Build per build that has cells, in the given order, then any other."""
    names = list(order) + sorted({c.build for c in cells} - set(order))
    found = [(name, [c for c in cells if c.build == name]) for name in names]
    return [build(name, mine, plist) for name, mine in found if mine]


def build(name, cells, plist):
    dims = sorted({c.n for c in cells})
    by_program = {}
    for c in cells:
        by_program.setdefault(c.program, {})[c.n] = c
    # every program but the A/A twins, which are the noise floor
    programs = sorted(
        (p for p in by_program if p not in plist.twin),
        key=lambda p: (plist.group(p), plist.rank(p)),
    )
    lines, sentences = [], []
    for program in programs:
        mine = []
        for kind in KINDS:
            if kind == comparison.BASELINE and program == plist.baseline:
                continue  # the baseline against itself is no penalty
            marks = {n: c.compared(kind) for n, c in by_program[program].items()}
            marks = {n: m for n, m in marks.items() if m is not None}
            if marks:  # a line with no figure at any N (a peer not run) is left out
                who = {comparison.BASELINE: plist.baseline, comparison.GCC: sides.GCC}
                mine.append(Line(program, who.get(kind, plist.peer.get(program)), not mine, marks))
        lines += mine
        sentences.append(sentence(program, mine, dims))
    return Build(name, dims, lines, [s for s in sentences if s])


def _times(x):
    return f"{x:.2f}"


def _dims(ns, every):
    return "at every N" if every and len(ns) > 1 else "at N = " + ", ".join(map(str, ns))


def _range(values, unit):
    lo, hi = _times(min(values)), _times(max(values))
    return f"{lo} {unit}" if lo == hi else f"{lo} to {hi} {unit}"


def describe(line, dims):
    """What one line supports, in words: its measurable penalties and gains, and the N where
    nothing beyond the noise shows; 'every N' where that holds at each N of the build (dims,
    sorted)."""
    marks = line.marks
    ns = sorted(marks)
    by = {k: [n for n in ns if marks[n].finding == k] for k in (PENALTY, GAIN, NOISE, UNCLEAR)}
    where = {k: _dims(found, found == dims) for k, found in by.items()}
    # from fewer rounds than 95% needs, the bound is the rounds' range: said so
    bound = lambda ns: "every range" if any(marks[n].few for n in ns) else "every interval"
    medians = lambda kind, unit: _range([marks[n].interval.median for n in by[kind]], unit)
    parts = []
    if by[PENALTY]:
        lo = min(marks[n].interval.lo for n in by[PENALTY])
        parts.append(
            f"{medians(PENALTY, 'times')} {line.against} {where[PENALTY]} "
            f"({bound(by[PENALTY])} above {_times(lo)})"
        )
    if by[GAIN]:
        hi = max(marks[n].interval.hi for n in by[GAIN])
        parts.append(
            f"faster than {line.against}, {medians(GAIN, 'of its time')} {where[GAIN]} "
            f"({bound(by[GAIN])} below {_times(hi)})"
        )
    if by[NOISE]:
        parts.append(f"no measurable difference from {line.against} {where[NOISE]}")
    if by[UNCLEAR]:
        widest = max(marks[n].interval.half_width() for n in by[UNCLEAR])
        parts.append(
            f"cannot be told apart from {line.against} at this run's width "
            f"(+-{comparison.width_text(widest)}) {where[UNCLEAR]}"
        )
    return "; ".join(parts)


def sentence(program, lines, dims):
    parts = [d for d in (describe(x, dims) for x in lines) if d]
    return f"{program}: " + "; ".join(parts) + "." if parts else ""


def coverage(builds_):
    """The lowest true coverage of the intervals below 95% (too few rounds), or None."""
    few = [m.interval.coverage for b in builds_ for r in b.lines for m in r.marks.values() if m.few]
    return min(few) if few else None


def interrupted(meta):
    """The interruption mark of a run as one line ('' for none): the signal, the mode's counts
    of what was done, in words, what is left out and the command that continues it."""
    cut = meta.interrupted
    if not cut:
        return ""
    done = ", ".join(f"{k.replace('_', ' ')}: {v}" for k, v in cut.done.items())
    out = f"INTERRUPTED: {cut.reason}: the figures are from what was done before it"
    out += f" ({done})" if done else ""
    out += f"; {cut.left_out}" if cut.left_out else ""
    return out + (f"; continue it with: {cut.resume}" if cut.resume else "")
