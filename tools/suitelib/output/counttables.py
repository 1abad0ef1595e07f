"""The counting mode's tables as text: counts per multiply-add, the ratios to the baseline,
the legend and the header lines of a counted run."""

from ..running import cachemodel
from . import timingtables, table as tables
from .header import header_lines as shared_header


def headers(baseline):
    return (
        f"program|build|N|instr|mem refs|D1 miss|L2 miss|LL miss|instr vs {baseline}|"
        f"D1 vs {baseline}|L2 vs {baseline}|LL vs {baseline}|notes"
    ).split("|")


RIGHT = set(range(2, 12))


def legend(baseline):
    return [
        "Counts of the timed passes only, per multiply-add (exact totals / exact multiply-adds), "
        "from valgrind's callgrind with the cache model above; one run per cell, counts are the "
        "same on every run.",
        "instr: instructions. mem refs: data reads and writes. D1, L2, LL miss: data misses "
        "(reads and writes) of the first level, the L2 and the last level.",
        "L2 misses come from a second run with the L2 as valgrind's last level; its instructions, "
        "references and D1 misses must equal the first run's (notes say where not).",
        f"vs {baseline}: the figure divided by {baseline}'s of the same build and N.",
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
        tables.num(c.instr_vs_baseline),
        tables.num(c.d1_vs_baseline),
        tables.num(c.l2_vs_baseline),
        tables.num(c.ll_vs_baseline),
        "; ".join(c.notes),
    ]


ordered = timingtables.ordered  # the counts in the timing tables' order


def rows(cells, plist, builds=()):
    """The details table's rows, in the tables' order."""
    return [_row(c) for c in ordered(cells, plist, builds)]


def table(cells, plist, builds=()):
    """The details table: every cell's counts per multiply-add and ratios."""
    return tables.Table(
        headers(plist.baseline), rows(cells, plist, builds), RIGHT, cls="details", keys=3
    )


def header_lines(meta, caches, origin):
    lines = shared_header(meta)
    o = meta.count_options
    # None: this count started no valgrind run (every cell stored, or none countable)
    fixed = o.get("fixed_addresses")
    randomisation = (
        "no run made here" if fixed is None else "off" if fixed else "on (no setarch -R)"
    )
    lines.append(
        f"counting: dims {' '.join(map(str, o['dims']))}; seed {o['seed']}; "
        f"{o['runs_per_cell']} valgrind run(s) per cell; address randomisation {randomisation}"
    )
    lines.append(cachemodel.summary_line(caches, origin))
    return lines
