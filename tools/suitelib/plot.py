"""ns per multiply-add against N with gnuplot: one panel a build, one line a program."""

import os
import shutil
import subprocess


COLOURS = ["#d62728", "#ff7f0e", "#1f77b4", "#17becf", "#2ca02c", "#9467bd", "#8c564b",
           "#7f7f7f"]


def _data(path, cells, programs, dims):
    figures = {(c.program, c.n): c.ns for c in cells}
    with open(path, "w", encoding="utf-8") as f:
        f.write("# N " + " ".join(programs) + "\n")
        for n in dims:
            values = [figures.get((p, n)) for p in programs]
            f.write(f"{n} " + " ".join("?" if v is None else f"{v:.4f}" for v in values) + "\n")


def _terminals(gnuplot):
    try:
        out = subprocess.run([gnuplot, "-e", "set terminal"], capture_output=True, text=True,
                             timeout=30)
        return out.stdout + out.stderr
    except (OSError, subprocess.TimeoutExpired):
        return ""


def script(cells, builds, programs, data_files, png, svg, png_terminal):
    width = 640 * max(1, len(builds))
    # One y range for every panel, so that the builds compare by eye.
    low = min(c.ns for c in cells if c.ns > 0) if any(c.ns > 0 for c in cells) else 0.01
    high = max(max(c.ns for c in cells), low)
    lines = [f'set linetype {i + 1} lc rgb "{c}" lw 2 pt {i + 4} ps 1.2'
             for i, c in enumerate(COLOURS)]
    lines += [
        'set datafile missing "?"',
        "set key outside bottom center horizontal",
        "set grid",
        "set logscale y",
        'set xlabel "N"',
        'set ylabel "ns per multiply-add"',
        "set style data linespoints",
        f"set yrange [{low / 1.5:.6g}:{high * 1.5:.6g}]",
    ]
    for term, out in ((f"{png_terminal} noenhanced size {width},520", png),
                      (f"svg noenhanced size {width},520 dynamic", svg)):
        lines += [f"set terminal {term}", f'set output "{out}"',
                  f"set multiplot layout 1,{max(1, len(builds))}"]
        for build in builds:
            plots = ", ".join(f'"{data_files[build]}" using 1:{i + 2} title "{p}" lt {i + 1}'
                              for i, p in enumerate(programs))
            lines += [f'set title "{build}"', f"plot {plots}"]
        lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def _in_order(values, order):
    return sorted(set(values), key=lambda v: (order.index(v) if v in order else len(order), v))


def plot(cells, out_dir, gnuplot="gnuplot", builds=(), programs=()):
    """Writes plot.png and plot.svg, panels and lines in the given orders;
    returns (files, None) or ([], the reason there is no plot)."""
    exe = shutil.which(gnuplot)
    if not exe:
        return [], f"no plot: gnuplot not found ('{gnuplot}'; Debian package gnuplot-nox)"
    drawn = [c for c in cells if c.ns is not None]
    if not drawn:
        return [], "no plot: no successful runs"
    builds = _in_order((c.build for c in drawn), list(builds))
    programs = _in_order((c.program for c in drawn), list(programs))
    dims = sorted({c.n for c in drawn})
    data_files = {}
    for build in builds:
        data_files[build] = os.path.join(out_dir, f"plot-{build}.dat")
        _data(data_files[build], [c for c in drawn if c.build == build], programs, dims)
    png, svg = os.path.join(out_dir, "plot.png"), os.path.join(out_dir, "plot.svg")
    terminal = "pngcairo" if "pngcairo" in _terminals(exe) else "png"
    gp = os.path.join(out_dir, "plot.gp")
    with open(gp, "w", encoding="utf-8") as f:
        f.write(script(drawn, builds, programs, data_files, png, svg, terminal))
    try:
        proc = subprocess.run([exe, gp], capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return [], f"no plot: gnuplot did not run ({e})"
    if proc.returncode != 0 or not (os.path.exists(png) and os.path.exists(svg)):
        reason = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        return [], f"no plot: gnuplot failed: {reason}"
    return [png, svg], None
