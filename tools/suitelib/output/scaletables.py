"""The scale study's figures: a View of everything the study found, and its sections (a title
and lines each, a line a string or a table.Table), which scale.md, the console and report.html
render alike."""

from dataclasses import dataclass, field

from ..analysis import scaling
from ..core import counts, stats
from . import cells as tc, table


@dataclass
class View:
    meta: dict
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
    s = view.meta["study"]
    o = view.meta["options"]
    lines = [
        f"grid: {' '.join(map(str, view.dims))} (N from {min(view.dims)} to {max(view.dims)}); "
        f"programs: {' '.join(o['programs'])}; seed {o['seed']}",
        f"budget: {s['budget']:g} s; the study took {s.get('total_seconds', s['seconds']):g} s "
        f"({'within' if s.get('within_budget', True) else 'OVER'} the budget): first rounds "
        f"{s['first_round_seconds']:g} s, counts {s['count_seconds']:g} s, further rounds "
        f"{s['more_rounds_seconds']:g} s, the rest exports",
        "order: shuffled per round from the seed, side-by-side cells counterbalanced; "
        f"environment padded by {s['pad_var']} of 0-{s['pad_max'] - 1} bytes per run; "
        f"{s['pinning']}",
    ]
    lines += [f"left out: {x['build']} N={x['n']}: {x['reason']}" for x in s["skipped"]]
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
    return table.Table(["regime", "N", "where the data fits", "grid N in it"], rows, {0})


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
    return table.Table(heads, rows, set(range(2, len(heads))))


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
    r = view.meta.get("counting") or {}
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
        "counted: in each cache regime, the largest N whose counted run was expected within "
        f"{r.get('limit', 0):g} s ({r.get('slowdown', '?')} times its timed run); one run with "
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
            "not started, the counts' time was up: "
            + ", ".join(f"{b} {p} N={n}" for b, p, n in r["not_started"])
        )
    lines += [
        f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}"
        for f in view.count_failures
    ]
    return lines


def ops_table(view):
    run = sorted({c.n for c in view.cells if c.ns is not None})
    rows = [
        [
            n,
            counts.iterations(n),
            counts.exact_ops(n),
            counts.reported_ops(n),
            "wraps: the programs' own count and ns figure are wrong" if counts.ops_wrap(n) else "",
        ]
        for n in run
    ]
    return table.Table(
        ["N", "passes", "multiply-adds (exact)", "printed (32-bit)", ""], rows, {0, 1, 2, 3}
    )


def noise_lines(meta):
    """The A/A pairs with their rounds and coverage. Only a pair whose interval holds 95% is
    judged: with fewer rounds the interval is the rounds' range, and one round is a point."""
    if (meta.get("noise") or {}).get("unmeasured"):
        return tc.verdict_lines(meta)
    pairs = (meta.get("noise") or {}).get("aa", [])
    if not pairs:
        return ["noise floor: no A/A pair in this study (a program with a twin, and the twin)"]
    judged = [p for p in pairs if p["coverage"] >= stats.LEVEL]
    rows = [
        [
            f"{p['program']} / {p['twin']}",
            p["build"],
            p["n"],
            f"{p['ratio']:.3f}",
            f"{p['lo']:.3f}-{p['hi']:.3f}",
            p["rounds"],
            f"{p['coverage']:.0%}",
            ("clear of 1.00" if p["off"] else "") if p in judged else "too few rounds",
        ]
        for p in pairs
    ]
    heads = ["A/A pair", "build", "N", "ratio", "interval", "rounds", "coverage", ""]
    lines = [
        "The same program under two names: their ratio should be 1.00. A study is judged only "
        f"where every interval holds 95% ({stats.min_rounds()} rounds or more).",
        "",
        table.Table(heads, rows, {2, 3, 4, 5, 6}),
        "",
    ]
    return lines + tc.verdict_lines(meta)


def _covers(c):
    return "" if c.coverage is None or c.coverage >= stats.LEVEL else "~"


PLOTS = "Plots"  # the section a page may show the plots in, not only name them


def sections(view):
    """[(title, lines)] in the order of scale.md."""
    base = view.plist.baseline
    out = [("The study", budget_lines(view))]
    out.append(
        (
            "Cache boundaries",
            [
                "Where each footprint reaches each cache's size: the three matrices take "
                "12·N² bytes; a column walk of one N×N int matrix touches one line in each of "
                "its N rows, N·line bytes, and the next column reuses those lines only while "
                "all of them stay in the cache. Marked on every plot.",
                "",
                boundary_table(view),
                "",
                regime_table(view),
            ],
        )
    )
    out.append(
        (
            "ns per multiply-add",
            [
                tc.pivot_table(view.cells, view.plist, view.builds, tc.ns_value),
                "",
                "Rounds per build and N, and the true coverage of their intervals:",
                "",
                rounds_table(view),
                "",
                "+-x%: the interval's farther end from the median; ~: fewer rounds than a 95% "
                "interval needs (the coverage above says what it holds); *: short runs batched "
                "within each round.",
            ],
        )
    )
    if any(c.peer_ratio is not None for c in view.cells):
        value = lambda c: f"{tc.peer_value(c)}{_covers(c)}"
        out.append(
            (
                "Penalty against the peer",
                [
                    "ns over the peer's of the same build, N and round; the median over rounds.",
                    "",
                    tc.pivot_table(
                        view.cells,
                        view.plist,
                        view.builds,
                        value,
                        lambda c: c.peer_ratio is not None,
                    ),
                ],
            )
        )
    if any(c.ratio is not None and c.program != base for c in view.cells):
        only = lambda c: c.ratio is not None and c.program != base
        out.append(
            (
                f"Penalty against {base}",
                [
                    f"Where N fits its arrays; ns over {base}'s of the same build, N and round.",
                    "",
                    tc.pivot_table(view.cells, view.plist, view.builds, tc.ratio_value, only),
                ],
            )
        )
    out.append(("Slope in each cache regime", [slope_table(view), "", SLOPE_LEGEND]))
    count_body = count_lines(view)
    if view.counts:
        count_body = [
            count_table(view),
            "",
            "Per multiply-add, of the timed passes only (suite.py count): instructions and "
            "data misses of D1, the L2 and the last level; ns/madd: the timed figure at the "
            "same N.",
            "",
        ] + count_body
    out.append(("Counted misses", count_body))
    out.append(
        (
            "Multiply-adds",
            [
                ops_table(view),
                "",
                "From N = 1626 on N·N·N·passes exceeds 32 bits: the programs print the wrapped "
                "count and a wrong ns figure; the suite's figures divide by the exact count.",
            ],
        )
    )
    out.append(("Noise floor", noise_lines(view.meta)))
    if view.failures:
        out.append(("Failures", tc.failure_lines(view.failures)))
    if view.not_run:
        out.append(("Not run", [f"- {m}" for m in view.not_run]))
    out.append((PLOTS, [view.plot_note]))
    return out


def console(view):
    """The console's lines: the header, the budget, the boundaries, the figures, the slopes
    and the counts."""
    lines = view.header + [""] + budget_lines(view) + ["", boundary_table(view), ""]
    lines += [tc.pivot_table(view.cells, view.plist, view.builds, tc.ns_value), ""]
    lines += [rounds_table(view), ""]
    if any(c.peer_ratio is not None for c in view.cells):
        lines += [
            "penalty against the peer:",
            tc.pivot_table(
                view.cells,
                view.plist,
                view.builds,
                tc.peer_value,
                lambda c: c.peer_ratio is not None,
            ),
            "",
        ]
    lines += [slope_table(view), "", SLOPE_LEGEND, ""]
    if view.counts:
        lines += [count_table(view), ""]
    lines += count_lines(view)
    lines += ["", noise_lines(view.meta)[-1]]
    if view.failures:
        lines += ["", f"{len(view.failures)} failed run(s), kept out of the figures:"]
        lines += tc.failure_lines(view.failures)
    if view.not_run:
        lines += ["", f"not run: {len(view.not_run)} cell(s) or block(s), listed in scale.md"]
    return [table.text(x) for x in lines]
