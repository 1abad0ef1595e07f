"""The answer a timing run gives, read from its cells: per build, each program's penalty
against the baseline and against its peer at every N, with its interval and what it shows (a
measurable penalty, a measurable gain, or nothing beyond the noise floor), the A/A pairs beside
them, and one sentence per program. The console and the HTML report both read the cells
through this module, so that a new comparison is one entry in KINDS."""

from dataclasses import dataclass

from ..core import comparison, compilers, stats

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


@dataclass(frozen=True)
class Row:
    """One line of a build's headline: a program's marks against one other program, by N."""

    program: str
    against: str
    first: bool  # the program's first line (against the baseline, or its only one)
    peer_group: bool  # the program is a peer
    marks: dict  # {n: core.comparison.Comparison}


@dataclass(frozen=True)
class Build:
    name: str
    dims: list
    rows: list  # of Row
    aa: dict  # {n: (label, Interval, off)} from the A/A pairs of this build
    sentences: list


# The headline's lines of a program, in order; the line against GCC has marks in Clang
# builds only.
KINDS = (comparison.BASELINE, comparison.PEER, comparison.GCC)


def against(kind, plist, program):
    """Whom a program's line of that kind is against."""
    return {comparison.BASELINE: plist.baseline, comparison.GCC: compilers.GCC}.get(
        kind, plist.peer.get(program)
    )


def aa_pairs(meta, build):
    """{n: (label, Interval, off)} for the build's A/A pairs."""
    out = {}
    for p in meta.noise.get("aa", []):
        if p["build"] == build:
            iv = stats.Interval(
                p["ratio"], p["lo"], p["hi"], p.get("rounds", 0), p.get("coverage", 1.0)
            )
            out[p["n"]] = (f"{p['program']} / {p['twin']}", iv, bool(p["off"]))
    return out


def builds(cells, plist, meta, order=()):
    """One Build per build that has cells, in the given order, then any other."""
    names = list(order) + sorted({c.build for c in cells} - set(order))
    out = []
    for name in names:
        mine = [c for c in cells if c.build == name]
        if mine:
            out.append(build(name, mine, plist, meta))
    return out


def build(name, cells, plist, meta):
    dims = sorted({c.n for c in cells})
    by_program = {}
    for c in cells:
        by_program.setdefault(c.program, {})[c.n] = c
    # every program but the A/A twins, which are the noise floor
    programs = sorted(
        (p for p in by_program if p not in plist.twin),
        key=lambda p: (plist.group(p), plist.rank(p)),
    )
    rows = []
    for program in programs:
        mine = []
        for kind in KINDS:
            marks = {}
            for n, c in by_program[program].items():
                found = [x for x in c.penalties(plist.baseline) if x.kind == kind]
                if found:
                    marks[n] = found[0]
            if marks:  # a line with no figure at any N (a peer not run) is left out
                who = against(kind, plist, program)
                mine.append(Row(program, who, not mine, bool(plist.group(program)), marks))
        rows += mine
    sentences = [
        sentence(program, [r for r in rows if r.program == program], dims) for program in programs
    ]
    return Build(name, dims, rows, aa_pairs(meta, name), [s for s in sentences if s])


def _times(x):
    return f"{x:.2f}"


def _dims(ns, every):
    return "at every N" if every and len(ns) > 1 else "at N = " + ", ".join(map(str, ns))


def _range(values, unit):
    lo, hi = min(values), max(values)
    if _times(lo) == _times(hi):
        return f"{_times(lo)} {unit}"
    return f"{_times(lo)} to {_times(hi)} {unit}"


def describe(row, dims):
    """What one line of marks supports, in words: the measurable penalties, gains and the Ns
    where nothing beyond the noise floor shows; 'every N' where that holds at each N of the
    build (dims, sorted)."""
    marks = row.marks
    if not marks:
        return ""
    ns = sorted(marks)
    by = {k: [n for n in ns if marks[n].finding == k] for k in (PENALTY, GAIN, NOISE, UNCLEAR)}
    parts = []
    # from fewer rounds than 95% needs, the bound is the rounds' range: said so
    bound = lambda ns: "every range" if any(marks[n].few for n in ns) else "every interval"
    if by[PENALTY]:
        xs = [marks[n].interval for n in by[PENALTY]]
        parts.append(
            f"{_range([i.median for i in xs], 'times')} {row.against} "
            f"{_dims(by[PENALTY], by[PENALTY] == dims)} "
            f"({bound(by[PENALTY])} above {_times(min(i.lo for i in xs))})"
        )
    if by[GAIN]:
        xs = [marks[n].interval for n in by[GAIN]]
        parts.append(
            f"faster than {row.against}, {_range([i.median for i in xs], 'of its time')} "
            f"{_dims(by[GAIN], by[GAIN] == dims)} "
            f"({bound(by[GAIN])} below {_times(max(i.hi for i in xs))})"
        )
    if by[NOISE]:
        parts.append(
            f"no measurable difference from {row.against} " f"{_dims(by[NOISE], by[NOISE] == dims)}"
        )
    if by[UNCLEAR]:
        widest = max(marks[n].interval.half_width() for n in by[UNCLEAR])
        parts.append(
            f"cannot be told apart from {row.against} at this run's width "
            f"(+-{comparison.width_text(widest)}) {_dims(by[UNCLEAR], by[UNCLEAR] == dims)}"
        )
    return "; ".join(parts)


def sentence(program, rows, dims):
    """One sentence for a program: each of its lines described."""
    parts = [d for d in (describe(r, dims) for r in rows) if d]
    return f"{program}: " + "; ".join(parts) + "." if parts else ""


def coverage(builds_):
    """The lowest true coverage of the intervals where it is below 95% (too few rounds),
    else None."""
    few = [m.interval.coverage for b in builds_ for r in b.rows for m in r.marks.values() if m.few]
    return min(few) if few else None


def interrupted(meta):
    """The interruption mark of a run as one line, or '' for a run that was not interrupted:
    the signal, the mode's counts of what was done (in words), what is left out and the
    command that continues it."""
    cut = meta.interrupted
    if not cut:
        return ""
    done = ", ".join(f"{k.replace('_', ' ')}: {v}" for k, v in cut.done.items())
    parts = [f"{cut.reason}: the figures are from what was done before it"]
    parts += [f"({done})"] if done else []
    out = f"INTERRUPTED: {' '.join(parts)}"
    out += f"; {cut.left_out}" if cut.left_out else ""
    return out + (f"; continue it with: {cut.resume}" if cut.resume else "")
