"""The summary table and the exports: CSV of runs, JSON and Markdown of the summary."""

import csv
import json
from dataclasses import asdict

from . import counts, machine, summary, table

FORMAT = "autovec-suite-summary"
VERSION = 1

RUN_COLUMNS = ["build", "program", "n", "rep", "run", "ok", "reason", "exit_code", "ms",
               "ops_exact", "ops_reported", "ns", "own_ns", "size", "nominal", "wall_s"]

LEGEND = [
    "ns/madd: nanoseconds per multiply-add from the measured milliseconds and the exact "
    "64-bit operation count; the median of the repetitions. own: the program's own "
    "printed figure (32-bit, rounded).",
    "*: the program's runs took under 100 ms, so it was run again until the measured total "
    "reached the minimum time; the figure is the mean of all those runs.",
    "timer res: the 1 ms timer step relative to the time behind the figure.",
    f"spread: lowest to highest repetition, marked noisy above {summary.NOISY:.0%}.",
    f"vs {summary.BASELINE}: ratio to {summary.BASELINE} of the same build and N "
    "(1.00: no abstraction penalty).",
    "Size=: the program's Size= item (heap span for the array programs), against the "
    "nominal 12*N*N bytes.",
    "op count wraps: from N = 1626 on, N*N*N*n exceeds 32 bits; the program prints the "
    "wrapped count and a wrong own figure, the ns/madd column is still exact.",
]

HEADERS = ["program", "build", "N", "ns/madd", "own", "spread", f"vs {summary.BASELINE}",
           "Size=", "nominal", "Size/nominal", "timer res", "notes"]
RIGHT = {2, 3, 4, 6, 7, 8, 9, 10}


def figure(cell):
    if cell.ns is None:
        return "FAIL"
    return table.ns(cell.ns) + ("*" if cell.batched else "")


def spread(cell):
    if cell.spread is None:
        return "-"
    return f"{table.ns(cell.ns_min)}-{table.ns(cell.ns_max)} ({cell.spread:.0%})"


def cell_row(cell):
    ok = cell.ns is not None
    return [cell.program, cell.build, cell.n, figure(cell),
            cell.own_ns if ok else "-", spread(cell), table.num(cell.ratio),
            cell.size if ok else "-", cell.nominal,
            f"{cell.size / cell.nominal:.2f}x" if ok and cell.nominal else "-",
            f"{cell.resolution:.1%}" if cell.resolution is not None else "-",
            "; ".join(cell.notes)]


def _rank(value, order):
    return (order.index(value), "") if value in order else (len(order), value)


def ordered(cells, builds=()):
    """By build in the given order, then program in the suite's order, then N."""
    builds = list(builds)
    return sorted(cells, key=lambda c: (_rank(c.build, builds), _rank(c.program, summary.PROGRAMS),
                                        c.n))


def summary_table(cells, builds=()):
    return table.render(HEADERS, [cell_row(c) for c in ordered(cells, builds)], RIGHT)


def pivot(cells, builds=()):
    """ns/madd with one row per program and build and one column per N."""
    dims = sorted({c.n for c in cells})
    rows = {}
    for c in ordered(cells, builds):
        rows.setdefault((c.program, c.build), {})[c.n] = figure(c)
    body = [[p, b] + [by_n.get(n, "") for n in dims] for (p, b), by_n in rows.items()]
    return table.render(["program", "build"] + [f"N={n}" for n in dims], body,
                        set(range(2, 2 + len(dims))))


def write_csv(path, meta, runs):
    with open(path, "w", newline="", encoding="utf-8") as f:
        for line in machine.header_lines(meta):
            f.write(f"# {line}\n")
        out = csv.DictWriter(f, RUN_COLUMNS, extrasaction="ignore")
        out.writeheader()
        for run in runs:
            row = asdict(run)
            row.update(ops_exact=counts.exact_ops(run.n),
                       ops_reported=run.ops if run.ops is not None else "",
                       ns=(f"{counts.ns_per_op(run.ms, 1, run.n):.4f}"
                           if run.ok else ""),
                       nominal=counts.nominal(run.n),
                       ok=int(run.ok), wall_s=f"{run.wall_s:.3f}")
            out.writerow({k: ("" if v is None else v) for k, v in row.items()})


def to_json(meta, cells, failures, not_run):
    return {
        "format": FORMAT,
        "version": VERSION,
        "meta": meta,
        "cells": [c.to_dict() for c in ordered(cells, meta.get("options", {}).get("builds", ()))],
        "failures": [{"build": r.build, "program": r.program, "n": r.n, "rep": r.rep,
                      "run": r.run, "reason": r.reason} for r in failures],
        "not_run": not_run,
    }


def write_json(path, meta, cells, failures, not_run):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(to_json(meta, cells, failures, not_run), f, indent=1)
        f.write("\n")


def failure_lines(failures):
    return [f"{r.build} {r.program} N={r.n} rep {r.rep} run {r.run}: {r.reason}"
            for r in failures]


def write_markdown(path, meta, cells, failures, not_run, plot_note):
    builds = meta.get("options", {}).get("builds", ())
    parts = ["# Matrix suite summary", ""]
    parts += [f"- {line}" for line in machine.header_lines(meta)]
    parts += ["", "## ns per multiply-add", "", pivot(cells, builds), "",
              "## Details", "", summary_table(cells, builds), ""]
    parts += [f"- {line}" for line in LEGEND]
    if failures:
        parts += ["", "## Failures", ""] + [f"- {line}" for line in failure_lines(failures)]
    if not_run:
        parts += ["", "## Not run", ""] + [f"- {m}" for m in not_run]
    parts += ["", "## Plot", "", plot_note, ""]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
