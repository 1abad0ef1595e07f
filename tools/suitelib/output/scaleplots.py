"""The scale study's plots, on a log N axis with the cache boundaries marked: ns per
multiply-add with its interval (scale.png, .svg), the penalty against the peer
(scale-penalty.png, .svg), and the counted misses per multiply-add under the timed figure of
the same build (scale-counts.png, .svg), all on the same N range so that the marks line up.
Each program has its colour and marker from styles, as in every plot of the suite."""

import os

from .files import write_atomic
from ..core import layout
from . import styles
from .gnuplot import PlotError, find, log_ticks, preamble, quoted, run, staged

MARK = "#555555"
# A column walk's marks in a grey of their own: gnuplot's SVG joins consecutive lines of one
# colour into one path and drops the later ones' dashes, so dotted would be drawn solid.
COLUMN_MARK = "#6a6a6a"
FONT = 16  # points, in images about 800 pixels wide: legible where a page shows them at half
WIDTH = 800  # pixels of a panel: one column of panels, so that a narrow screen shrinks it least
SPREAD = 0.012  # relative shift of each program's points along N, so that bars do not hide
TITLE_TAG = 100  # the label of a panel's title: above the boundaries' labels, 1 to its count


def x_range(dims):
    return min(dims) / 1.12, max(dims) * 1.12


def marks(boundaries, dims):
    """gnuplot lines drawing each boundary inside the N range: a vertical line, solid for the
    three matrices, dotted for a column walk, and its name along it."""
    lo, hi = x_range(dims)
    lines = []
    for i, b in enumerate(x for x in boundaries if lo < x.n < hi):
        dash, colour = (1, MARK) if b.footprint == "matrices" else (3, COLUMN_MARK)
        lines += [
            f"set arrow {i + 1} from {b.n:.6g}, graph 0 to {b.n:.6g}, graph 1 nohead back "
            f'lc rgb "{colour}" lw 1.5 dt {dash}',
            f'set label {i + 1} "{b.label()}" at {b.n:.6g}, graph 0.98 rotate by 90 right '
            f'offset -0.6, 0 font ",{FONT - 4}" tc rgb "{colour}" front',
        ]
    return lines


def write_data(path, names, dims, value):
    """N, then per program: x (N shifted a little), y, low, high; '?' where there is none."""
    lines = ["# N " + " ".join(f"{p}:x,y,lo,hi" for p in names)]
    for n in dims:
        cols = []
        for i, p in enumerate(names):
            v = value(p, n)
            if v is None or not all(x is not None and x > 0 for x in v):
                cols += ["?"] * 4
                continue
            x = n * (1 + SPREAD * (i - (len(names) - 1) / 2))
            cols += [f"{x:.6g}"] + [f"{y:.6g}" for y in v]
        lines.append(f"{n} " + " ".join(cols))
    write_atomic(path, "\n".join(lines) + "\n")


def panel(title, data, names, style, ylabel, bars=True, one=False, key=True, yrange=None):
    """The lines of one panel: its title, labels, and one line per program; yrange: (low,
    high) or None for gnuplot's own."""
    plots = []
    for i, p in enumerate(names):
        cols = (
            f"{4 * i + 2}:{4 * i + 3}:{4 * i + 4}:{4 * i + 5}"
            if bars
            else f"{4 * i + 2}:{4 * i + 3}"
        )
        how = "yerrorlines" if bars else "linespoints"
        plots.append(
            f"{quoted(data)} using {cols} with {how} title {quoted(p)} lw 2 {styles.of(style, p).gnuplot()}"
        )
    if one:
        plots.append('1 with lines dt 2 lc rgb "black" lw 1 title "1.00: as fast as the peer"')
    # The title and the key start at the left edge: a phone shows a plot at a legible size
    # and scrolls it sideways, its left part first.
    return [
        f"set label {TITLE_TAG} {quoted(title)} at screen 0.02, graph 1 left offset 0, 1 "
        f'font ",{FONT}" front',
        f'set ylabel "{ylabel}"',
        f"set yrange [{yrange[0]:.6g}:{yrange[1]:.6g}]" if yrange else "set autoscale y",
        log_ticks(*yrange) if yrange else "set ytics autofreq",  # not the last panel's list
        "set key" if key else "unset key",
        "set key bmargin left vertical Left reverse" if key else "",
        "plot " + ", ".join(plots),
    ]


def figure(exe, terminal, out_dir, stem, panels, grid, size, view, work):
    """Writes stem.png and stem.svg: the panels in a multiplot of rows x columns."""
    rows, columns = grid
    width, height = size
    lo, hi = x_range(view.dims)
    lines = preamble(1) + [
        "set logscale x 2",
        f"set xrange [{lo:.6g}:{hi:.6g}]",
        'set format x "%g"',
        'set format y "%g"',
        "set bars small",
        f'set key font ",{FONT}"',
        # Fixed margins: the panels of a column share their N axis exactly.
        "set lmargin 13",
        "set rmargin 3",
        "set tmargin 2.5",  # room for the title's label above each panel
    ]
    lines += marks(view.inside(), view.dims)
    outputs = [os.path.join(out_dir, f"{stem}.png"), os.path.join(out_dir, f"{stem}.svg")]
    for term, out in (
        (f'{terminal} noenhanced size {width},{height} font ",{FONT}"', outputs[0]),
        (f'svg noenhanced size {width},{height} dynamic font ",{FONT}"', outputs[1]),
    ):
        lines += [
            f"set terminal {term}",
            f"set output {quoted(staged(out))}",
            f"set multiplot layout {rows},{columns}",
        ]
        for p in panels:
            lines += p
        lines += ["unset multiplot", "set output"]
    return run(exe, "\n".join(lines) + "\n", os.path.join(work, f"{stem}.gp"), outputs)


def _in_order(values, order):
    return sorted(set(values), key=lambda v: (order.index(v) if v in order else len(order), v))


def plot(view, out_dir, gnuplot="gnuplot", work=None):
    """Writes the plots into out_dir, their data and scripts into work (by default the
    folder's working subfolder); (files, None) or ([], why there are none)."""
    work = work or layout.work(out_dir)
    drawn = [c for c in view.cells if c.ns is not None]
    if not drawn:
        return [], "no plot: no successful runs"
    plist = view.plist
    builds = _in_order((c.build for c in drawn), list(view.builds))
    names = _in_order((c.program for c in drawn), list(plist.names))
    style = styles.styles(plist)
    by = {(c.build, c.program, c.n): c for c in drawn}
    # One ns range for every build's panel, so that they compare by eye.
    ns_range = (
        min(c.ns.lo for c in drawn if c.ns.lo > 0) / 1.2,
        max(c.ns.hi for c in drawn) * 1.2,
    )
    dims = sorted(view.dims)
    try:
        exe, terminal = find(gnuplot)
        files = []
        panels = []
        for build in builds:
            data = os.path.join(work, f"scale-{build}.dat")
            panels.append(ns_panel(data, build, names, dims, by, style, ns_range))
        files += figure(
            exe,
            terminal,
            out_dir,
            "scale",
            panels,
            (len(builds), 1),
            (WIDTH, 760 * len(builds)),
            view,
            work,
        )

        peered = _in_order((c.program for c in drawn if c.peer_ratio is not None), names)
        if peered:
            ends = [1.0] + [
                v
                for c in drawn
                if c.peer_ratio is not None
                for v in (c.peer_ratio.lo, c.peer_ratio.hi)
            ]
            # One range for every build, so that they compare by eye.
            yrange = (min(ends) / 1.2, max(ends) * 1.2)
            panels = []
            for build in builds:
                data = os.path.join(work, f"scale-penalty-{build}.dat")
                ratio = lambda p, n, b=build: _interval(by.get((b, p, n)), "peer_ratio")
                write_data(data, peered, dims, ratio)
                panels.append(
                    panel(
                        f"{build}: penalty against the peer",
                        data,
                        peered,
                        style,
                        "ns over the peer's, same round",
                        one=True,
                        yrange=yrange,
                    )
                )
            files += figure(
                exe,
                terminal,
                out_dir,
                "scale-penalty",
                panels,
                (len(builds), 1),
                (WIDTH, 700 * len(builds)),
                view,
                work,
            )
        if view.counts:
            files += counts_figure(exe, terminal, out_dir, view, by, style, ns_range, work)
    except PlotError as e:
        return [], f"no plot: {e}"
    return files, None


MISSES = (
    ("d1_miss_per_madd", "D1 misses per multiply-add"),
    ("l2_miss_per_madd", "L2 misses per multiply-add"),
    ("ll_miss_per_madd", "last-level misses per multiply-add"),
)


def ns_panel(data, build, names, dims, by, style, ns_range):
    """A build's ns per multiply-add against N, its data written to data: the same panel in the
    study's figure and at the head of each counted build's column."""
    write_data(data, names, dims, lambda p, n: _interval(by.get((build, p, n)), "ns"))
    return panel(
        f"{build}: ns per multiply-add", data, names, style, "ns per multiply-add", yrange=ns_range
    )


def counts_figure(exe, terminal, out_dir, view, by, style, ns_range, work):
    """One column per counted build: its timed figure, then its misses of each level."""
    plist = view.plist
    builds = _in_order((c.build for c in view.counts), list(view.builds))
    counted = {(c.build, c.program, c.n): c for c in view.counts}
    dims = sorted(view.dims)
    columns = []
    for build in builds:
        names = _in_order((c.program for c in view.counts if c.build == build), list(plist.names))
        data = os.path.join(work, f"scale-counts-{build}-ns.dat")
        column = [ns_panel(data, build, names, dims, by, style, ns_range)]
        for field, title in MISSES:
            data = os.path.join(work, f"scale-counts-{build}-{field.split('_')[0]}.dat")

            def value(p, n, b=build, f=field):
                c = counted.get((b, p, n))
                v = None if c is None else getattr(c, f)
                return None if not v else (v, v, v)

            write_data(data, names, dims, value)
            column.append(
                panel(
                    f"{build}: {title} (counted)", data, names, style, title, bars=False, key=False
                )
            )
        columns.append(column)
    # gnuplot fills a multiplot row by row: the panels of each level side by side.
    panels = [columns[c][r] for r in range(len(MISSES) + 1) for c in range(len(columns))]
    return figure(
        exe,
        terminal,
        out_dir,
        "scale-counts",
        panels,
        (len(MISSES) + 1, len(columns)),
        (WIDTH * len(columns), 2400),  # the key under the top panel takes its share
        view,
        work,
    )


def _interval(cell, name):
    value = None if cell is None else getattr(cell, name)
    return None if value is None else (value.median, value.lo, value.hi)
