"""The counts of a counting run as report blocks: per build the instructions and D1 misses per
multiply-add (with their multiple of the baseline's) by N, the inner loops read from the
binaries, the readings and the plot; the details table of every cell; the header lines; and
the counting mode's whole View."""

from ..running import cachemodel
from . import compilertable, header, timingtables, view as v
from .header import header_lines as shared_header
from .table import num

ordered = timingtables.ordered  # the counts in the timing tables' order


def per_madd(value, digits=3, none="\u2013"):
    """A per multiply-add figure to `digits` significant digits."""
    if value is None:
        return none
    return f"{value:.{digits}g}" if value >= 0.001 or value == 0 else f"{value:.2e}"


def pivot(mine, plist, build, figure, ratio, name):
    """One figure of one build's cells by program and N, each with its multiple of the
    baseline's."""
    per = PER if any(getattr(c, ratio) is not None for c in mine) else PER_ALONE
    dims = sorted({c.n for c in mine})
    by = {}
    for c in ordered(mine, plist, [build]):
        by.setdefault(c.program, {})[c.n] = c
    rows = []
    for program, per_n in by.items():
        row = [program]
        for n in dims:
            c = per_n.get(n)
            times = getattr(c, ratio) if c else None
            text = "" if c is None else per_madd(getattr(c, figure))
            row.append(text + (f" ({times:.2f}\u00d7)" if times is not None else ""))
        rows.append(row)
    return v.Table(
        ["program"] + [f"N={n}" for n in dims],
        rows,
        set(range(1, 1 + len(dims))),
        caption=f"{name} {per}",
        cls="counts",
        attrs=(("data-build", build),),
    )


PER = "per multiply-add (\u00d7 the baseline's)"
# Where the build's baseline was not counted, or its figure is 0, no cell has a multiple.
PER_ALONE = "per multiply-add (no multiple of the baseline's: not counted, or 0)"
# The figures a build's pivots show: (figure, its multiple of the baseline's, its name).
PIVOTS = (
    ("instr_per_madd", "instr_vs_baseline", "instructions"),
    ("d1_miss_per_madd", "d1_vs_baseline", "D1 misses"),
)
LOOP_HEADERS = (
    "program|build|loop in|madds / iteration|instr|loads|stores|calls|mem refs|counted mem refs"
).split("|")
LOOP_FIGURES = ("instructions", "loads", "stores", "calls", "refs")
LOOP_LEGEND = [
    "The innermost loop of the pass that does the most multiply-adds an iteration, read from "
    "objdump -d of each binary; its figures are per multiply-add (per iteration divided by the "
    "multiply-adds it does). An instruction that reads and writes memory is a load and a store; "
    "mem refs counts it once, as valgrind does.",
    "counted mem refs: the counting mode's data reads and writes per multiply-add of the same "
    "binary at the largest N counted (the whole pass: the outer loops add to it).",
]


def loop_rows(loops, cells, plist):
    """One row per loop, in the list's order of programs, then builds as given; beside it the
    counted memory references of the same binary at its largest N counted."""
    counted = {(c.build, c.program): c for c in sorted(cells, key=lambda c: c.n)}
    builds = list(dict.fromkeys(l["build"] for l in loops))
    out = []
    for l in sorted(loops, key=lambda l: (plist.rank(l["program"]), builds.index(l["build"]))):
        c = counted.get((l["build"], l["program"]))
        name = l["function"] if len(l["function"]) <= 48 else l["function"][:47] + "\u2026"
        row = [l["program"], l["build"], name, l["madds"]]
        row += [f"{l[f'{figure}_per_madd']:.3g}" for figure in LOOP_FIGURES]
        out.append(row + [f"{c.mem_refs_per_madd:.3g} (N = {c.n})" if c else "-"])
    return out


def blocks(run, plist, builds):
    """Per build its two pivots side by side, then the compilers side by side, the inner
    loops, the readings, what could not be counted, the failures and the plot."""
    out = []
    for build in list(builds) + sorted({c.build for c in run.cells} - set(builds)):
        mine = [c for c in run.cells if c.build == build]
        if not mine:
            continue
        pivots = [pivot(mine, plist, build, *figures) for figures in PIVOTS]
        out += [v.Heading(build), v.Side(pivots)]
    both = compilertable.rows(run.cells, ordered(run.cells, plist, builds))
    if both:
        out += [
            v.Heading("Under each compiler"),
            v.Table(compilertable.HEADERS, both, compilertable.RIGHT, keys=3),
            v.Lines(compilertable.LEGEND),
        ]
    if run.loops:
        rows = loop_rows(run.loops, run.cells, plist)
        out += [
            v.Heading("Inner loops"),
            v.Table(LOOP_HEADERS, rows, set(range(3, 10)), cls="loops", keys=2),
            v.Lines(LOOP_LEGEND),
        ]
    if run.readings:
        out += [v.Heading("Reading"), v.Lines(run.readings)]
    if run.not_countable:
        out.append(v.Lines([f"not countable: {b}: {why}" for b, why in run.not_countable.items()]))
    if run.failures:
        out.append(v.Lines(failed(run.failures)))
    out.append(
        v.Plot(
            run.plots,
            "instructions and D1 misses per multiply-add against N",
            "Instructions and D1 data misses per multiply-add against N; each program its own "
            "colour and marker, as in every plot of the suite.",
        )
    )
    return out


def failed(failures):
    """A line per counting run that failed."""
    return [f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}" for f in failures]


def in_timing(run, plist, builds):
    """A counted run's figures in a timing run's report, with where they came from."""
    if run is None:
        return None
    source = v.Text(
        f"From the counted run in {run.source} (valgrind's callgrind, the timed passes only; "
        "counts do not depend on the load)."
    )
    return v.Section(
        "counts",
        "Counts",
        [source] + blocks(run, plist, builds) + [v.Lines(run.header)],
        on=v.FILES,
    )


DETAILS = ("instr", "mem_refs", "d1_miss", "l2_miss", "ll_miss")  # the figures per multiply-add


def details(cells, plist, builds=()):
    """The details table: every cell's counts per multiply-add and ratios."""
    b = plist.baseline
    headers = "program|build|N|instr|mem refs|D1 miss|L2 miss|LL miss".split("|")
    headers += [f"{figure} vs {b}" for figure in ("instr", "D1", "L2", "LL")] + ["notes"]
    rows = []
    for c in ordered(cells, plist, builds):
        row = [c.program, c.build, c.n]
        row += [per_madd(getattr(c, f"{figure}_per_madd"), 4, "-") for figure in DETAILS]
        row += [num(getattr(c, f"{figure}_vs_baseline")) for figure in ("instr", "d1", "l2", "ll")]
        rows.append(row + ["; ".join(c.notes)])
    return v.Table(headers, rows, set(range(2, 12)), cls="details", keys=3)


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


def header_lines(meta, caches, origin):
    """The shared header, the counting options and the cache model simulated."""
    o = meta.count_options
    # None: this count started no valgrind run (every cell stored, or none countable)
    fixed = o.get("fixed_addresses")
    randomisation = (
        "no run made here" if fixed is None else "off" if fixed else "on (no setarch -R)"
    )
    return shared_header(meta) + [
        f"counting: dims {' '.join(map(str, o['dims']))}; seed {o['seed']}; "
        f"{o['runs_per_cell']} valgrind run(s) per cell; address randomisation {randomisation}",
        cachemodel.summary_line(caches, origin),
    ]


def document(run, plist, builds, meta, closing, not_run=()):
    """The counting run's View: the counts first, the details folded, the setup on the page;
    closing: the console's last lines (what was counted, where the exports are)."""
    details_body = [details(run.cells, plist, builds), v.Lines(legend(plist.baseline))]
    sections = [
        v.Section("counts", "Counts of the timed passes", blocks(run, plist, builds)),
        v.Section("details", "Details", details_body, fold="every cell: totals and ratios"),
        v.Section("setup", "Machine, builds, options", [v.Lines(run.header)], on=v.PAGE),
    ]
    if not_run:
        sections.append(v.Section("not-run", "Not run", [v.Lines(list(not_run))], on=v.FILES))
    sections.append(v.Section("written", "Written", [v.Lines(closing)], on=(v.CONSOLE,)))
    return v.View(f"{header.TITLE}: counts", header.lead(meta), run.header, sections)
