"""The one gnuplot driver: finds gnuplot, picks its PNG terminal, writes a script with the
suite's preamble and runs it."""

import os
import shutil
import subprocess

from .files import write_atomic

TIMEOUT = 120
# The steps a logarithmic axis may be labelled at within each decade, finest first.
STEPS = (
    (1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.8, 2, 2.5, 3, 4, 5, 6, 7, 8, 9),
    (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8),
    (1, 1.5, 2, 3, 5, 7),
    (1, 2, 5),
    (1,),
)
TICKS = 8  # at most this many labels on an axis


class PlotError(RuntimeError):
    """Why there is no plot."""


def find(gnuplot):
    """The executable and its PNG terminal; PlotError when there is no gnuplot."""
    exe = shutil.which(gnuplot)
    if not exe:
        raise PlotError(f"gnuplot not found ('{gnuplot}'; Debian package gnuplot-nox)")
    try:
        out = subprocess.run(
            [exe, "-e", "set terminal"], capture_output=True, text=True, timeout=30
        )
        terms = out.stdout + out.stderr
    except (OSError, subprocess.TimeoutExpired):
        terms = ""
    return exe, ("pngcairo" if "pngcairo" in terms else "png")


def preamble(point_size):
    """What every plot of the suite starts with: the point size, missing values, the key
    below, a grid, a logarithmic y axis over N (each program's colour is its own: styles)."""
    return [
        f"set pointsize {point_size}",
        'set datafile missing "?"',
        "set key outside bottom center horizontal",
        "set grid",
        "set logscale y",
        'set xlabel "N"',
    ]


def staged(path):
    """Where a script writes an output before run() renames it into place."""
    path = str(path)
    head, tail = os.path.split(path)
    return os.path.join(head, f".{tail}.tmp")


def run(exe, script, gp_path, outputs):
    """Writes the script to gp_path and runs it; the script writes each output to its
    staged() name, renamed into place once all are there. PlotError otherwise."""
    write_atomic(gp_path, script)
    try:
        proc = subprocess.run([exe, str(gp_path)], capture_output=True, text=True, timeout=TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise PlotError(f"gnuplot did not run ({e})") from None
    if proc.returncode != 0 or not all(os.path.exists(staged(o)) for o in outputs):
        reason = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        raise PlotError(f"gnuplot failed: {reason}")
    try:
        for o in outputs:
            os.replace(staged(o), o)
    except OSError as e:
        raise PlotError(f"cannot write {o}: {e.strerror}") from None
    return [str(o) for o in outputs]


def log_ticks(low, high):
    """'set ytics (...)' labelling a logarithmic axis from low to high at round values: the
    finest steps that give at most TICKS labels, so that a narrow range is not labelled at
    one value alone (gnuplot's own labels fall on whole decades)."""
    if not (0 < low < high):
        return "set ytics"
    for steps in STEPS:
        values = sorted({round(m * 10.0**e, 6) for m in steps for e in range(-4, 5)})
        inside = [x for x in values if low <= x <= high]
        if len(inside) <= TICKS:
            break
    return "set ytics (" + ", ".join(f'"{x:g}" {x:g}' for x in inside) + ")"
