"""Plots with gnuplot: ns per multiply-add against N with 95% error bars (plot.png, .svg),
the penalty against the baseline with its interval and a line at 1.0 (penalty.png, .svg),
one column of panels a build, the peers in a row of their own; and a counting run's
instructions and D1 misses per multiply-add against N (counts.png, .svg)."""

import os

from . import timingtables, styles
from .files import write_atomic
from .gnuplot import PlotError, find, in_order, log_ticks, pages, preamble, quoted, run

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
    head = preamble(1) + [
        f'set ylabel "{ylabel}"',
        "set bars small",
        # One y range for every panel, so that the builds compare by eye.
        f"set yrange [{low / 1.3:.6g}:{high * 1.3:.6g}]",
        log_ticks(low / 1.3, high * 1.3),
    ]
    if len(dims) == 1:
        head.append(f"set xtics ({dims[0]})")
    body = []
    for title, data, names in panels:
        if data is None:
            body.append("set multiplot next")
            continue
        plots = [
            f"{quoted(data)} using {4 * i + 2}:{4 * i + 3}:{4 * i + 4}:{4 * i + 5} "
            f"with yerrorlines title {quoted(p)} lw 2 {styles.of(look, p).gnuplot()}"
            for i, p in enumerate(names)
        ]
        if one_line:
            plots.append('1 with lines dt 2 lc rgb "black" lw 1 title "1.00: no penalty"')
        body += [f"set title {quoted(title)}", "plot " + ", ".join(plots)]
    size = f"{640 * max(1, columns)},{440 * rows + 80}"
    return pages(head, body, f"{rows},{columns}", size, outputs, png_terminal)


def plot(launch, cells, out_dir, plist, gnuplot, builds, work):
    """Writes the timing plots into out_dir (their data and scripts into work; gnuplot started
    by launch), panels and lines in the given orders; returns (files, None) or ([], the
    reason there is no plot)."""
    if not any(c.ns is not None for c in cells):
        return [], "no plot: no successful runs"
    base = plist.baseline
    look = styles.styles(plist)

    def draw(stem, value, ylabel, one_line):
        drawn = [c for c in cells if value(c) is not None]
        if not drawn:
            return []
        order = in_order((c.build for c in drawn), list(builds))
        names = in_order((c.program for c in drawn), list(plist.names))
        dims = sorted({c.n for c in drawn})
        panels = []
        for g in sorted({plist.group(p) for p in names}):
            members = [p for p in names if plist.group(p) == g]
            for build in order:
                mine = [c for c in drawn if c.build == build and plist.group(c.program) == g]
                if not mine:  # an empty panel has no range to draw: its place stays blank
                    panels.append((None, None, []))
                    continue
                data = os.path.join(work, f"{stem}-{build}-{GROUPS[g]}.dat")
                _data(data, mine, members, dims, value)
                panels.append((build + (" (peers)" if g else ""), data, members))
        points = [v for c in drawn for v in value(c) if v and v > 0] or [0.01]
        if one_line:
            points.append(1.0)
        outputs = [os.path.join(out_dir, f"{stem}.png"), os.path.join(out_dir, f"{stem}.svg")]
        low, high = min(points), max(points)
        text = script(
            panels, len(order), low, high, outputs, terminal, ylabel, one_line, look, dims
        )
        return run(launch, exe, text, os.path.join(work, f"{stem}.gp"), outputs)

    def penalty(c):
        if c.ratio is None or c.program == base:
            return None
        return (c.ratio.median, c.ratio.lo, c.ratio.hi)

    ns = lambda c: None if c.ns is None else (c.ns.median, c.ns.lo, c.ns.hi)
    try:
        exe, terminal = find(launch, gnuplot)
        files = draw("plot", ns, "ns per multiply-add (95% interval)", False)
        files += draw("penalty", penalty, f"penalty: ns over {base}'s (95% interval)", True)
    except PlotError as e:
        return [], f"no plot: {e}"
    return files, None


def _series(cells, plist, builds):
    """(title, {n: cell}, style) per program and build, in the suite's order: the program's
    colour and marker, a build after the first dotted."""
    ordered = timingtables.ordered(cells, plist, builds)
    order = list(dict.fromkeys(c.build for c in ordered))
    look = styles.styles(plist)
    out, style = {}, {}
    for c in ordered:
        title = f"{c.program} {c.build}" if len(order) > 1 else c.program
        out.setdefault(title, {})[c.n] = c
        dash = None if order.index(c.build) == 0 else 2 + order.index(c.build)
        style[title] = styles.of(look, c.program).gnuplot(dash)
    return [(title, by_n, style[title]) for title, by_n in out.items()]


def counts_script(series, dims, data, png, svg, png_terminal):
    head = preamble(1.2) + ["set style data linespoints"]
    if len(dims) > 1:
        head.append(f"set xrange [{min(dims) - 10}:{max(dims) + 10}]")
    else:  # one N: its point in the middle, and its value the axis's only label
        head += [f"set xrange [{dims[0] - 1}:{dims[0] + 1}]", f"set xtics ({dims[0]})"]
    panels = (
        ("instructions per multiply-add", lambda c: c.instr_per_madd),
        ("D1 data misses per multiply-add", lambda c: c.d1_miss_per_madd),
    )
    body = []
    for offset, (title, figure) in enumerate(panels):
        # Each panel's own range, labelled at round values: counts of a few programs often span
        # less than a decade, where gnuplot's own labels would show one value or none.
        values = [figure(c) for _, by_n, _ in series for c in by_n.values()]
        low, high = min(values) / 1.3, max(values) * 1.3
        plots = ", ".join(
            f"{quoted(data)} using 1:{2 + 2 * i + offset} title {quoted(name)} lw 2 {style}"
            for i, (name, _, style) in enumerate(series)
        )
        body += [
            f"set title {quoted(title)}",
            f"set yrange [{low:.6g}:{high:.6g}]",
            log_ticks(low, high),
            f"plot {plots}",
        ]
    return pages(head, body, "1,2", "1280,560", (png, svg), png_terminal)


def counts_plot(launch, out_dir, cells, plist, builds, gnuplot, work):
    """Writes counts.png and counts.svg (instructions and D1 misses per multiply-add against N,
    one line a program; its data and script into work; gnuplot started by launch); returns (files, None) or ([], why
    there is none)."""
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
        exe, terminal = find(launch, gnuplot)
        write_atomic(data, "\n".join(lines) + "\n")
        text = counts_script(series, dims, data, png, svg, terminal)
        return run(launch, exe, text, os.path.join(work, "counts.gp"), [png, svg]), None
    except PlotError as e:
        return [], f"no plot: {e}"
