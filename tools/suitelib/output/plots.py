"""Plots with gnuplot: ns per multiply-add against N with 95% error bars (plot.png, .svg),
and the penalty against the baseline with its interval and a line at 1.0 (penalty.png, .svg).
One column of panels a build; the peers, where there are any, in a row of their own."""

import os

from ..core import layout
from . import timingtables, styles
from .files import write_atomic
from .gnuplot import PlotError, find, log_ticks, preamble, quoted, run, staged

GROUPS = ["programs", "peers"]


def _data(path, cells, names, dims, value):
    """N, then x (N shifted a little per program, so that the bars do not hide each other),
    value, low and high for each program."""
    figures = {(c.program, c.n): value(c) for c in cells}
    step = (max(dims) - min(dims) or 100) * 0.006
    lines = ["# N " + " ".join(f"{p}:x,y,lo,hi" for p in names)]
    for n in dims:
        cols = []
        for i, p in enumerate(names):
            v = figures.get((p, n))
            x = n + (i - (len(names) - 1) / 2) * step
            cols += ["?"] * 4 if v is None else [f"{x:.3f}"] + [f"{y:.5g}" for y in v]
        lines.append(f"{n} " + " ".join(cols))
    write_atomic(path, "\n".join(lines) + "\n")


def script(panels, columns, low, high, outputs, png_terminal, ylabel, one_line, look, dims=()):
    """panels: [(title, data file, [program names])], laid out in rows of `columns`; a panel
    without a data file is left blank. look: {program: styles.Style}. dims: the N drawn; at
    one N the axis is labelled at it alone (the programs' points stand a little apart around
    it, which gnuplot's own labels would read as N of their own)."""
    rows = max(1, (len(panels) + columns - 1) // columns)
    width, height = 640 * max(1, columns), 440 * rows + 80
    lines = preamble(1)
    lines += [
        f'set ylabel "{ylabel}"',
        "set bars small",
        # One y range for every panel, so that the builds compare by eye.
        f"set yrange [{low / 1.3:.6g}:{high * 1.3:.6g}]",
        log_ticks(low / 1.3, high * 1.3),
    ]
    if len(dims) == 1:
        lines.append(f"set xtics ({dims[0]})")
    for term, out in (
        (f"{png_terminal} noenhanced size {width},{height}", outputs[0]),
        (f"svg noenhanced size {width},{height} dynamic", outputs[1]),
    ):
        lines += [
            f"set terminal {term}",
            f"set output {quoted(staged(out))}",
            f"set multiplot layout {rows},{columns}",
        ]
        for title, data, names in panels:
            if data is None:
                lines.append("set multiplot next")
                continue
            plots = [
                f"{quoted(data)} using {4 * i + 2}:{4 * i + 3}:{4 * i + 4}:{4 * i + 5} "
                f"with yerrorlines title {quoted(p)} lw 2 {styles.of(look, p).gnuplot()}"
                for i, p in enumerate(names)
            ]
            if one_line:
                plots.append('1 with lines dt 2 lc rgb "black" lw 1 title "1.00: no penalty"')
            lines += [f"set title {quoted(title)}", "plot " + ", ".join(plots)]
        lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def _in_order(values, order):
    return sorted(set(values), key=lambda v: (order.index(v) if v in order else len(order), v))


def _ns(c):
    return None if c.ns is None else (c.ns.median, c.ns.lo, c.ns.hi)


def _draw(exe, terminal, cells, out_dir, builds, plist, stem, value, ylabel, one_line, work):
    drawn = [c for c in cells if value(c) is not None]
    if not drawn:
        return []
    builds = _in_order((c.build for c in drawn), list(builds))
    names = _in_order((c.program for c in drawn), list(plist.names))
    dims = sorted({c.n for c in drawn})
    panels = []
    for g in sorted({plist.group(p) for p in names}):
        members = [p for p in names if plist.group(p) == g]
        for build in builds:
            mine = [c for c in drawn if c.build == build and plist.group(c.program) == g]
            if not mine:  # an empty panel has no range to draw: its place stays blank
                panels.append((None, None, []))
                continue
            data = os.path.join(work, f"{stem}-{build}-{GROUPS[g]}.dat")
            _data(data, mine, members, dims, value)
            title = build + (" (peers)" if g else "")
            panels.append((title, data, members))
    points = [v for c in drawn for v in value(c) if v and v > 0] or [0.01]
    if one_line:
        points.append(1.0)
    outputs = [os.path.join(out_dir, f"{stem}.png"), os.path.join(out_dir, f"{stem}.svg")]
    look = styles.styles(plist)
    text = script(
        panels,
        len(builds),
        min(points),
        max(points),
        outputs,
        terminal,
        ylabel,
        one_line,
        look,
        dims,
    )
    return run(exe, text, os.path.join(work, f"{stem}.gp"), outputs)


def plot(cells, out_dir, plist, gnuplot="gnuplot", builds=(), work=None):
    """Writes the timing plots into out_dir (their data and scripts into work, by default the
    folder's working subfolder), panels and lines in the given orders; returns (files, None)
    or ([], the reason there is no plot)."""
    work = work or layout.work(out_dir)
    if not any(c.ns is not None for c in cells):
        return [], "no plot: no successful runs"
    base = plist.baseline

    def penalty(c):
        if c.ratio is None or c.program == base:
            return None
        return (c.ratio.median, c.ratio.lo, c.ratio.hi)

    kinds = (  # stem, figure, label, one line per program
        ("plot", _ns, "ns per multiply-add (95% interval)", False),
        ("penalty", penalty, f"penalty: ns over {base}'s (95% interval)", True),
    )
    try:
        exe, terminal = find(gnuplot)
        files = []
        for kind in kinds:
            files += _draw(exe, terminal, cells, out_dir, builds, plist, *kind, work)
    except PlotError as e:
        return [], f"no plot: {e}"
    return files, None


def _series(cells, plist, builds):
    """(title, {n: cell}, style) per program and build, in the suite's order: the program's
    colour and marker, a build after the first dotted."""
    order = list(dict.fromkeys(c.build for c in timingtables.ordered(cells, plist, builds)))
    look = styles.styles(plist)
    many = len(order) > 1
    out, style = {}, {}
    for c in timingtables.ordered(cells, plist, builds):
        title = f"{c.program} {c.build}" if many else c.program
        out.setdefault(title, {})[c.n] = c
        dash = None if order.index(c.build) == 0 else 2 + order.index(c.build)
        style[title] = styles.of(look, c.program).gnuplot(dash)
    return [(title, by_n, style[title]) for title, by_n in out.items()]


def counts_script(series, dims, data, png, svg, png_terminal):
    lines = preamble(1.2)
    lines.append("set style data linespoints")
    if len(dims) > 1:
        lines.append(f"set xrange [{min(dims) - 10}:{max(dims) + 10}]")
    else:  # one N: its point in the middle, and its value the axis's only label
        lines += [f"set xrange [{dims[0] - 1}:{dims[0] + 1}]", f"set xtics ({dims[0]})"]
    panels = (("instructions per multiply-add", 0), ("D1 data misses per multiply-add", 1))
    # Each panel's own range, labelled at round values: counts of a few programs often span
    # less than a decade, where gnuplot's own labels would show one value or none.
    figure = (lambda c: c.instr_per_madd, lambda c: c.d1_miss_per_madd)
    ranges = []
    for _, offset in panels:
        values = [figure[offset](c) for _, by_n, _ in series for c in by_n.values()]
        ranges.append((min(values) / 1.3, max(values) * 1.3))
    for term, out in (
        (f"{png_terminal} noenhanced size 1280,560", png),
        ("svg noenhanced size 1280,560 dynamic", svg),
    ):
        lines += [
            f"set terminal {term}",
            f"set output {quoted(staged(out))}",
            "set multiplot layout 1,2",
        ]
        for (title, offset), (low, high) in zip(panels, ranges):
            plots = ", ".join(
                f"{quoted(data)} using 1:{2 + 2 * i + offset} title {quoted(name)} lw 2 {style}"
                for i, (name, _, style) in enumerate(series)
            )
            lines += [
                f"set title {quoted(title)}",
                f"set yrange [{low:.6g}:{high:.6g}]",
                log_ticks(low, high),
                f"plot {plots}",
            ]
        lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def counts_plot(out_dir, cells, plist, builds, gnuplot="gnuplot", work=None):
    """Writes counts.png and counts.svg (instructions and D1 misses per multiply-add against N,
    one line a program; its data and script into work); returns (files, None) or ([], why
    there is none)."""
    work = work or layout.work(out_dir)
    drawn = [c for c in cells if c.instr_per_madd > 0 and c.d1_miss_per_madd > 0]
    if not drawn:
        return [], "no plot: nothing counted"
    series = _series(drawn, plist, builds)
    dims = sorted({c.n for c in drawn})
    data = os.path.join(work, "counts-plot.dat")
    lines = ["# N" + "".join(f" {name.replace(' ', '_')}:instr :d1" for name, _, _ in series)]
    for n in dims:
        values = []
        for _, by_n, _ in series:
            c = by_n.get(n)
            values += (
                ["?", "?"]
                if c is None
                else [f"{c.instr_per_madd:.6g}", f"{c.d1_miss_per_madd:.6g}"]
            )
        lines.append(f"{n} " + " ".join(values))
    png, svg = os.path.join(out_dir, "counts.png"), os.path.join(out_dir, "counts.svg")
    try:
        exe, terminal = find(gnuplot)
        write_atomic(data, "\n".join(lines) + "\n")
        text = counts_script(series, dims, data, png, svg, terminal)
        return run(exe, text, os.path.join(work, "counts.gp"), [png, svg]), None
    except PlotError as e:
        return [], f"no plot: {e}"
