"""The scale study's plots, on a log N axis with the cache boundaries marked: ns per
multiply-add with its interval (scale.png, .svg), the penalty against the peer
(scale-penalty.png, .svg), and the counted misses per multiply-add under the timed figure of
the same build (scale-counts.png, .svg), all on the same N range so that the marks line up.
Each program has its colour and marker from styles, as in every plot of the suite."""

import os

from .files import write_atomic
from ..core import layout
from . import styles
from .gnuplot import PlotError, find, in_order, log_ticks, pages, preamble, quoted, run

MARK = "#555555"
# A column walk's marks in a grey of their own: gnuplot's SVG joins consecutive lines of one
# colour into one path and drops the later ones' dashes, so dotted would be drawn solid.
COLUMN_MARK = "#6a6a6a"
FONT = 16  # points, in images about 800 pixels wide: legible where a page shows them at half
WIDTH = 800  # pixels of a panel: one column of panels, so that a narrow screen shrinks it least
SPREAD = 0.012  # relative shift of each program's points along N, so that bars do not hide
TITLE_TAG = 100  # the label of a panel's title: above the boundaries' labels, 1 to its count
MISSES = (
    ("d1_miss_per_madd", "D1 misses per multiply-add"),
    ("l2_miss_per_madd", "L2 misses per multiply-add"),
    ("ll_miss_per_madd", "last-level misses per multiply-add"),
)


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
        cols = f"{4 * i + 2}:{4 * i + 3}" + (f":{4 * i + 4}:{4 * i + 5}" if bars else "")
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


def _interval(cell, name):
    value = None if cell is None else getattr(cell, name)
    return None if value is None else (value.median, value.lo, value.hi)


def plot(launch, result, plist, out_dir, gnuplot="gnuplot", work=None):
    """Writes the plots of a scaling.ScaleResult into out_dir, their data and scripts into
    work (by default the folder's working subfolder), gnuplot started by launch; (files,
    None) or ([], why none)."""
    work = work or layout.work(out_dir)
    drawn = [c for c in result.cells if c.ns is not None]
    if not drawn:
        return [], "no plot: no successful runs"
    order = list(result.meta.options["builds"])
    builds = in_order((c.build for c in drawn), order)
    names = in_order((c.program for c in drawn), list(plist.names))
    style = styles.styles(plist)
    by = {c.cell: c for c in drawn}
    # One range for every build's panel, so that they compare by eye.
    ns_range = (min(c.ns.lo for c in drawn if c.ns.lo > 0) / 1.2, max(c.ns.hi for c in drawn) * 1.2)
    dims = sorted(result.dims)
    lo, hi = x_range(dims)
    head = (
        preamble(1)
        + [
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
        + marks(result.inside(), dims)
    )

    def figure(stem, panels, rows, columns, width, height):
        """Writes stem.png and stem.svg: the panels in a multiplot of rows x columns."""
        outputs = [os.path.join(out_dir, f"{stem}.png"), os.path.join(out_dir, f"{stem}.svg")]
        body = [line for p in panels for line in p]
        size = f"{width},{height}"
        text = pages(head, body, f"{rows},{columns}", size, outputs, terminal, FONT)
        return run(launch, exe, text, os.path.join(work, f"{stem}.gp"), outputs)

    def ns_panel(data, build, names):
        """A build's ns per multiply-add against N: the same panel in the study's figure and
        at the head of each counted build's column."""
        write_data(data, names, dims, lambda p, n: _interval(by.get((build, p, n)), "ns"))
        title = f"{build}: ns per multiply-add"
        return panel(title, data, names, style, "ns per multiply-add", yrange=ns_range)

    try:
        exe, terminal = find(launch, gnuplot)
        panels = [ns_panel(os.path.join(work, f"scale-{b}.dat"), b, names) for b in builds]
        files = figure("scale", panels, len(builds), 1, WIDTH, 760 * len(builds))
        peered = in_order((c.program for c in drawn if c.peer_ratio is not None), names)
        if peered:
            ratios = [c.peer_ratio for c in drawn if c.peer_ratio is not None]
            ends = [1.0] + [v for r in ratios for v in (r.lo, r.hi)]
            yrange = (min(ends) / 1.2, max(ends) * 1.2)  # one range for every build
            panels = []
            for build in builds:
                data = os.path.join(work, f"scale-penalty-{build}.dat")
                ratio = lambda p, n, b=build: _interval(by.get((b, p, n)), "peer_ratio")
                write_data(data, peered, dims, ratio)
                title = f"{build}: penalty against the peer"
                ylabel = "ns over the peer's, same round"
                panels.append(panel(title, data, peered, style, ylabel, one=True, yrange=yrange))
            files += figure("scale-penalty", panels, len(builds), 1, WIDTH, 700 * len(builds))
        if result.counts:
            # One column per counted build: its timed figure, then its misses of each level.
            counted = result.count_of()
            columns = []
            for build in in_order((c.build for c in result.counts), order):
                mine = (c.program for c in result.counts if c.build == build)
                mine = in_order(mine, list(plist.names))
                data = os.path.join(work, f"scale-counts-{build}-ns.dat")
                column = [ns_panel(data, build, mine)]
                for field, title in MISSES:
                    data = os.path.join(work, f"scale-counts-{build}-{field.split('_')[0]}.dat")

                    def value(p, n, b=build, f=field):
                        c = counted.get((b, p, n))
                        v = None if c is None else getattr(c, f)
                        return None if not v else (v, v, v)

                    write_data(data, mine, dims, value)
                    heading = f"{build}: {title} (counted)"
                    column.append(panel(heading, data, mine, style, title, bars=False, key=False))
                columns.append(column)
            # gnuplot fills a multiplot row by row: the panels of each level side by side.
            panels = [col[r] for r in range(len(MISSES) + 1) for col in columns]
            # The key under the top panel takes its share of the height.
            rows = len(MISSES) + 1
            files += figure("scale-counts", panels, rows, len(columns), WIDTH * len(columns), 2400)
    except PlotError as e:
        return [], f"no plot: {e}"
    return files, None
