"""A timing run as a report View: the answer first (per build the penalties by N with their
intervals, coloured by what they show, the A/A pairs beside them and one sentence per
program, under the verdict), then the plots, the counts of a counted run, the figures by N,
the noise floor, the failures, the setup and the details folded. summary.md, report.html and
the console render this one View."""

import os

from ..core import compilers
from . import cells as tc, console, countview, headline, verdict, view as v
from .header import STOPS, TITLE, lead, options_table


def _few(mark):
    return "~" if mark.few else ""


def mark_cell(mark, n):
    """One penalty: its median (or its two groups) and interval, coloured by what it shows."""
    if mark is None:
        return v.Cell(
            "\u2013", short="", kind="none", attrs=(("data-n", n), ("title", "no figure"))
        )
    iv = mark.interval
    value = tc.two(*mark.groups) if mark.groups else f"{iv.median:.2f}"
    return v.Cell(
        value + _few(mark),
        detail=f"{iv.lo:.2f}\u2013{iv.hi:.2f}",
        short=console.short(mark),
        kind=mark.kind,
        attrs=(("data-n", n), ("data-kind", mark.kind), ("title", headline.KIND_TEXT[mark.kind])),
    )


def headline_table(b, plist):
    """A build's penalties by N: a line per program and whom it is against; the peers under
    a rule row."""
    against = any(r.against != plist.baseline for r in b.rows)
    heads = ["program"] + (["against"] if against else []) + [f"N={n}" for n in b.dims]
    first = len(heads) - len(b.dims)
    rows, group = [], False
    for r in b.rows:
        if r.peer_group and not group:
            rows.append(v.Rule("peers: what a user would write instead", "peers:"))
            group = True
        name = v.Cell(
            r.program if r.first else "", short=console.label(r, plist.baseline), header=True
        )
        cells = [name] + ([v.Cell(r.against, short="")] if against else [])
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
    return (
        f"{r['rounds']} round(s) in {r.get('seconds', 0):g} s; stopped: "
        f"{STOPS.get(r.get('reason'), r.get('reason'))}."
    )


KEY = v.Key(
    [
        ("penalty", "measurable penalty"),
        ("gain", "measurable gain"),
        ("noise", "within the noise floor: the interval reaches 1.00 within the A/A floor"),
    ]
)


def answer(meta, builds, plist, failures=()):
    """The answer section: what would make the figures wrong first, then per build its
    penalties, its A/A pairs and a sentence per program."""
    blocks = []
    mark = headline.interrupted(meta)
    if mark:
        blocks.append(v.Banner(mark, "bad"))
    found = verdict.banner(meta.noise, verdict.SHOWN)
    if found:
        blocks.append(found)
    line = run_line(meta)
    if line:
        blocks.append(v.Text(line))
    few = headline.coverage(builds)
    if few is not None:
        blocks.append(
            v.Banner(
                f"Too few rounds for 95%: the intervals cover only {few:.0%} ("
                f"{tc.FEWEST} rounds are the fewest that reach 95%).",
                "note",
            )
        )
    if failures:
        blocks.append(
            v.Banner(
                f"{len(failures)} failed run(s), kept out of the figures: see the details.", "bad"
            )
        )
    blocks += [
        v.Text(
            f"Each figure is a program's time over {plist.baseline}'s (or its peer's) in the "
            "same build, N and round: the median over the rounds, and its 95% interval. Above "
            "1.00 the program is slower."
        ),
    ]
    if any(r.against == compilers.GCC for b in builds for r in b.rows):
        blocks.append(
            v.Text(
                f"{compilers.GCC} (Clang builds): {compilers.RATIO}, the program's time over its "
                "time in the GCC build of the same flags, N and round; below 1.00 Clang's code "
                "is faster."
            )
        )
    blocks += [
        KEY,
    ]
    for b in builds:
        flags = meta.builds.get(b.name, {}).get("flags")
        blocks.append(v.Heading(b.name + (f" ({flags})" if flags else "")))
        if not b.rows:
            blocks.append(v.Text(f"No penalty in this build: {plist.baseline} has no figure."))
            continue
        aa = verdict.build_table(meta.noise, b.name)
        blocks.append(v.Side([headline_table(b, plist)] + ([aa] if aa else [])))
        blocks.append(v.Lines(b.sentences, "lines sentences"))
    return v.Section("answer", "The answer", blocks)


def legend(plist):
    """How to read the console's short form of the penalties."""
    return v.Section(
        "legend", "Reading", [v.Text(x) for x in console.legend(plist.baseline)], on=(v.CONSOLE,)
    )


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


def plots(plotted, why_not):
    """The plots drawn (plotted: their files, each inlined once, its SVG before its PNG), or
    why there are none."""
    by = {os.path.basename(str(f)): str(f) for f in plotted}
    found = [
        v.Plot([by[f"{stem}.{x}"] for x in ("svg", "png") if f"{stem}.{x}" in by], alt, caption)
        for stem, (alt, caption) in PLOTS.items()
        if f"{stem}.svg" in by or f"{stem}.png" in by
    ]
    return v.Section("plots", "Plots", found or [v.Text(why_not or "no plot")], on=v.FILES)


def by_n(cells, plist, builds):
    """The figures by N, a section each: ns, the penalties, the rounds; folded on the page."""
    base = plist.baseline

    def section(id_, title, value, only=lambda c: True):
        t = tc.pivot_table(cells, plist, builds, value, only)
        return v.Section(id_, title, [t], fold="by program, build and N", on=v.FILES)

    out = [
        section("ns", "ns per multiply-add", tc.ns_value),
        section("penalty", f"Penalty: vs {base}", tc.ratio_value, lambda c: c.ratio is not None),
    ]
    if any(c.peer_ratio is not None for c in cells):
        value = lambda c: f"{tc.peer_value(c)} ({c.peer})"
        out.append(
            section("peer", "Penalty: vs the peer", value, lambda c: c.peer_ratio is not None)
        )
    if any(c.gcc_ratio is not None for c in cells):
        out.append(
            section(
                "clang",
                "clang/gcc: each Clang build against its GCC build",
                tc.gcc_value,
                lambda c: c.gcc_ratio is not None,
            )
        )
    out.append(section("rounds", "Rounds per cell", lambda c: c.rounds))
    return out


def setup(meta, header):
    """The machine, builds, options and seed: the export header, and the options as given."""
    table = options_table(meta.options)
    blocks = [v.Lines(header)] + ([table] if table else [])
    return v.Section("setup", "Machine, builds, options", blocks, on=v.PAGE)


def details(cells, plist, builds, failures, not_run, on):
    blocks = [tc.details_table(cells, plist, builds), v.Lines(tc.legend(plist.baseline))]
    if failures:
        blocks += [v.Heading("Failures"), v.Lines(tc.failure_lines(failures))]
    if not_run:
        blocks += [v.Heading("Not run"), v.Lines(not_run)]
    return v.Section(
        "details", "Details", blocks, fold="every cell: figures, intervals, notes", on=on
    )


def document(
    meta,
    cells,
    plist,
    builds,
    header,
    out,
    counted=None,
    closing=(),
    show_details=False,
    first=None,
):
    """The timing run's View. out: (the output folder, the plot files drawn, why there is no
    plot or None, the failures, the cells not run); closing: the console's last lines (where
    the exports are); first: a section before the answer (a change's)."""
    out_dir, plotted, why_not, failures, not_run = out
    found = headline.builds(cells, plist, meta, builds)
    sections = [
        first,
        answer(meta, found, plist, failures),
        legend(plist),
        plots(plotted, why_not),
        countview.in_timing(counted, plist, builds),
        *by_n(cells, plist, builds),
        verdict.section(meta.noise),
    ]
    if failures or not_run:
        lines = (
            [
                f"{len(failures)} failed run(s), kept out of the figures (their output in "
                f"{os.path.join(out_dir, 'failed')}):"
            ]
            if failures
            else []
        )
        lines += tc.failure_lines(failures)
        if not_run:
            lines.append(f"not run: {len(not_run)}: " + ", ".join(m.split(":")[0] for m in not_run))
        sections.append(
            v.Section("failures", "Failures and cells not run", [v.Lines(lines)], on=(v.CONSOLE,))
        )
    sections.append(setup(meta, header))
    sections.append(
        details(cells, plist, builds, failures, not_run, v.ALL if show_details else v.FILES)
    )
    if closing:
        sections.append(v.Section("written", "Written", [v.Lines(list(closing))], on=(v.CONSOLE,)))
    return v.View(f"{TITLE}: timing", lead(meta), header, [s for s in sections if s is not None])
