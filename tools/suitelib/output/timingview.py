"""A timing run as a report View: the answer first (per build the penalties by N with their
intervals, coloured by what they show, the A/A pairs beside them and one sentence per
program, under the verdict), then the plots, the counts of a counted run, the figures by N,
the noise floor, the failures, the setup and the details folded."""

import os

from ..core import comparison, sides
from . import timingtables as tc, countview, headline, nextstep, verdict, view as v
from .header import TITLE, lead, options_table, stop_text


def short(mark):
    """A comparison in a few characters: its median with how sure it is ('+-w%', '[lo-hi]'
    for a lopsided interval, '~c%' from too few rounds), or its two levels."""
    if mark.groups:
        return tc.two(mark.groups.low, mark.groups.high, comparison.figure)
    return comparison.interval_text(mark.interval)


def reading(baseline):
    """How to read the console's short forms."""
    return [
        f"x +-y%: the penalty, the median over rounds of the program's figure over {baseline}'s "
        "(on a 'vs' line: over the peer's) in the same build, N and round, and the farther end "
        "of its 95% interval from it; x [lo-hi]: an interval whose ends lie unequally far from "
        "the median, or one clear of 1.00 that +-y% would show reaching it. Within +-2% a "
        "figure is settled; an interval that reaches 1.00 within it "
        "is no measurable difference, a wider one cannot tell the two apart. a or b: the "
        "rounds fall in two groups, at a and at b. x ~c%: too few rounds for 95%: the rounds' "
        "range holds the median with c% only. vs gcc (Clang builds): clang/gcc, the program's "
        "figure over its figure in the GCC build of the same flags, N and round; below 1.00 "
        "Clang's code is faster."
    ]


def mark_cell(mark, n):
    """One comparison: its median (or its two groups) and interval, coloured by what it shows."""
    if mark is None:
        attrs = (("data-n", n), ("title", "no figure"))
        return v.TableCell("\u2013", short="", kind="none", attrs=attrs)
    iv, g, kind = mark.interval, mark.groups, mark.finding
    value = tc.two(g.low, g.high) if g else f"{iv.median:.2f}"
    said = (("data-kind", kind), ("title", headline.KIND_TEXT[kind]))
    return ratio_cell(n, value + ("~" if mark.few else ""), iv.lo, iv.hi, short(mark), kind, said)


def ratio_cell(n, value, lo, hi, short, kind, said):
    """A ratio at one N: its figure with its interval after it, its console form, coloured by
    what it shows; said: the attributes after data-n (what it shows and its title)."""
    detail = f"{lo:.2f}\u2013{hi:.2f}"
    return v.TableCell(value, detail, short=short, kind=kind, attrs=(("data-n", n), *said))


def headline_table(b, plist):
    """A build's penalties by N: a line per program and whom it is against, the peers under a
    rule row."""
    against = any(r.against != plist.baseline for r in b.lines)
    heads = ["program"] + (["against"] if against else []) + [f"N={n}" for n in b.dims]
    first = len(heads) - len(b.dims)
    rows, group = [], False
    for r in b.lines:
        if plist.group(r.program) and not group:
            rows.append(v.Rule("peers: what a user would write instead", "peers:"))
            group = True
        # on the console: the program on its first line, whom a line is against on the others
        short = r.program if r.against == plist.baseline else f"{r.program} vs {r.against}"
        short = short if r.first else f"  vs {r.against}"
        cells = [v.TableCell(r.program if r.first else "", short=short, header=True)]
        cells += [v.TableCell(r.against, short="")] if against else []
        cells += [mark_cell(r.marks.get(n), n) for n in b.dims]
        rows.append(v.Row(cells, (("data-program", r.program), ("data-against", r.against))))
    return v.Table(
        heads,
        rows,
        set(range(first, len(heads))),
        caption="penalty: median and 95% interval"
        + ("" if against else f", against {plist.baseline}"),
        cls="headline",
        attrs=(("data-build", b.name),),
        keys=first,
    )


def run_line(meta):
    r = meta.run
    if "rounds" not in r:
        return ""
    return f"{r['rounds']} round(s) in {r.get('seconds', 0):g} s; stopped: {stop_text(r)}."


KEY = v.Key(list(headline.KIND_TEXT.items()))


def counted_refs(reasons, build, program, dims):
    """'17.1 vs 7.16': the memory references per multiply-add of a program and its peer as
    counted (their range where the N differ by more than a rounding), or '' without counts."""
    found = [((reasons or {}).get((build, program, n)) or {}).get("peer") for n in dims]
    found = [r for r in found if r]
    if not found:
        return ""

    def span(key):
        lo, hi = (comparison.figure(f(r[key] for r in found)) for f in (min, max))
        return lo if lo == hi else f"{lo}-{hi}"

    return f"{span('mem_refs_per_madd')} vs {span('other_mem_refs_per_madd')}"


def build_name(meta, build):
    flags = (meta.builds.get(build) or {}).get("flags")
    return build + (f" ({flags})" if flags else "")


def answer_table(cells, plist, builds, meta, reasons=None):
    """Per build, the time of each program that has a peer over the peer's by N (what the
    checked array costs against what a user would write instead); where the programs were
    counted, their memory references per multiply-add beside it (the reason the time ratio
    follows on the machine at hand)."""
    dims = sorted({c.n for c in cells})
    by = {c.cell: c for c in cells}
    pairs = [(p, plist.peer[p]) for p in plist.names if p in plist.peer]
    refs = any(counted_refs(reasons, b, p, dims) for b in builds for p, _ in pairs)
    rows = []
    for b in builds:
        mine = []
        for program, peer in pairs:
            found = {n: by.get((b, program, n)) for n in dims}
            marks = {n: c.compared(comparison.PEER) for n, c in found.items() if c is not None}
            if not any(marks.values()):
                continue
            cells_ = [v.TableCell(f"{program} / {peer}", header=True)]
            cells_ += [mark_cell(marks.get(n), n) for n in dims]
            cells_ += [counted_refs(reasons, b, program, dims) or "-"] if refs else []
            attrs = (("data-build", b), ("data-program", program), ("data-against", peer))
            mine.append(v.Row(cells_, attrs))
        rows += ([v.Rule(build_name(meta, b), f"{b}:")] + mine) if mine else []
    if not rows:
        return None
    return v.Table(
        ["time of program / peer"]
        + [f"N={n}" for n in dims]
        + (["memory refs/madd, counted"] if refs else []),
        rows,
        set(range(1, 1 + len(dims) + refs)),
        caption="time over the peer's, median and 95% interval",
        cls="answer",
        captioned=False,  # the console's first lines are the answer itself
    )


def status_line(noise):
    """How many of the run's figures are within the target, within +-5% and wider."""
    tally, total = noise.get("status"), noise.get("cells")
    if not tally or not total:
        return ""
    target = noise.get("target") or 0.0
    few = (
        f", {tally.get(comparison.FEW, 0)} from too few rounds" if tally.get(comparison.FEW) else ""
    )
    return (
        f"Of {total} cells, {tally.get(comparison.TARGET_OK, 0)} have every penalty within "
        f"+-{target:.0%} (settled), {tally.get(comparison.WITHIN_WIDE, 0)} within "
        f"+-{comparison.WIDE:.0%}, {tally.get(comparison.WIDER, 0)} wider{few}."
    )


def answer(meta, builds, plist, failures=(), cells=(), order=(), reasons=None):
    """The programs against their peers first, then what would make the figures wrong, how
    sure the run is and what would settle the rest, then per build its penalties, its A/A
    pairs and a sentence per program."""
    text = lambda line: v.Text(line) if line else None
    few = headline.coverage(builds)
    blocks = [
        answer_table(cells, plist, order or [b.name for b in builds], meta, reasons),
        v.Banner(headline.interrupted(meta), "bad") if meta.interrupted else None,
        verdict.banner(meta.noise, verdict.SHOWN),
        text(status_line(meta.noise or {})),
        text(nextstep.line(meta, cells, plist)),
        text(run_line(meta)),
        few is not None
        and v.Banner(
            f"Too few rounds for 95%: the intervals cover only {few:.0%} ("
            f"{tc.FEWEST} rounds are the fewest that reach 95%).",
            "note",
        ),
        failures
        and v.Banner(
            f"{len(failures)} failed run(s), kept out of the figures: see the details.", "bad"
        ),
        v.Text(
            f"Each figure is a program's time over {plist.baseline}'s (or its peer's) in the "
            "same build, N and round: the median over the rounds, and its 95% interval. Above "
            "1.00 the program is slower."
        ),
        any(r.against == sides.GCC for b in builds for r in b.lines)
        and v.Text(
            f"{sides.GCC} (Clang builds): {sides.CLANG_RATIO}, the program's time over its "
            "time in the GCC build of the same flags, N and round; below 1.00 Clang's code "
            "is faster."
        ),
        KEY,
    ]
    blocks = [b for b in blocks if b]
    for b in builds:
        blocks.append(v.Heading(build_name(meta, b.name)))
        if not b.lines:
            blocks.append(v.Text(no_penalty(meta, plist, cells, b.name)))
            continue
        aa = verdict.build_table(meta.noise, b.name)
        blocks.append(v.Side([headline_table(b, plist)] + ([aa] if aa else [])))
        blocks.append(v.Lines(b.sentences, "lines sentences"))
    return v.Section("answer", "The answer", blocks)


PLOTS = {  # stem: (alt, caption), in the order the plots are drawn
    "plot": (
        "ns per multiply-add against N, with 95% error bars, one panel a build",
        "ns per multiply-add against N, with 95% error bars (median over rounds); one panel "
        "a build, the peers in panels of their own; each program its own colour and marker "
        "in every plot.",
    ),
    "penalty": (
        "the penalty against the baseline per program and N, with its interval",
        "The penalty against the baseline per program and N, with its 95% interval; the "
        "dashed line at 1.00 is no penalty.",
    ),
}


def plots(figures, written):
    """The plots a set drew (files.Written) in the order of figures ({stem: (alt,
    caption)}), each once, its SVG before its PNG; or why there are none."""
    by = {os.path.basename(str(f)): str(f) for f in written.plots}
    found = [
        v.Plot([by[f"{stem}.{x}"] for x in ("svg", "png") if f"{stem}.{x}" in by], alt, caption)
        for stem, (alt, caption) in figures.items()
        if f"{stem}.svg" in by or f"{stem}.png" in by
    ]
    note = v.Text(written.why_not or "no plot")
    return v.Section("plots", "Plots", found or [note], on=v.FILES)


# The comparisons with a table by N of their own: (kind, id, title, shown without a figure,
# each figure names whom it is against).
BY_N = (
    (comparison.BASELINE, "penalty", "Penalty: vs {base}", True, False),
    (comparison.PEER, "peer", "Penalty: vs the peer", False, True),
    (comparison.GCC, "clang", "clang/gcc: each Clang build against its GCC build", False, False),
)


def by_n(cells, plist, builds):
    """The figures by N, a section each: ns, the comparisons, the rounds; folded on the page."""

    def section(id_, title, value, only=lambda c: True):
        t = tc.pivot_table(cells, plist, builds, value, only)
        return v.Section(id_, title, [t], fold="by program, build and N", on=v.FILES)

    def compared(kind, named):
        value = lambda c: tc.compared_value(c, kind)
        return (lambda c: f"{value(c)} ({c.compared(kind).against})") if named else value

    out = [section("ns", "ns per multiply-add", tc.ns_value)]
    for kind, id_, title, always, named in BY_N:
        has = lambda c, kind=kind: c.compared(kind) is not None
        if always or any(has(c) for c in cells):
            title = title.format(base=plist.baseline)
            out.append(section(id_, title, compared(kind, named), has))
    out.append(section("rounds", "Rounds per cell", lambda c: c.rounds))
    return out


def no_penalty(meta, plist, cells, build):
    """Why a build has no penalty (its baseline, or every other program, has no figure), and
    where its figures are instead."""
    base, o = plist.baseline, meta.options or {}
    timed = {c.program for c in cells if c.build == build and c.ns is not None}
    limit = plist.limit.get(base)
    if base in timed:
        others = [p for p in o.get("programs") or [] if p != base and plist.twin.get(p) != base]
        why = f"{base} has its figure, and no other program has one: " + (
            "their runs failed (see the failures)" if others else "none was timed"
        )
    elif o.get("programs") and base not in o["programs"]:
        why = f"{base} has no figure: it was not timed (add it to --programs)"
    elif limit is not None and o.get("dims") and min(o["dims"]) > limit:
        why = f"{base} has no figure: it holds N up to {limit} only"
    else:
        why = f"{base} has no figure: its runs failed (see the failures)"
    return (
        f"No penalty in this build: {why}. Each program's ns per multiply-add is in the "
        "details (--details, summary.md, report.html)."
    )


def document(result, plist, header, written, counted=None, closing=(), view=None):
    """The timing run's View. result: its core.record.Result (its builds in the order of its
    options); header: the export header's lines; written: its files.Written; counted: a
    counting run's cells for the report; closing: the console's last lines (where the
    exports are); view: {"details": the details on the console too, "reasons": {(build,
    program, n): the cell's counted figures} (analysis.reasons, as summary.json has them),
    "first": a section before the answer (a change's)}."""
    view = view or {}
    meta, cells, builds = result.meta, result.cells, result.meta.options["builds"]
    first, reasons = view.get("first"), view.get("reasons")
    failures, not_run = list(result.failures), list(result.not_run)
    said = [v.Text(x) for x in reading(plist.baseline)]
    table = options_table(meta.options)
    sections = [
        first,
        answer(
            meta, headline.builds(cells, plist, builds), plist, failures, cells, builds, reasons
        ),
        v.Section("setup", "Machine, builds, options", [v.Lines(header)]),
        v.Section("legend", "Reading", said, on=(v.CONSOLE,)),
        plots(PLOTS, written),
        countview.in_timing(counted, plist, builds),
        *by_n(cells, plist, builds),
        verdict.section(meta.noise),
    ]
    lines = tc.failure_lines(failures)
    if failures:
        where = os.path.join(written.stage.parent, "failed")
        lines.insert(
            0, f"{len(failures)} failed run(s), kept out of the figures (their output in {where}):"
        )
    if not_run:
        lines.append(f"not run: {len(not_run)}: " + ", ".join(m.split(":")[0] for m in not_run))
    if lines:
        sections.append(
            v.Section("failures", "Failures and cells not run", [v.Lines(lines)], on=(v.CONSOLE,))
        )
    if table:
        sections.append(v.Section("options", "Options as given", [table], on=v.PAGE))
    blocks = [tc.details_table(cells, plist, builds), v.Lines(tc.legend(plist.baseline))]
    if failures:
        blocks += [v.Heading("Failures"), v.Lines(tc.failure_lines(failures))]
    if not_run:
        blocks += [v.Heading("Not run"), v.Lines(not_run)]
    fold = "every cell: figures, intervals, notes"
    sections.append(
        v.Section("details", "Details", blocks, fold, v.ALL if view.get("details") else v.FILES)
    )
    if closing:
        sections.append(v.Section("written", "Written", [v.Lines(list(closing))], on=(v.CONSOLE,)))
    mode = "timing" if first is None else first.id  # a change's page is named for it
    return v.View(f"{TITLE}: {mode}", lead(meta), [], [s for s in sections if s is not None])
