"""The counts of a counting run as report blocks: per build the instructions and D1 misses
per multiply-add (with their multiple of the baseline's) by N, the readings and the plot; and
the counting mode's whole View."""

from . import compilertable, counttables, header, looptable, view as v


def _per(value):
    if value is None:
        return "\u2013"
    return f"{value:.3g}" if value >= 0.001 or value == 0 else f"{value:.2e}"


def pivot(cells, plist, build, figure, ratio, caption):
    """One figure of one build by program and N, each with its multiple of the baseline's."""
    mine = [c for c in cells if c.build == build]
    dims = sorted({c.n for c in mine})
    by = {}
    for c in counttables.ordered(mine, plist, [build]):
        by.setdefault(c.program, {})[c.n] = c
    rows = []
    for program, per_n in by.items():
        row = [program]
        for n in dims:
            c = per_n.get(n)
            if c is None:
                row.append("")
                continue
            times = getattr(c, ratio)
            row.append(
                _per(getattr(c, figure)) + (f" ({times:.2f}\u00d7)" if times is not None else "")
            )
        rows.append(row)
    return v.Table(
        ["program"] + [f"N={n}" for n in dims],
        rows,
        set(range(1, 1 + len(dims))),
        caption=caption,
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


def blocks(run, plist, builds):
    """Per build its two pivots side by side, then the readings, what could not be counted,
    the failures and the plot."""
    out = []
    order = list(builds) + sorted({c.build for c in run.cells} - set(builds))
    for build in order:
        if not any(c.build == build for c in run.cells):
            continue
        mine = [c for c in run.cells if c.build == build]
        pivots = [
            pivot(
                run.cells,
                plist,
                build,
                figure,
                ratio,
                f"{name} {PER if any(getattr(c, ratio) is not None for c in mine) else PER_ALONE}",
            )
            for figure, ratio, name in PIVOTS
        ]
        out += [v.Heading(build), v.Side(pivots)]
    both = compilertable.rows(run.cells, counttables.ordered(run.cells, plist, builds))
    if both:
        out += [
            v.Heading("Under each compiler"),
            v.Table(compilertable.HEADERS, both, compilertable.RIGHT, keys=3),
            v.Lines(compilertable.LEGEND),
        ]
    out += looptable.blocks(run.loops, run.cells, plist)
    if run.readings:
        out += [v.Heading("Reading"), v.Lines(run.readings)]
    if run.not_countable:
        out.append(v.Lines([f"not countable: {b}: {why}" for b, why in run.not_countable.items()]))
    if run.failures:
        out.append(
            v.Lines(
                [
                    f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}"
                    for f in run.failures
                ]
            )
        )
    out.append(
        v.Plot(
            run.plots,
            "instructions and D1 misses per multiply-add against N",
            "Instructions and D1 data misses per multiply-add against N; each program its own "
            "colour and marker, as in every plot of the suite.",
        )
    )
    return out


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


def document(run, plist, builds, meta, closing, not_run=()):
    """The counting run's View: the counts first, the details folded, the setup on the page;
    closing: the console's last lines (what was counted, where the exports are)."""
    details = counttables.table(run.cells, plist, builds)
    sections = [
        v.Section("counts", "Counts of the timed passes", blocks(run, plist, builds)),
        v.Section(
            "details",
            "Details",
            [details, v.Lines(counttables.legend(plist.baseline))],
            fold="every cell: totals and ratios",
        ),
        v.Section("setup", "Machine, builds, options", [v.Lines(run.header)], on=v.PAGE),
    ]
    if not_run:
        sections.append(v.Section("not-run", "Not run", [v.Lines(list(not_run))], on=v.FILES))
    sections += [
        v.Section("written", "Written", [v.Lines(closing)], on=(v.CONSOLE,)),
    ]
    return v.View(f"{header.TITLE}: counts", header.lead(meta), run.header, sections)
