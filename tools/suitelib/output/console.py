"""The console's closing text of a timing run, in lines of at most WIDTH columns: the header,
per build a table of the penalties by N in a short form (against the baseline, and on a 'vs'
line against the peer), the A/A pairs, the verdict and where the exports are. The wide
details table is in summary.md and the HTML report, and on the console behind --details."""

import textwrap

from ..core import stats
from . import headline

WIDTH = 100
GAP = 2  # spaces between columns


def fit(lines, width=WIDTH):
    """Each line wrapped at spaces to the width, its continuations indented."""
    out = []
    for line in lines:
        if len(line) <= width:
            out.append(line)
            continue
        out += textwrap.wrap(
            line,
            width=width,
            subsequent_indent="  ",
            break_on_hyphens=False,
            break_long_words=True,
        )
    return out


def short(mark):
    """A penalty in a few characters: its median and the farther end of its interval, or
    'noise' where the interval reaches 1.00 within the floor; '~' for too few rounds."""
    if mark is None:
        return "-"
    if mark.groups:
        text = f"{figure(mark.groups[0])}|{figure(mark.groups[1])}"
    elif mark.kind == headline.NOISE:
        text = "noise"
    elif mark.few:
        return few_short(mark.interval)
    else:
        text = f"{figure(mark.interval.median)} +-{mark.interval.half_width():.0%}"
    return text + ("~" if mark.few else "")


def few_short(interval):
    """A figure from too few rounds for 95%: its median and what its interval covers, not a
    width: the range of two rounds can be narrow and still cover only half the time."""
    return f"{figure(interval.median)} ~{interval.coverage:.0%}"


def figure(value):
    """A ratio to three significant digits (two decimals below 10), never in exponent form."""
    return (
        f"{value:.0f}" if value >= 99.95 else f"{value:.1f}" if value >= 9.995 else f"{value:.2f}"
    )


def aa_short(interval):
    if interval.coverage < stats.LEVEL:
        return few_short(interval)
    return f"{figure(interval.median)} +-{interval.half_width():.0%}"


def label(row, baseline):
    """The program on its first line; a line against another than the baseline says whom."""
    if not row.first:
        return f"  vs {row.against}"
    return row.program if row.against == baseline else f"{row.program} vs {row.against}"


def _rows(b, baseline):
    """(label, {n: text}) lines of one build: the programs, the peers after a rule line, and
    the A/A pairs."""
    out, group = [], False
    for row in b.rows:
        if row.peer_group and not group:
            out.append(("peers:", {}))
            group = True
        out.append((label(row, baseline), {n: short(m) for n, m in row.marks.items()}))
    pairs = {}
    for n, (name, interval, off) in b.aa.items():
        pairs.setdefault(name, {})[n] = aa_short(interval) + ("!" if off else "")
    out += [(f"A/A {name}", values) for name, values in pairs.items()]
    return out


def table(b, baseline, width=WIDTH):
    """One build's table; where its columns would not fit the width, its N are split over
    several tables, one under the other."""
    rows = _rows(b, baseline)
    first = max(len(text) for text, _ in rows + [("program", {})])
    widths = {n: max([len(f"N={n}")] + [len(v.get(n, "")) for _, v in rows]) for n in b.dims}
    chunks, current, used = [], [], first
    for n in b.dims:
        if current and used + GAP + widths[n] > width:
            chunks.append(current)
            current, used = [], first
        current.append(n)
        used += GAP + widths[n]
    chunks.append(current)
    lines = []
    for chunk in chunks:
        if lines:
            lines.append("")
        cols = lambda values: "".join(" " * GAP + values.get(n, "").rjust(widths[n]) for n in chunk)
        lines.append("program".ljust(first) + cols({n: f"N={n}" for n in chunk}))
        lines += [(text.ljust(first) + cols(values)).rstrip() for text, values in rows]
    return lines


def legend(baseline):
    return [
        f"x +-y%: the penalty, the median over rounds of the program's figure over {baseline}'s "
        "(on a 'vs' line: over the peer's) in the same build, N and round, and the farther end "
        "of its 95% interval from it. noise: the interval reaches 1.00 within the A/A floor, "
        "no measurable difference. a|b: the rounds fall in two groups, at a and at b. x ~c%: too "
        "few rounds for 95%: the rounds' range holds the median with c% only (noise~: the same "
        "for noise). A/A: the same program under two names, a ratio that ought to be 1.00 "
        "(!: clear of it). vs gcc (Clang builds): clang/gcc, the program's figure over its "
        "figure in the GCC build of the same flags, N and round; below 1.00 Clang's code is "
        "faster.",
    ]


def headline_lines(builds, plist, meta, width=WIDTH):
    """Per build its table; then the legend, the interruption mark where there is one."""
    lines = []
    mark = headline.interrupted(meta)
    if mark:
        lines += [mark, ""]
    for b in builds:
        flags = (meta.get("builds", {}).get(b.name) or {}).get("flags")
        lines.append(
            f"{b.name}" + (f" ({flags})" if flags else "") + f": penalty against {plist.baseline}"
        )
        lines += table(b, plist.baseline, width) + [""]
    return fit(lines + legend(plist.baseline), width)


def exports_lines(out_dir, files):
    """Where the report and the other exports are."""
    names = [f.name for f in files if f.name != "report.html"]
    return fit(
        [
            f"report: {out_dir / 'report.html'} (open it in a browser)",
            f"exports in {out_dir}: " + ", ".join(names),
        ]
    )
