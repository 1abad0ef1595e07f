"""The scale study's report: the sections of a scaling.ScaleResult (a title and lines each, a
line a string or a table.Table), which scale.md, the console and report.html render alike."""

from ..analysis import scaling
from ..core import comparison, madds, stats
from ..running import cachemodel, scaleplan
from . import countview, header, headline, table, timingview, verdict, view as v
from . import timingtables as tc

SLOPE_LEGEND = (
    "slope: the least-squares slope of log(ns per multiply-add) against log(N) over the grid "
    "points of the regime (its standard error from three points on): 0 where the cost per "
    "multiply-add stays flat as N grows, +1 where it grows in proportion to N; the number of "
    "points in brackets."
)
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


def _builds(r):
    return r.meta.options["builds"]


def budget_lines(r):
    s, o = r.meta.study, r.meta.options
    took = s.seconds if s.total_seconds is None else s.total_seconds
    lines = [
        f"grid: {' '.join(map(str, r.dims))} (N from {min(r.dims)} to {max(r.dims)}); "
        f"programs: {' '.join(o['programs'])}; seed {o['seed']}",
        f"budget: {s.budget:g} s; the study took {took:g} s "
        f"({'OVER' if s.within_budget is False else 'within'} the budget): first rounds "
        f"{s.first_round_seconds:g} s, further rounds {s.more_rounds_seconds:g} s with the "
        f"counts beside them ({s.count_seconds:g} s), the rest exports",
        header.order_line(s.pad_var, s.pad_max, s.pinning),
    ]
    by = {}  # one line a reason: the builds' N it left out
    for x in s.skipped:
        by.setdefault(x["reason"], {}).setdefault(x["build"], []).append(x["n"])
    for reason, builds in by.items():
        where = "; ".join(f"{b} N={' '.join(map(str, sorted(ns)))}" for b, ns in builds.items())
        lines.append(f"left out: {where}: {reason}")
    return lines


def rounds_table(r):
    """Rounds of each block and the true coverage of its intervals, build by N."""
    by = {}
    for c in r.cells:
        prev = by.get((c.build, c.n))
        if c.ns is not None and (prev is None or c.rounds > prev[0]):
            by[(c.build, c.n)] = (c.rounds, c.coverage)
    dims = sorted({n for _, n in by})
    text = lambda b, n: f"{by[b, n][0]} ({by[b, n][1]:.0%})" if (b, n) in by else ""
    rows = [[b] + [text(b, n) for n in dims] for b in _builds(r) if any(x == b for x, _ in by)]
    return table.Table(["build"] + [f"N={n}" for n in dims], rows, set(range(1, len(dims) + 1)))


def boundary_table(r):
    rows = []
    for b in r.boundaries:
        first = next((n for n in sorted(r.dims) if n >= b.n), "past the grid")
        size = cachemodel.size_text(b.size)
        rows.append([scaling.FOOTPRINTS[b.footprint], b.name, size, f"{b.n:.1f}", first])
    heads = ["footprint", "cache", "size", "reaches it at N", "first grid N at or past it"]
    return table.Table(heads, rows, {3, 4})


def regime_table(r):
    run = r.ran()
    rows = [
        [g.index, g.span(), g.label, " ".join(str(n) for n in run if g.holds(n)) or "-"]
        for g in r.regimes
    ]
    return table.Table(["regime", "N", "where the data fits", "grid N in it"], rows, {0}, keys=2)


def _slope(fit):
    if fit.slope is None:
        return f"- ({fit.points} pt)" if fit.points else ""
    err = f" ±{fit.stderr:.2f}" if fit.stderr is not None else ""
    return f"{fit.slope:+.2f}{err} ({fit.points} pts)"


def slope_table(r):
    by = {(s.program, s.build): {} for s in r.slopes}
    for s in r.slopes:
        by[(s.program, s.build)][s.regime] = s.fit
    order = {(c.program, c.build): i for i, c in enumerate(r.cells)}
    rows = [
        [p, b] + [_slope(by[(p, b)][g.index]) if g.index in by[(p, b)] else "" for g in r.regimes]
        for p, b in sorted(by, key=lambda k: order.get(k, len(order)))
    ]
    heads = ["program", "build"] + [f"{g.index}: {g.span()}" for g in r.regimes]
    right = set(range(2, len(heads)))
    return table.Table(heads, rows, right, caption="slope by cache regime", keys=2)


def count_table(r, plist):
    ns = {c.cell: c for c in r.cells}
    rows = []
    for c in tc.ordered(r.counts, plist, _builds(r)):
        cell = ns.get((c.build, c.program, c.n))
        g = scaling.regime_of(r.regimes, c.n)
        rows.append(
            [c.program, c.build, c.n, g.index if g else "-", tc.figure(cell) if cell else "-"]
            + [
                countview.per_madd(getattr(c, f"{k}_per_madd"), 4, "-")
                for k in ("instr", "d1_miss", "l2_miss", "ll_miss")
            ]
        )
    heads = ["program", "build", "N", "regime", "ns/madd", "instr", "D1 miss", "L2 miss", "LL miss"]
    return table.Table(heads, rows, set(range(2, 9)))


def count_lines(r):
    c = r.meta.counting
    if c.get("off"):
        return [f"not counted: {c['off']}"]
    lines = []
    if "seconds" in c:
        lines.append(
            f"counted {len(r.counts)} cell(s) in {c['seconds']:g} s ({c['runs']} valgrind "
            f"run(s), {c['jobs']} at once; expected {c['expected']:g} s of the "
            f"{c['available']:g} s given to the counts); a counted run took "
            f"{c['slowdown_measured'] or '?'} times its timed run (expected: {c['slowdown']})"
        )
    lines.append(
        f"counted: the {scaleplan.COUNT_SIDE} N nearest the L2 boundary of the three matrices on "
        "each side of it, and in each cache regime the largest N, each where its counted run "
        f"was expected within {c.get('limit', 0):g} s ({c.get('slowdown', '?')} times its "
        "timed run; the shortest counted first, the longest left out first); one run with "
        "the machine's last level, one with the L2 as last level"
    )
    lines += [f"not countable: {b}: {why}" for b, why in (c.get("not_countable") or {}).items()]
    for key, what in (
        ("left_out_for_budget", "left out for the budget"),
        ("not_started", "not counted, the counts' time was up (not started, or stopped)"),
    ):
        if c.get(key):
            lines.append(f"{what}: " + ", ".join(f"{b} {p} N={n}" for b, p, n in c[key]))
    return lines + countview.failed(r.count_failures)


def ops_table(r):
    run = sorted({c.n for c in r.cells if c.ns is not None})
    wraps = any(madds.ops_wrap(n) for n in run)  # the note column only where it says something
    note = "wraps: the programs' own count and ns figure are wrong"
    rows = [
        [n, madds.iterations(n), madds.exact_ops(n), madds.reported_ops(n)]
        + ([note if madds.ops_wrap(n) else ""] if wraps else [])
        for n in run
    ]
    heads = ["N", "passes", "multiply-adds (exact)", "printed (32-bit)"]
    return table.Table(heads + (["note"] if wraps else []), rows, {0, 1, 2, 3})


def _sure(c, kind):
    """A penalty ("ratio" or "peer_ratio") and how sure it is: the interval's +-x% from the
    rounds of a 95% interval on, else the coverage of the range of its few rounds (~75%),
    never a +-0% that would read as exact."""
    interval = getattr(c, kind)
    if interval is None:
        return "-"
    if c.two_groups is not None and c.shape_of == kind:
        return tc.groups_text(c)
    cap = " (cap)" if c.capped and interval.half_width() > c.target else ""
    return tc.shaped(c, kind) + tc.plus_minus(interval) + cap


def curve_line(r, program, build, slopes):
    """What one program's curve says in one build: its figure at the first and the last N it
    ran, and its slope in each cache regime; '' where it has no figure."""
    mine = sorted(
        (c for c in r.cells if c.program == program and c.build == build and c.ns),
        key=lambda c: c.n,
    )
    if not mine:
        return ""
    first, last = mine[0], mine[-1]
    text = f"{program}: {table.ns(first.ns.median)} ns per multiply-add at N={first.n}"
    if last is not first:
        times = comparison.figure(last.ns.median / first.ns.median)
        text += f", {table.ns(last.ns.median)} at N={last.n} ({times} times)"
    fits = [
        f"{s.fit.slope:+.2f} at {g.span()} ({s.fit.points} pts)"
        for g in r.regimes
        for s in slopes
        if s.regime == g.index and s.fit.slope is not None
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


def answer(r):
    """The study's answer first: the verdict, how many rounds the figures rest on, and per
    build what each program's curve says."""
    blocks = []
    mark = headline.interrupted(r.meta)
    if mark:
        blocks.append(v.Banner(mark, "bad"))
    found = verdict.banner(r.meta.noise, verdict.SHOWN)
    if found:
        blocks.append(found)
    if r.meta.study.short:  # what would settle it, beside the verdict
        blocks.append(v.Banner(r.meta.study.short, "note"))
    timed = [c for c in r.cells if c.ns is not None]
    few = [
        c.coverage for c in timed if c.coverage is not None and not stats.full_coverage(c.coverage)
    ]
    if timed:
        lo, hi = min(c.rounds for c in timed), max(c.rounds for c in timed)
        span = f"{lo}" if lo == hi else f"{lo} to {hi}"
        text = f"The figures rest on {span} round(s) per block"
        if few:
            text += (
                f"; {len(few)} cell(s) have too few rounds for 95% (coverage down to "
                f"{min(few):.0%}): their intervals are the rounds' range"
            )
        blocks.append(v.Text(text + "."))
    by = {}
    for s in r.slopes:
        by.setdefault((s.program, s.build), []).append(s)
    programs = list(dict.fromkeys(c.program for c in r.cells))
    for build in _builds(r):
        lines = [curve_line(r, p, build, by.get((p, build), [])) for p in programs]
        lines = [x for x in lines if x]
        if lines:
            blocks += [v.Heading(build), v.Lines(lines)]
    blocks.append(v.Text(SLOPE_LEGEND))
    return v.Section("answer", "What the curve says", blocks)


def sections(r, plist, head, written):
    """The study's sections: its answer, the plots, the figures, then how it was made."""
    base = plist.baseline

    def pivot(value, only=lambda c: True):
        return tc.pivot_table(r.cells, plist, _builds(r), value, only)

    out = [answer(r), timingview.plots(FIGURES, written)]
    figures = [
        pivot(tc.ns_value),
        v.Text("Rounds per build and N, and the true coverage of their intervals:"),
        rounds_table(r),
        v.Text(
            "+-x%: the interval's farther end from the median; ~75%: fewer rounds than a 95% "
            "interval needs, and the coverage of the range they span; *: short runs batched "
            "within each round."
        ),
    ]
    out.append(v.Section("ns-per-multiply-add", "ns per multiply-add", figures))
    if any(c.peer_ratio is not None for c in r.cells):
        text = v.Text("ns over the peer's of the same build, N and round; the median over rounds.")
        pivoted = pivot(lambda c: _sure(c, "peer_ratio"), lambda c: c.peer_ratio is not None)
        out.append(v.Section("peer", "Penalty against the peer", [text, pivoted]))
    only = lambda c: c.ratio is not None and c.program != base
    if any(only(c) for c in r.cells):
        text = v.Text(f"Where N fits its arrays; ns over {base}'s of the same build, N and round.")
        pivoted = pivot(lambda c: _sure(c, "ratio"), only)
        out.append(v.Section("baseline", f"Penalty against {base}", [text, pivoted], on=v.FILES))
    out.append(v.Section("slopes", "Slope in each cache regime", [slope_table(r)]))
    count_body = [v.Lines(count_lines(r))]
    if r.counts:
        count_body = [
            count_table(r, plist),
            v.Text(
                "Per multiply-add, of the timed passes only (suite.py count): instructions and "
                "data misses of D1, the L2 and the last level; ns/madd: the timed figure at the "
                "same N."
            ),
        ] + count_body
    out.append(v.Section("counted-misses", "Counted misses", count_body))
    found = verdict.section(r.meta.noise)
    if found:
        out.append(found)
    if r.failures:
        out.append(v.Section("failures", "Failures", [v.Lines(tc.failure_lines(r.failures))]))
    if r.not_run:
        out.append(v.Section("not-run", "Not run", [v.Lines(r.not_run)], on=v.FILES))
    out.append(v.Section("study", "The study", [v.Lines(budget_lines(r))]))
    boundaries = v.Text(
        "Where each footprint reaches each cache's size: the three matrices take "
        "12·N² bytes; a column walk of one N×N int matrix touches one line in each of "
        "its N rows, N·line bytes, and the next column reuses those lines only while "
        "all of them stay in the cache. Marked on every plot."
    )
    blocks = [boundaries, boundary_table(r), regime_table(r)]
    out.append(v.Section("cache-boundaries", "Cache boundaries", blocks))
    wrap = v.Text(
        f"From N = {madds.FIRST_WRAP} on N·N·N·passes exceeds 32 bits: the programs "
        "print the wrapped count and a wrong ns figure; the suite's figures divide "
        "by the exact count."
    )
    out.append(v.Section("ops", "Multiply-adds", [ops_table(r), wrap], on=v.FILES))
    setup = [v.Lines(head), header.options_table(r.meta.options)]
    out.append(v.Section("setup", "Machine, builds, options", setup, on=v.PAGE))
    return out


def document(r, plist, head, written):
    """The study as a report View (head: its header lines): scale.md, report.html and the
    console render it."""
    title = f"{header.TITLE}: scale"
    return v.View(title, header.lead(r.meta), head, sections(r, plist, head, written))
