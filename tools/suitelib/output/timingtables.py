"""The timing mode's tables as text: the details table and its legend, the pivots by N, the
cells' order and the forms of their figures. The same text serves every writer."""

from ..core import comparison, madds, stats
from ..running.rounds import SHORT_MS
from . import table

FEWEST = stats.min_rounds()  # the fewest rounds whose interval reaches 95%


def legend(baseline):
    return [
        "ns/madd: nanoseconds per multiply-add from the measured milliseconds and the exact "
        "64-bit operation count: the median over rounds of each round's figure. own: the "
        "program's own printed figure (32-bit, rounded).",
        "95% CI: the interval that holds the true median with 95% probability (order "
        "statistics over the rounds). +-x%: its farther end from the median; [lo-hi]: an "
        "interval whose ends lie unequally far from it, or one clear of 1.00 that +-x% would "
        "show reaching it. ~c%: fewer rounds than a 95% interval "
        "needs: the rounds' range holds the median with c% only.",
        f"*: the program's runs took under {SHORT_MS} ms, so each round ran it again until its "
        "runs added up to the minimum time (--min-time); the round's figure is their mean.",
        f"vs {baseline}: the penalty, the program's figure over {baseline}'s of the same build, "
        "N and round; the median over rounds. vs peer: the same against the program a user "
        "would write instead.",
        "status: each cell's widest penalty interval: within the target (settled), within "
        "+-5%, or wider; few: fewer rounds than a 95% interval needs.",
        "x scalar, x vector: the figure as a multiple of the time one multiply-add takes at the "
        "build's measured scalar and vector limits (bin/calibrate).",
        "timer res: the 1 ms timer step relative to the time behind one round's figure.",
        "rounds: the rounds the cell got; after the first ones only the builds and N whose "
        "penalties were not yet within the target ran again. outliers: rounds beyond 3.5 "
        "scaled median absolute deviations from the median (of the penalty, else of ns).",
        "A or B (two groups): the rounds fall in two separate groups, at levels A and B; the "
        "median between them would describe neither. (cap): the time cap came before the "
        "interval reached the target.",
        "Size=: the program's Size= item (heap span for the array programs), against the "
        "nominal 12*N*N bytes.",
        f"op count wraps: from N = {madds.FIRST_WRAP} on, N*N*N*n exceeds 32 bits; the program "
        "prints the wrapped count and a wrong own figure, the ns/madd column is still exact.",
    ]


STATUS_TEXT = {"target": "settled", "wide": "+-5%", "wider": "wider", "few": "few"}


def figure(cell):
    if cell.ns is None:
        return "FAIL"
    few = "~" if cell.coverage is not None and not stats.full_coverage(cell.coverage) else ""
    return table.ns(cell.ns.median) + ("*" if cell.batched else "") + few


def span(interval, fmt=table.num):
    return "-" if interval is None else f"{fmt(interval.lo)}-{fmt(interval.hi)}"


def plus_minus(interval, fmt=table.num):
    """How sure a figure is, after it (comparison.sureness)."""
    return "" if interval is None else " " + comparison.sureness(interval, fmt)


def two(low, high, fmt=table.num):
    """The one form of a figure whose rounds fall in two groups, in every writer."""
    return f"{fmt(low)} or {fmt(high)}"


def groups_text(cell, fmt=table.num):
    return two(cell.two_groups.low, cell.two_groups.high, fmt)


def shaped(cell, kind):
    """A penalty ("ratio", "peer_ratio" or "gcc_ratio") for the tables: its two levels where
    the rounds fall in two groups, else its median."""
    if cell.two_groups is not None and cell.shape_of == kind:
        return groups_text(cell)
    interval = getattr(cell, kind)
    return table.num(None if interval is None else interval.median)


def size_ratio(c):
    return f"{c.size / c.nominal:.2f}x" if c.ns is not None and c.nominal else "-"


# The details table's columns: (heading, aligned right, the cell's text); {base}: the baseline.
COLUMNS = (
    ("program", False, lambda c: c.program),
    ("build", False, lambda c: c.build),
    ("N", True, lambda c: c.n),
    ("ns/madd", True, figure),
    ("95% CI", True, lambda c: span(c.ns, table.ns)),
    ("own", True, lambda c: c.own_ns if c.ns is not None else "-"),
    ("vs {base}", True, lambda c: shaped(c, "ratio")),
    ("95% CI", True, lambda c: span(c.ratio)),
    ("peer", False, lambda c: c.peer or ""),
    ("vs peer", True, lambda c: shaped(c, "peer_ratio") if c.peer else ""),
    ("95% CI", True, lambda c: span(c.peer_ratio) if c.peer else ""),
    ("x scalar", True, lambda c: table.num(c.x_scalar, 1)),
    ("x vector", True, lambda c: table.num(c.x_vector, 1)),
    ("Size=", True, lambda c: c.size if c.ns is not None else "-"),
    ("Size/nominal", True, size_ratio),
    ("timer res", True, lambda c: f"{c.resolution:.1%}" if c.resolution is not None else "-"),
    ("rounds", True, lambda c: c.rounds),
    ("outliers", True, lambda c: c.outliers),
    ("status", False, lambda c: STATUS_TEXT.get(c.status, "-")),
    ("notes", False, lambda c: "; ".join(c.notes)),
)


def ordered(cells, plist, builds=()):
    """By build in the given order, then the programs before the peers, each in the list's
    order (names not in an order after those in it, by name), then N."""
    rank = lambda value, order: (order.index(value), "") if value in order else (len(order), value)
    builds, names = list(builds), list(plist.names)
    key = lambda c: (rank(c.build, builds), plist.group(c.program), rank(c.program, names), c.n)
    return sorted(cells, key=key)


def details_table(cells, plist, builds=()):
    heads = [h.format(base=plist.baseline) for h, _, _ in COLUMNS]
    rows = [[text(c) for _, _, text in COLUMNS] for c in ordered(cells, plist, builds)]
    right = {i for i, (_, r, _) in enumerate(COLUMNS) if r}
    return table.Table(heads, rows, right, cls="details", keys=3)


def pivot_table(cells, plist, builds=(), value=figure, only=lambda c: True):
    """One row per program and build, one column per N; a rule row between the programs and
    the peers of a build."""
    dims = sorted({c.n for c in cells})
    rows = {}
    for c in ordered(cells, plist, builds):
        if only(c):
            rows.setdefault((c.program, c.build), {})[c.n] = value(c)
    body, last = [], None
    for (p, b), by_n in rows.items():
        if last is not None and last != (b, plist.group(p)) and last[0] == b:
            body.append(["peers:", b] + [""] * len(dims))
        last = (b, plist.group(p))
        body.append([p, b] + [by_n.get(n, "") for n in dims])
    return table.Table(
        ["program", "build"] + [f"N={n}" for n in dims], body, set(range(2, 2 + len(dims))), keys=2
    )


def ns_value(c):
    if c.two_groups is not None and c.shape_of == "ns":
        return groups_text(c, table.ns)
    if c.ns is None:
        return figure(c)
    return table.ns(c.ns.median) + ("*" if c.batched else "") + plus_minus(c.ns, table.ns)


def compared_value(c, kind):
    """A comparison of the cell (core.comparison's kind) for the tables by N: its two levels
    where its rounds fall in two groups, else its median and how sure it is; (cap) where the
    time cap left it wider than the target."""
    found = c.compared(kind)
    if found is None:
        return "-"
    if found.groups is not None:
        return two(found.groups.low, found.groups.high)
    cap = " (cap)" if c.capped and found.width > c.target else ""
    return comparison.interval_text(found.interval) + cap


def failure_lines(failures):
    return [
        f"{r.build} {r.program} N={r.n} round {r.round} run {r.run}: {r.reason}" for r in failures
    ]
