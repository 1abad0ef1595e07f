"""The one gnuplot driver: finds gnuplot, picks its PNG terminal, writes a script with the
suite's preamble and runs it."""

import os
import shutil
import subprocess

from .files import write_atomic

COLOURS = ["#d62728", "#ff7f0e", "#1f77b4", "#17becf", "#2ca02c", "#9467bd", "#8c564b", "#7f7f7f"]
TIMEOUT = 120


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
