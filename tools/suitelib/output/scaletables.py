"""The scale study's figures: a View of everything the study found, and its sections (a title
and lines each, a line a string or a table.Table), which scale.md, the console and report.html
render alike."""

import os
from dataclasses import dataclass, field

from ..analysis import scaling
from ..core import madds, stats
from ..running import scaleplan
from . import timingtables as tc, header, headline, table, verdict, view as v


@dataclass
class StudyResult:
    """What the scale study measured and derived, which every export is written from (the
    page's view.View is made from it by document())."""

    meta: object  # core.meta.ScaleMeta
    cells: list  # summary Cells
    plist: object
    builds: list
    dims: list  # the N that were planned
    boundaries: list  # scaling.Boundary
    regimes: list  # scaling.Regime
    slopes: list  # scaling.Slope
    counts: list  # countcells.CountCell
    count_failures: list
    failures: list  # failed Runs
    not_run: list  # lines
    header: list  # lines
    plot_note: str = ""
    plots: list = field(default_factory=list)  # the plot files this study wrote

    def ordered(self):
        return tc.ordered(self.cells, self.plist, self.builds)

    def count_of(self):
        return {(c.build, c.program, c.n): c for c in self.counts}

    def ns_of(self):
        return {(c.build, c.program, c.n): c for c in self.cells}

    def inside(self):
        """The boundaries inside the range of N that ran."""
        run = [c.n for c in self.cells if c.ns is not None] or self.dims
        return scaling.within(self.boundaries, min(run), max(run))


def _size(b):
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if b >= factor and b % factor == 0:
            return f"{b // factor} {unit}"
    return f"{b} B"


def budget_lines(view):
    s = view.meta.study
    o = view.meta.options
    lines = [
        f"grid: {' '.join(map(str, view.dims))} (N from {min(view.dims)} to {max(view.dims)}); "
        f"programs: {' '.join(o['programs'])}; seed {o['seed']}",
        f"budget: {s.budget:g} s; the study took "
        f"{s.seconds if s.total_seconds is None else s.total_seconds:g} s "
        f"({'OVER' if s.within_budget is False else 'within'} the budget): first rounds "
        f"{s.first_round_seconds:g} s, further rounds {s.more_rounds_seconds:g} s with the "
        f"counts beside them ({s.count_seconds:g} s), the rest exports",
        "order: shuffled per round from the seed, side-by-side cells counterbalanced; "
        f"environment padded by {s.pad_var} of 0-{s.pad_max - 1} bytes per run; "
        f"{s.pinning}",
    ]
    # one line a reason: the builds' N it left out
    by = {}
    for x in s.skipped:
        by.setdefault(x["reason"], {}).setdefault(x["build"], []).append(x["n"])
    for reason, builds in by.items():
        where = "; ".join(f"{b} N={' '.join(map(str, sorted(ns)))}" for b, ns in builds.items())
        lines.append(f"left out: {where}: {reason}")
    return lines


def rounds_table(view):
    """Rounds of each block and the true coverage of its intervals, build by N."""
    by = {}
    for c in view.cells:
        if c.ns is not None:
            prev = by.get((c.build, c.n))
            if prev is None or c.rounds > prev[0]:
                by[(c.build, c.n)] = (c.rounds, c.coverage)
    dims = sorted({n for _, n in by})
    rows = []
    for build in view.builds:
        if any(b == build for b, _ in by):
            rows.append(
                [build]
                + [
                    f"{by[(build, n)][0]} ({by[(build, n)][1]:.0%})" if (build, n) in by else ""
                    for n in dims
                ]
            )
    return table.Table(["build"] + [f"N={n}" for n in dims], rows, set(range(1, len(dims) + 1)))


def boundary_table(view):
    dims = sorted(view.dims)
    rows = []
    for b in view.boundaries:
        first = next((n for n in dims if n >= b.n), None)
        rows.append(
            [
                scaling.FOOTPRINTS[b.footprint],
                b.name,
                _size(b.size),
                f"{b.n:.1f}",
                first if first is not None else "past the grid",
            ]
        )
    return table.Table(
        ["footprint", "cache", "size", "reaches it at N", "first grid N at or past it"],
        rows,
        {3, 4},
    )


def regime_table(view):
    run = sorted({c.n for c in view.cells if c.ns is not None} or view.dims)
    rows = [
        [r.index, r.span(), r.label, " ".join(str(n) for n in run if r.holds(n)) or "-"]
        for r in view.regimes
    ]
    return table.Table(["regime", "N", "where the data fits", "grid N in it"], rows, {0}, keys=2)


def _slope(fit):
    if fit.slope is None:
        return f"- ({fit.points} pt)" if fit.points else ""
    err = f" ±{fit.stderr:.2f}" if fit.stderr is not None else ""
    return f"{fit.slope:+.2f}{err} ({fit.points} pts)"


def slope_table(view):
    by = {(s.program, s.build): {} for s in view.slopes}
    for s in view.slopes:
        by[(s.program, s.build)][s.regime] = s.fit
    order = {(c.program, c.build): i for i, c in enumerate(view.ordered())}
    rows = [
        [p, b]
        + [_slope(by[(p, b)][r.index]) if r.index in by[(p, b)] else "" for r in view.regimes]
        for p, b in sorted(by, key=lambda k: order.get(k, len(order)))
    ]
    heads = ["program", "build"] + [f"{r.index}: {r.span()}" for r in view.regimes]
    return table.Table(
        heads, rows, set(range(2, len(heads))), caption="slope by cache regime", keys=2
    )


SLOPE_LEGEND = (
    "slope: the least-squares slope of log(ns per multiply-add) against log(N) over the grid "
    "points of the regime (its standard error from three points on): 0 where the cost per "
    "multiply-add stays flat as N grows, +1 where it grows in proportion to N; the number of "
    "points in brackets."
)


def _per(value):
    if value is None:
        return "-"
    return f"{value:.4g}" if value >= 0.001 or value == 0 else f"{value:.2e}"


def count_table(view):
    ns = view.ns_of()
    rows = []
    for c in tc.ordered(view.counts, view.plist, view.builds):
        cell = ns.get((c.build, c.program, c.n))
        r = scaling.regime_of(view.regimes, c.n)
        rows.append(
            [
                c.program,
                c.build,
                c.n,
                r.index if r else "-",
                tc.figure(cell) if cell else "-",
                _per(c.instr_per_madd),
                _per(c.d1_miss_per_madd),
                _per(c.l2_miss_per_madd),
                _per(c.ll_miss_per_madd),
            ]
        )
    return table.Table(
        ["program", "build", "N", "regime", "ns/madd", "instr", "D1 miss", "L2 miss", "LL miss"],
        rows,
        set(range(2, 9)),
    )


def count_lines(view):
    r = view.meta.counting
    if r.get("off"):
        return [f"not counted: {r['off']}"]
    lines = []
    if "seconds" in r:
        lines.append(
            f"counted {len(view.counts)} cell(s) in {r['seconds']:g} s ({r['runs']} valgrind "
            f"run(s), {r['jobs']} at once; expected {r['expected']:g} s of the "
            f"{r['available']:g} s given to the counts); a counted run took "
            f"{r['slowdown_measured'] or '?'} times its timed run (expected: {r['slowdown']})"
        )
    lines.append(
        f"counted: the {scaleplan.COUNT_SIDE} N nearest the L2 boundary of the three matrices on "
        "each side of it, and in each cache regime the largest N, each where its counted run "
        f"was expected within {r.get('limit', 0):g} s ({r.get('slowdown', '?')} times its "
        "timed run; the shortest counted first, the longest left out first); one run with "
        "the machine's last level, one with the L2 as last level"
    )
    for build, why in (r.get("not_countable") or {}).items():
        lines.append(f"not countable: {build}: {why}")
    if r.get("left_out_for_budget"):
        lines.append(
            "left out for the budget: "
            + ", ".join(f"{b} {p} N={n}" for b, p, n in r["left_out_for_budget"])
        )
    if r.get("not_started"):
        lines.append(
            "not counted, the counts' time was up (not started, or stopped): "
            + ", ".join(f"{b} {p} N={n}" for b, p, n in r["not_started"])
        )
    lines += [
        f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}"
        for f in view.count_failures
    ]
    return lines


def ops_table(view):
    run = sorted({c.n for c in view.cells if c.ns is not None})
    wraps = any(madds.ops_wrap(n) for n in run)  # the note column only where it says something
    rows = [
        [
            n,
            madds.iterations(n),
            madds.exact_ops(n),
            madds.reported_ops(n),
        ]
        + (
            ["wraps: the programs' own count and ns figure are wrong" if madds.ops_wrap(n) else ""]
            if wraps
            else []
        )
        for n in run
    ]
    return table.Table(
        ["N", "passes", "multiply-adds (exact)", "printed (32-bit)"] + (["note"] if wraps else []),
        rows,
        {0, 1, 2, 3},
    )


def _covers(c):
    return "" if c.coverage is None or c.coverage >= stats.LEVEL else "~"


def _sure(c, kind):
    """A cell's figure ("ns", "ratio" or "peer_ratio") and how sure it is: the interval's
    +-x% from the rounds of a 95% interval on, else the coverage of the range of its few
    rounds (~75%), never a +-0% that would read as exact."""
    interval = getattr(c, kind)
    if interval is None:
        return "FAIL" if kind == "ns" else "-"
    if c.two_groups is not None and c.shape_of == kind:
        return tc.ns_value(c) if kind == "ns" else tc.groups_text(c)
    if kind == "ns":
        text = table.ns(interval.median) + ("*" if c.batched else "")
        return text + tc.plus_minus(interval, table.ns)
    cap = " (cap)" if c.capped and interval.half_width() > c.target else ""
    return tc.shaped(c, kind) + tc.plus_minus(interval) + cap


def _times(x):
    return f"{x:.3g}"


def curve_line(view, program, build, slopes):
    """What one program's curve says in one build: its figure at the first and the last N it
    ran, and its slope in each cache regime; '' where it has no figure."""
    mine = sorted(
        (c for c in view.cells if c.program == program and c.build == build and c.ns), key=_n
    )
    if not mine:
        return ""
    first, last = mine[0], mine[-1]
    text = f"{program}: {table.ns(first.ns.median)} ns per multiply-add at N={first.n}"
    if last is not first:
        text += (
            f", {table.ns(last.ns.median)} at N={last.n} "
            f"({_times(last.ns.median / first.ns.median)} times)"
        )
    fits = [
        f"{s.fit.slope:+.2f} at {r.span()} ({s.fit.points} pts)"
        for r in view.regimes
        for s in slopes
        if s.regime == r.index and s.fit.slope is not None
    ]
    if fits:
        text += "; slope " + ", ".join(fits)
    peer = [c for c in mine if c.peer_ratio is not None]
    if peer:
        a, b = peer[0], peer[-1]
        text += f"; against {a.peer} {a.peer_ratio.median:.2f} at N={a.n}"
        if b is not a:
            text += f", {b.peer_ratio.median:.2f} at N={b.n}"
    return text + "."


def _n(c):
    return c.n


def answer(view):
    """The study's answer first: the verdict, how many rounds the figures rest on, and per
    build what each program's curve says."""
    blocks = []
    mark = headline.interrupted(view.meta)
    if mark:
        blocks.append(v.Banner(mark, "bad"))
    found = verdict.banner(view.meta.noise, verdict.SHOWN)
    if found:
        blocks.append(found)
    if view.meta.study.short:  # what would settle it, beside the verdict
        blocks.append(v.Banner(view.meta.study.short, "note"))
    rounds = [c.rounds for c in view.cells if c.ns is not None]
    few = [c.coverage for c in view.cells if c.ns is not None and _covers(c)]
    if rounds:
        text = f"The figures rest on {min(rounds)} to {max(rounds)} round(s) per block"
        if few:
            text += (
                f"; {len(few)} cell(s) have too few rounds for 95% (coverage down to "
                f"{min(few):.0%}): their intervals are the rounds' range"
            )
        blocks.append(v.Text(text + "."))
    by = {}
    for s in view.slopes:
        by.setdefault((s.program, s.build), []).append(s)
    programs = list(dict.fromkeys(c.program for c in view.ordered()))
    for build in view.builds:
        lines = [curve_line(view, p, build, by.get((p, build), [])) for p in programs]
        lines = [x for x in lines if x]
        if lines:
            blocks += [v.Heading(build), v.Lines(lines)]
    blocks.append(v.Text(SLOPE_LEGEND))
    return v.Section("answer", "What the curve says", blocks)


FIGURES = {  # stem: (alt, caption), in the order the plots are drawn
    "scale": (
        "ns per multiply-add against N, with intervals, one panel a build",
        "ns per multiply-add against N on a log scale, with each interval (median over "
        "rounds); one panel a build; each program its own colour and marker in every plot, "
        "a peer in its program's colour, dashed. The cache boundaries are marked: solid for "
        "the three matrices, dotted for a column walk.",
    ),
    "scale-penalty": (
        "the penalty against the peer per program and N, with its interval",
        "The penalty against the peer: ns over the peer's of the same build, N and round, "
        "with its interval; the dashed line at 1.00 is as fast as the peer.",
    ),
    "scale-counts": (
        "the timed figure above the counted misses per multiply-add of each cache level",
        "The timed figure above the counted misses per multiply-add of D1, the L2 and the "
        "last level, one column a counted build, on one N axis: a cliff in time lines up with "
        "a rise in misses (a count of 0 is not drawn).",
    ),
}


def plots(view):
    """The plots this study wrote, each once (its SVG before its PNG); else why there are
    none."""
    written = {os.path.basename(f): f for f in view.plots}
    out = []
    for stem, (alt, caption) in FIGURES.items():
        paths = [written[f"{stem}.{x}"] for x in ("svg", "png") if f"{stem}.{x}" in written]
        if paths:
            out.append(v.Plot(paths, alt, caption))
    return v.Section("plots", "Plots", out or [v.Text(view.plot_note or "no plot")], on=v.FILES)


def sections(view):
    """The study's sections: its answer, the plots, the figures, then how it was made."""
    base = view.plist.baseline
    out = [answer(view), plots(view)]
    figures = [
        _pivot(view, lambda c: _sure(c, "ns")),
        v.Text("Rounds per build and N, and the true coverage of their intervals:"),
        rounds_table(view),
        v.Text(
            "+-x%: the interval's farther end from the median; ~75%: fewer rounds than a 95% "
            "interval needs, and the coverage of the range they span; *: short runs batched "
            "within each round."
        ),
    ]
    out.append(v.Section("ns-per-multiply-add", "ns per multiply-add", figures))
    if any(c.peer_ratio is not None for c in view.cells):
        value = lambda c: _sure(c, "peer_ratio")
        out.append(
            v.Section(
                "peer",
                "Penalty against the peer",
                [
                    v.Text(
                        "ns over the peer's of the same build, N and round; the median over rounds."
                    ),
                    _pivot(view, value, lambda c: c.peer_ratio is not None),
                ],
            )
        )
    if any(c.ratio is not None and c.program != base for c in view.cells):
        only = lambda c: c.ratio is not None and c.program != base
        out.append(
            v.Section(
                "baseline",
                f"Penalty against {base}",
                [
                    v.Text(
                        f"Where N fits its arrays; ns over {base}'s of the same build, N and round."
                    ),
                    _pivot(view, lambda c: _sure(c, "ratio"), only),
                ],
                on=v.FILES,
            )
        )
    out.append(v.Section("slopes", "Slope in each cache regime", [slope_table(view)]))
    count_body = [v.Lines(count_lines(view))]
    if view.counts:
        count_body = [
            count_table(view),
            v.Text(
                "Per multiply-add, of the timed passes only (suite.py count): instructions and "
                "data misses of D1, the L2 and the last level; ns/madd: the timed figure at the "
                "same N."
            ),
        ] + count_body
    out.append(v.Section("counted-misses", "Counted misses", count_body))
    found = verdict.section(view.meta.noise)
    if found:
        out.append(found)
    if view.failures:
        out.append(v.Section("failures", "Failures", [v.Lines(tc.failure_lines(view.failures))]))
    if view.not_run:
        out.append(v.Section("not-run", "Not run", [v.Lines(view.not_run)], on=v.FILES))
    out.append(v.Section("study", "The study", [v.Lines(budget_lines(view))]))
    out.append(
        v.Section(
            "cache-boundaries",
            "Cache boundaries",
            [
                v.Text(
                    "Where each footprint reaches each cache's size: the three matrices take "
                    "12·N² bytes; a column walk of one N×N int matrix touches one line in each of "
                    "its N rows, N·line bytes, and the next column reuses those lines only while "
                    "all of them stay in the cache. Marked on every plot."
                ),
                boundary_table(view),
                regime_table(view),
            ],
        )
    )
    out.append(
        v.Section(
            "ops",
            "Multiply-adds",
            [
                ops_table(view),
                v.Text(
                    f"From N = {madds.FIRST_WRAP} on N·N·N·passes exceeds 32 bits: the programs "
                    "print the wrapped count and a wrong ns figure; the suite's figures divide "
                    "by the exact count."
                ),
            ],
            on=v.FILES,
        )
    )
    out.append(
        v.Section(
            "setup",
            "Machine, builds, options",
            [v.Lines(view.header), header.options_table(view.meta.options)],
            on=v.PAGE,
        )
    )
    return out


def _pivot(view, value, only=lambda c: True):
    return tc.pivot_table(view.cells, view.plist, view.builds, value, only)


def document(view):
    """The study as a report View: scale.md, report.html and the console render it."""
    return v.View(f"{header.TITLE}: scale", header.lead(view.meta), view.header, sections(view))
