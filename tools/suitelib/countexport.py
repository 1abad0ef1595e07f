"""The counting mode's exports: summary.json, summary.md, counts.csv and the plot counts.png
and counts.svg (instructions and D1 misses per multiply-add against N, one line a program)."""

import csv
import json
import os
import shutil
import subprocess

from . import cachemodel, countcells, export, machine, programs, table
from .plot import COLOURS, preamble

CSV_COLUMNS = [
    "build",
    "program",
    "n",
    "ops",
    "instr",
    "data_reads",
    "data_writes",
    "mem_refs",
    "d1_misses",
    "l2_misses",
    "ll_misses",
    *countcells.PER_MADD,
    *countcells.VS_BASELINE,
    "repeat_identical",
    "seconds",
]

BASE = countcells.BASELINE
HEADERS = [
    "program",
    "build",
    "N",
    "instr",
    "mem refs",
    "D1 miss",
    "L2 miss",
    "LL miss",
    f"instr vs {BASE}",
    f"D1 vs {BASE}",
    f"L2 vs {BASE}",
    f"LL vs {BASE}",
    "notes",
]
RIGHT = set(range(2, 12))

LEGEND = [
    "Counts of the timed passes only, per multiply-add (exact totals / exact multiply-adds), "
    "from valgrind's callgrind with the cache model above; one run per cell, counts are the "
    "same on every run.",
    "instr: instructions. mem refs: data reads and writes. D1, L2, LL miss: data misses "
    "(reads and writes) of the first level, the L2 and the last level.",
    "L2 misses come from a second run with the L2 as valgrind's last level; its instructions, "
    "references and D1 misses must equal the first run's (notes say where not).",
    f"vs {BASE}: the figure divided by {BASE}'s of the same build and N.",
]


def _per(value):
    """A per multiply-add figure to four significant digits."""
    if value is None:
        return "-"
    return f"{value:.4g}" if value >= 0.001 or value == 0 else f"{value:.2e}"


def _row(c):
    return [
        c.program,
        c.build,
        c.n,
        _per(c.instr_per_madd),
        _per(c.mem_refs_per_madd),
        _per(c.d1_miss_per_madd),
        _per(c.l2_miss_per_madd),
        _per(c.ll_miss_per_madd),
        table.num(c.instr_vs_baseline),
        table.num(c.d1_vs_baseline),
        table.num(c.l2_vs_baseline),
        table.num(c.ll_vs_baseline),
        "; ".join(c.notes),
    ]


def ordered(cells, builds=()):
    return export.ordered(cells, builds)


def table_text(cells, builds=()):
    return table.render(HEADERS, [_row(c) for c in ordered(cells, builds)], RIGHT)


def header_lines(meta, caches, origin):
    lines = machine.header_lines(meta)
    o = meta["count_options"]
    lines.append(
        f"counting: dims {' '.join(map(str, o['dims']))}; seed {o['seed']}; "
        f"{o['runs_per_cell']} valgrind run(s) per cell; address randomisation "
        f"{'off' if o['fixed_addresses'] else 'on (no setarch -R)'}"
    )
    lines.append(cachemodel.summary_line(caches, origin))
    return lines


def to_json(meta, cells, failures, not_countable, not_run, readings):
    return {
        "format": export.FORMAT,
        "version": export.VERSION,
        "mode": "count",
        "meta": meta,
        "cells": [c.to_dict() for c in ordered(cells, meta["count_options"]["builds"])],
        "readings": readings,
        "not_countable": [{"build": b, "reason": r} for b, r in not_countable.items()],
        "failures": failures,
        "not_run": not_run,
    }


def write_csv(path, lines, cells, builds):
    with open(path, "w", newline="", encoding="utf-8") as f:
        for line in lines:
            f.write(f"# {line}\n")
        out = csv.DictWriter(f, CSV_COLUMNS, extrasaction="ignore")
        out.writeheader()
        for c in ordered(cells, builds):
            row = c.to_dict()
            row["seconds"] = f"{c.seconds:.1f}"
            out.writerow({k: ("" if v is None else v) for k, v in row.items()})


def markdown(lines, cells, builds, readings, not_countable, failures, not_run, plot_note):
    parts = ["# Matrix suite: counts of the timed passes", ""]
    parts += [f"- {line}" for line in lines]
    parts += ["", "## Per multiply-add", "", table_text(cells, builds), ""]
    parts += [f"- {line}" for line in LEGEND]
    if readings:
        parts += ["", "## Reading", ""] + [f"- {line}" for line in readings]
    if not_countable:
        parts += ["", "## Not countable", ""]
        parts += [f"- {b}: {why}" for b, why in not_countable.items()]
    if failures:
        parts += ["", "## Failures", ""]
        parts += [f"- {f['build']} {f['program']} N={f['n']}: {f['reason']}" for f in failures]
    if not_run:
        parts += ["", "## Not run", ""] + [f"- {m}" for m in not_run]
    parts += ["", "## Plot", "", plot_note, ""]
    return "\n".join(parts)


def _series(cells, builds):
    """(title, {n: cell}) per program and build, in the suite's order."""
    many = len({c.build for c in cells}) > 1
    out = {}
    for c in ordered(cells, builds):
        title = f"{c.program} {c.build}" if many else c.program
        out.setdefault(title, {})[c.n] = c
    return list(out.items())


def plot_script(series, dims, data, png, svg, png_terminal):
    lines = preamble(1.2)
    lines += [
        "set style data linespoints",
        f"set xrange [{min(dims) - 10}:{max(dims) + 10}]"
        if len(dims) > 1
        else f"set xrange [{dims[0] - 1}:{dims[0] + 1}]",
    ]
    panels = (("instructions per multiply-add", 0), ("D1 data misses per multiply-add", 1))
    for term, out in (
        (f"{png_terminal} noenhanced size 1280,560", png),
        ("svg noenhanced size 1280,560 dynamic", svg),
    ):
        lines += [f"set terminal {term}", f'set output "{out}"', "set multiplot layout 1,2"]
        for title, offset in panels:
            plots = ", ".join(
                f'"{data}" using 1:{2 + 2 * i + offset} title "{name}" '
                f"lt {i % len(COLOURS) + 1}"
                for i, (name, _) in enumerate(series)
            )
            lines += [f'set title "{title}"', f"plot {plots}"]
        lines += ["unset multiplot", "set output"]
    return "\n".join(lines) + "\n"


def plot(out_dir, cells, builds, gnuplot="gnuplot"):
    """Writes counts.png and counts.svg; returns (files, None) or ([], why there is none)."""
    exe = shutil.which(gnuplot)
    if not exe:
        return [], f"no plot: gnuplot not found ('{gnuplot}'; Debian package gnuplot-nox)"
    drawn = [c for c in cells if c.instr_per_madd > 0 and c.d1_miss_per_madd > 0]
    if not drawn:
        return [], "no plot: nothing counted"
    series = _series(drawn, builds)
    dims = sorted({c.n for c in drawn})
    data = os.path.join(out_dir, "counts-plot.dat")
    with open(data, "w", encoding="utf-8") as f:
        f.write(
            "# N" + "".join(f" {name.replace(' ', '_')}:instr :d1" for name, _ in series) + "\n"
        )
        for n in dims:
            values = []
            for _, by_n in series:
                c = by_n.get(n)
                values += (
                    ["?", "?"]
                    if c is None
                    else [f"{c.instr_per_madd:.6g}", f"{c.d1_miss_per_madd:.6g}"]
                )
            f.write(f"{n} " + " ".join(values) + "\n")
    png, svg = os.path.join(out_dir, "counts.png"), os.path.join(out_dir, "counts.svg")
    try:
        terms = subprocess.run(
            [exe, "-e", "set terminal"], capture_output=True, text=True, timeout=30
        )
        terminal = "pngcairo" if "pngcairo" in terms.stdout + terms.stderr else "png"
        gp = os.path.join(out_dir, "counts.gp")
        with open(gp, "w", encoding="utf-8") as f:
            f.write(plot_script(series, dims, data, png, svg, terminal))
        proc = subprocess.run([exe, gp], capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return [], f"no plot: gnuplot did not run ({e})"
    if proc.returncode != 0 or not (os.path.exists(png) and os.path.exists(svg)):
        reason = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        return [], f"no plot: gnuplot failed: {reason}"
    return [png, svg], None


def write_all(out_dir, meta, lines, cells, failures, not_countable, not_run, gnuplot):
    builds = meta["count_options"]["builds"]
    readings = countcells.readings(cells, programs.NAMES)
    files = [out_dir / "summary.json", out_dir / "summary.md", out_dir / "counts.csv"]
    with open(files[0], "w", encoding="utf-8") as f:
        json.dump(to_json(meta, cells, failures, not_countable, not_run, readings), f, indent=1)
        f.write("\n")
    write_csv(files[2], lines, cells, builds)
    plots, why_not = plot(str(out_dir), cells, builds, gnuplot)
    note = why_not or "Files: " + ", ".join(os.path.basename(p) for p in plots)
    with open(files[1], "w", encoding="utf-8") as f:
        f.write(markdown(lines, cells, builds, readings, not_countable, failures, not_run, note))
    return files + [type(files[0])(p) for p in plots]
