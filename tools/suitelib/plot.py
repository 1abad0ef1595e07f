"""Plots with gnuplot: ns per multiply-add against N with 95% error bars (plot.png, .svg),
and the penalty against the baseline with its interval and a line at 1.0 (penalty.png, .svg).
One column of panels a build; the peers, where there are any, in a row of their own."""

import os
import shutil
import subprocess

from . import programs

COLOURS = ["#d62728", "#ff7f0e", "#1f77b4", "#17becf", "#2ca02c", "#9467bd", "#8c564b", "#7f7f7f"]
GROUPS = ["programs", "peers"]


def _data(path, cells, names, dims, value):
    """N, then x (N shifted a little per program, so that the bars do not hide each other),
    value, low and high for each program."""
    figures = {(c.program, c.n): value(c) for c in cells}
    step = (max(dims) - min(dims) or 100) * 0.006
    with open(path, "w", encoding="utf-8") as f:
        f.write("# N " + " ".join(f"{p}:x,y,lo,hi" for p in names) + "\n")
        for n in dims:
            cols = []
            for i, p in enumerate(names):
                v = figures.get((p, n))
                x = n + (i - (len(names) - 1) / 2) * step
                cols += ["?"] * 4 if v is None else [f"{x:.3f}"] + [f"{y:.5g}" for y in v]
            f.write(f"{n} " + " ".join(cols) + "\n")


def _terminals(gnuplot):
    try:
        out = subprocess.run(
            [gnuplot, "-e", "set terminal"], capture_output=True, text=True, timeout=30
        )
        return out.stdout + out.stderr
    except (OSError, subprocess.TimeoutExpired):
        return ""


def preamble(point_size):
    """What every plot of the suite starts with: the line types, missing values, the key below,
    a grid, a logarithmic y axis over N."""
    lines = [
        f'set linetype {i + 1} lc rgb "{c}" lw 2 pt {i + 4} ps {point_size}'
        for i, c in enumerate(COLOURS)
    ]
    return lines + [
        'set datafile missing "?"',
        "set key outside bottom center horizontal",
        "set grid",
        "set logscale y",
        'set xlabel "N"',
    ]


def script(panels, columns, low, high, outputs, png_terminal, ylabel, one_line):
    """panels: [(title, data file, [program names])], laid out in rows of `columns`."""
    rows = max(1, (len(panels) + columns - 1) // columns)
    width, height = 640 * max(1, columns), 440 * rows + 80
    lines = preamble(1)
    lines += [
        f'set ylabel "{ylabel}"',
        "set bars small",
        # One y range for every panel, so that the builds compare by eye.
        f"set yrange [{low / 1.3:.6g}:{high * 1.3:.6g}]",
    ]
    for term, out in (
        (f"{png_terminal} noenhanced size {width},{height}", outputs[0]),
        (f"svg noenhanced size {width},{height} dynamic", outputs[1]),
    ):
        lines += [
            f"set terminal {term}",
            f'set output "{out}"',
            f"set multiplot layout {rows},{columns}",
        ]
        for title, data, names in panels:
            plots = [
                f'"{data}" using {4 * i + 2}:{4 * i + 3}:{4 * i + 4}:{4 * i + 5} '
                f'with yerrorlines title "{p}" lt {i % len(COLOURS) + 1}'
                for i, p in enumerate(names)
            ]
            if one_line:
                plots.append('1 with lines dt 2 lc rgb "black" lw 1 title "1.00: no penalty"')
            lines += [f'set title "{title}"', "plot " + ", ".join(plots)]
        lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def _in_order(values, order):
    return sorted(set(values), key=lambda v: (order.index(v) if v in order else len(order), v))


def _ns(c):
    return None if c.ns is None else (c.ns, c.ns_lo, c.ns_hi)


def _penalty(c):
    if c.ratio is None or c.program == programs.BASELINE:
        return None
    return (c.ratio, c.ratio_lo, c.ratio_hi)


def _draw(exe, terminal, cells, out_dir, builds, stem, value, ylabel, one_line):
    drawn = [c for c in cells if value(c) is not None]
    if not drawn:
        return []
    builds = _in_order((c.build for c in drawn), list(builds))
    names = _in_order((c.program for c in drawn), programs.NAMES)
    dims = sorted({c.n for c in drawn})
    panels = []
    for g in sorted({programs.group(p) for p in names}):
        members = [p for p in names if programs.group(p) == g]
        for build in builds:
            data = os.path.join(out_dir, f"{stem}-{build}-{GROUPS[g]}.dat")
            _data(data, [c for c in drawn if c.build == build], members, dims, value)
            title = build + (" (peers)" if g else "")
            panels.append((title, data, members))
    points = [v for c in drawn for v in value(c) if v and v > 0] or [0.01]
    outputs = [os.path.join(out_dir, f"{stem}.png"), os.path.join(out_dir, f"{stem}.svg")]
    gp = os.path.join(out_dir, f"{stem}.gp")
    with open(gp, "w", encoding="utf-8") as f:
        f.write(
            script(
                panels,
                len(builds),
                min(points + [1.0] if one_line else points),
                max(points + [1.0] if one_line else points),
                outputs,
                terminal,
                ylabel,
                one_line,
            )
        )
    try:
        proc = subprocess.run([exe, gp], capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise RuntimeError(f"gnuplot did not run ({e})") from None
    if proc.returncode != 0 or not all(os.path.exists(o) for o in outputs):
        reason = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        raise RuntimeError(f"gnuplot failed: {reason}")
    return outputs


def plot(cells, out_dir, gnuplot="gnuplot", builds=()):
    """Writes the plots, panels and lines in the given orders;
    returns (files, None) or ([], the reason there is no plot)."""
    exe = shutil.which(gnuplot)
    if not exe:
        return [], f"no plot: gnuplot not found ('{gnuplot}'; Debian package gnuplot-nox)"
    if not any(c.ns is not None for c in cells):
        return [], "no plot: no successful runs"
    terminal = "pngcairo" if "pngcairo" in _terminals(exe) else "png"
    try:
        files = _draw(
            exe,
            terminal,
            cells,
            out_dir,
            builds,
            "plot",
            _ns,
            "ns per multiply-add (95% interval)",
            False,
        )
        files += _draw(
            exe,
            terminal,
            cells,
            out_dir,
            builds,
            "penalty",
            _penalty,
            f"penalty: ns over {programs.BASELINE}'s (95% interval)",
            True,
        )
    except RuntimeError as e:
        return [], f"no plot: {e}"
    return files, None
