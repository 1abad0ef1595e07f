"""Turns runs into one summary cell per program, build and N."""

import statistics
from dataclasses import dataclass, field, asdict

from . import counts, programs

PROGRAMS = programs.NAMES
BASELINE = programs.BASELINE
NOISY = 0.10  # spread (max - min) / figure above which a cell is marked noisy
TIMER_MS = 1  # the programs' timer step


@dataclass
class Cell:
    program: str
    build: str
    n: int
    ns: float | None = None          # the figure: median of repetitions, or mean if batched
    ns_min: float | None = None      # spread over repetitions
    ns_max: float | None = None
    spread: float | None = None      # (ns_max - ns_min) / ns; None for a single repetition
    noisy: bool = False
    batched: bool = False            # short runs repeated up to a minimum measured total
    resolution: float | None = None  # timer step relative to the time behind the figure
    own_ns: int | None = None        # median of the programs' own printed figures
    ratio: float | None = None       # ns / the baseline's ns, same build and N
    size: int | None = None          # median "Size=" item
    size_varies: bool = False
    nominal: int = 0
    ops_exact: int = 0
    ops_reported: int = 0
    ops_wrap: bool = False
    runs: int = 0                    # successful runs behind the figure
    total_ms: int = 0
    failures: int = 0
    notes: list = field(default_factory=list)

    def to_dict(self):
        return asdict(self)


def summarise(runs, batched_cells=()):
    """Cells from runs, keyed and ordered by (build, program, n) as first seen."""
    groups = {}
    for run in runs:
        groups.setdefault((run.build, run.program, run.n), []).append(run)
    cells = [_cell(key, group, key in batched_cells) for key, group in groups.items()]
    _add_ratios(cells)
    for cell in cells:
        cell.notes = notes(cell)
    return cells


def _cell(key, group, batched):
    build, program, n = key
    cell = Cell(program=program, build=build, n=n, batched=batched, nominal=counts.nominal(n),
                ops_exact=counts.exact_ops(n), ops_reported=counts.reported_ops(n),
                ops_wrap=counts.ops_wrap(n))
    good = [r for r in group if r.ok]
    cell.failures = len(group) - len(good)
    if not good:
        return cell
    per_rep = {}
    for r in good:
        per_rep.setdefault(r.rep, []).append(r.ms)
    figures = [counts.ns_per_op(sum(ms), len(ms), n) for ms in per_rep.values()]
    cell.runs = len(good)
    cell.total_ms = sum(r.ms for r in good)
    if batched:
        cell.ns = counts.ns_per_op(cell.total_ms, cell.runs, n)
        behind = cell.total_ms
    else:
        cell.ns = statistics.median(figures)
        behind = statistics.median(r.ms for r in good)
    cell.resolution = TIMER_MS / behind if behind else None
    cell.ns_min, cell.ns_max = min(figures), max(figures)
    if cell.ns and len(figures) > 1:
        cell.spread = (cell.ns_max - cell.ns_min) / cell.ns
        cell.noisy = cell.spread > NOISY
    cell.own_ns = int(statistics.median_low(r.own_ns for r in good))
    sizes = [r.size for r in good]
    cell.size = statistics.median_low(sizes)
    cell.size_varies = min(sizes) != max(sizes)
    return cell


def _add_ratios(cells):
    base = {(c.build, c.n): c.ns for c in cells if c.program == BASELINE and c.ns}
    for c in cells:
        if c.ns is not None and (c.build, c.n) in base:
            c.ratio = c.ns / base[(c.build, c.n)]


def notes(cell):
    out = []
    if cell.ns is None:
        out.append("FAILED")
    elif cell.failures:
        out.append(f"{cell.failures} failed")
    if cell.noisy:
        out.append("noisy")
    if cell.batched:
        out.append(f"mean of {cell.runs} short runs")
    if cell.ops_wrap:
        out.append("op count wraps: own figure wrong")
    if cell.size_varies:
        out.append("Size= varies")
    return out
