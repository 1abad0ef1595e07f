"""report.html: a run's answer on one self-contained page. A timing run's page opens with the
headline (per build the penalties by N with their intervals, coloured by what they show, the
A/A floor and the verdict beside them, one sentence per program), then the plots, the counts
of a counted run where there is one, the machine, builds and options, and the details table
folded. A counting run's page has its counts in the same shape.

Each part is an html.Section built by a function here; a mode that has more to show builds
the list and adds its own sections before html.page() writes it."""

import os

from ..core import compilers
from . import cells as tables, compilertable, counttables, headline, html
from .html import Td, el, esc
from .header import STOPS, header_lines

TITLE = "autovec matrix suite"


def _ci(interval):
    return f"{interval.lo:.2f}\u2013{interval.hi:.2f}"


def mark_td(mark, n):
    """One penalty: its median (with '~' for too few rounds) and interval, coloured."""
    if mark is None:
        return Td("\u2013", "num none", (("data-n", n), ("title", "no figure")))
    iv = mark.interval
    text = el("span", f"{iv.median:.2f}" + ("~" if mark.few else ""), class_="v")
    text += " " + el("span", esc(_ci(iv)), class_="ci")
    if mark.groups:
        # on a line of its own, so that the column keeps the width of its figures
        text += el(
            "span",
            esc(f"two groups: {mark.groups[0]:.2f} and {mark.groups[1]:.2f}"),
            class_="ci groups",
        )
    return Td(
        text,
        f"num {mark.kind}",
        (("data-n", n), ("data-kind", mark.kind), ("title", headline.KIND_TEXT[mark.kind])),
    )


def headline_table(b, plist):
    """The build's penalties by N; the 'against' column only where a line is against another
    program than the baseline."""
    against = any(r.against != plist.baseline for r in b.rows)
    heads = ["program"] + (["against"] if against else []) + [f"N={n}" for n in b.dims]
    first = len(heads) - len(b.dims)
    numeric = set(range(first, len(heads)))
    rows, group = [], False
    lines = {}
    for r in b.rows:
        lines[r.program] = lines.get(r.program, 0) + 1
    for r in b.rows:
        if r.peer_group and not group:
            rows.append(
                el(
                    "tr",
                    el("th", "peers: what a user would write instead", colspan=len(heads)),
                    class_="rule",
                )
            )
            group = True
        tds = []
        if r.first:
            tds.append(html.cell(Td(esc(r.program), None, header=True, span=lines[r.program])))
        if against:
            tds.append(html.cell(r.against))
        tds += [html.cell(mark_td(r.marks.get(n), n)) for n in b.dims]
        rows.append(el("tr", "".join(tds), data_program=r.program, data_against=r.against))
    return html.table(
        heads,
        rows,
        numeric,
        caption="penalty: median and 95% interval"
        + ("" if against else f", against {plist.baseline}"),
        class_="headline",
        data_build=b.name,
    )


def aa_table(b):
    if not b.aa:
        return el("p", "No A/A pair in this build: no noise floor.")
    rows = []
    for n in sorted(b.aa):
        name, iv, off = b.aa[n]
        kind = "penalty" if off else "noise"
        rows.append(
            [
                n,
                name,
                Td(el("span", f"{iv.median:.3f}", class_="v"), f"num {kind}", (("data-n", n),)),
                Td(esc(f"{iv.lo:.3f}\u2013{iv.hi:.3f}"), "num"),
                f"\u00b1{headline.floor(iv):.1%}",
            ]
        )
    return html.table(
        ["N", "A/A pair", "ratio", "95% CI", "floor"],
        rows,
        {0, 2, 3, 4},
        caption="noise floor: the same program under two names",
        class_="aa",
        data_build=b.name,
    )


def verdict_banner(meta):
    noise = meta.get("noise")
    if not noise:
        return ""
    if not noise.get("aa") and "verdict" not in noise:
        return html.banner("No A/A pair in this run: the noise floor is unknown.", "note")
    verdict = noise.get("verdict", "reliable" if noise.get("reliable") else "unreliable")
    if verdict == "reliable":
        return html.banner(
            "Reliable: every A/A interval reaches 1.00, so the same program under two names "
            "timed alike.",
            "ok",
        )
    if verdict == "partly reliable":
        head, kind = (
            "PARTLY RELIABLE: every A/A interval reaches 1.00, but the noise floor is wider than "
            "the target where named, so the cells there cannot be vouched for.",
            "note",
        )
    elif verdict == "inconclusive":
        head, kind = ("INCONCLUSIVE: the run's noise cannot be judged.", "note")
    else:
        head, kind = (
            "UNRELIABLE RUN: an A/A pair, one program under two names, timed differently.",
            "bad",
        )
    more = noise.get("notes", []) + tables.unvouched_lines(noise)
    return el(
        "div",
        esc(head) + html.lines(noise.get("reasons", []) + more),
        class_=f"banner {kind}",
    )


def run_line(meta):
    r = meta.get("run") or {}
    if "rounds" not in r:
        return ""
    return (
        f"{r['rounds']} round(s) in {r.get('seconds', 0):g} s; stopped: "
        f"{STOPS.get(r.get('reason'), r.get('reason'))}."
    )


KEY = el(
    "p",
    el("span", "measurable penalty", class_="penalty")
    + el("span", "measurable gain", class_="gain")
    + el(
        "span",
        "within the noise floor: the interval reaches 1.00 within the A/A floor",
        class_="noise",
    ),
    class_="key",
)


def headline_section(meta, builds, plist, failures=()):
    body = ""
    mark = headline.interrupted(meta)
    if mark:
        body += html.banner(mark, "bad")
    body += verdict_banner(meta)
    line = run_line(meta)
    if line:
        body += el("p", esc(line))
    few = headline.coverage(builds)
    if few is not None:
        body += html.banner(
            f"Too few rounds for 95%: the intervals cover only {few:.0%} (6 rounds are the "
            "fewest that reach 95%).",
            "note",
        )
    if failures:
        body += html.banner(
            f"{len(failures)} failed run(s), kept out of the figures: see the details.", "bad"
        )
    body += el(
        "p",
        esc(
            f"Each figure is a program's time over {plist.baseline}'s (or its peer's) in the "
            "same build, N and round: the median over the rounds, and its 95% interval. Above "
            "1.00 the program is slower."
        ),
    )
    if any(r.against == compilers.GCC for b in builds for r in b.rows):
        body += el(
            "p",
            esc(
                f"{compilers.GCC} (Clang builds): {compilers.RATIO}, the program's time over its "
                "time in the GCC build of the same flags, N and round; below 1.00 Clang's code is "
                "faster."
            ),
        )
    body += KEY
    for b in builds:
        flags = (meta.get("builds", {}).get(b.name) or {}).get("flags")
        body += el("h3", esc(b.name + (f": {flags}" if flags else "")))
        if b.rows:
            body += el("div", headline_table(b, plist) + aa_table(b), class_="side")
        else:
            body += el("p", esc(f"No penalty in this build: {plist.baseline} has no figure."))
        body += html.lines(b.sentences, "lines sentences")
    return html.Section("answer", "The answer", body)


def plots_section(out_dir, why_not):
    figs = html.figure(
        [os.path.join(out_dir, "plot.svg"), os.path.join(out_dir, "plot.png")],
        "ns per multiply-add against N, with 95% error bars, one panel a build",
        "ns per multiply-add against N, with 95% error bars (median over rounds); one panel a "
        "build, the peers in panels of their own.",
    )
    figs += html.figure(
        [os.path.join(out_dir, "penalty.svg"), os.path.join(out_dir, "penalty.png")],
        "the penalty against the baseline per program and N, with its interval",
        "The penalty against the baseline per program and N, with its 95% interval; the "
        "dashed line at 1.00 is no penalty.",
    )
    if not figs:
        figs = el("p", esc(why_not or "no plot"))
    return html.Section("plots", "Plots", figs)


def _per(value):
    if value is None:
        return "\u2013"
    return f"{value:.3g}" if value >= 0.001 or value == 0 else f"{value:.2e}"


def _count_pivot(cells, plist, build, figure, ratio, caption):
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
            text = _per(getattr(c, figure)) + (f" ({times:.2f}\u00d7)" if times is not None else "")
            row.append(text)
        rows.append(row)
    return html.table(
        ["program"] + [f"N={n}" for n in dims],
        rows,
        set(range(1, 1 + len(dims))),
        caption=caption,
        class_="counts",
        data_build=build,
    )


def counts_body(run, plist, builds):
    """The counts per build (instructions and D1 misses per multiply-add, and their multiple
    of the baseline's), the readings and the plot."""
    body = ""
    order = list(builds) + sorted({c.build for c in run.cells} - set(builds))
    for build in order:
        if not any(c.build == build for c in run.cells):
            continue
        body += el("h3", esc(build))
        body += el(
            "div",
            _count_pivot(
                run.cells,
                plist,
                build,
                "instr_per_madd",
                "instr_vs_baseline",
                "instructions per multiply-add (\u00d7 the baseline's)",
            )
            + _count_pivot(
                run.cells,
                plist,
                build,
                "d1_miss_per_madd",
                "d1_vs_baseline",
                "D1 misses per multiply-add (\u00d7 the baseline's)",
            ),
            class_="side",
        )
    if run.readings:
        body += el("h3", "Reading") + html.lines(run.readings)
    if run.not_countable:
        body += html.lines([f"not countable: {b}: {why}" for b, why in run.not_countable.items()])
    if run.failures:
        body += html.lines(
            [f"FAILED: {f['build']} {f['program']} N={f['n']}: {f['reason']}" for f in run.failures]
        )
    body += html.figure(
        run.plots,
        "instructions and D1 misses per multiply-add against N",
        "Instructions and D1 data misses per multiply-add against N, one line a program.",
    )
    return body


def counts_section(run, plist, builds):
    """A counted run's figures in a timing run's report, with where they came from."""
    if run is None:
        return None
    source = el(
        "p",
        esc(
            f"From the counted run in {run.source} (valgrind's callgrind, the timed passes "
            "only; counts do not depend on the load)."
        ),
    )
    return html.Section(
        "counts", "Counts", source + counts_body(run, plist, builds) + html.lines(run.header)
    )


def options_table(options):
    """The options as given, one a row; '' for none."""
    if not options:
        return ""
    rows = [[k, " ".join(map(str, v)) if isinstance(v, list) else v] for k, v in options.items()]
    return html.table(["option", "value"], rows, caption="options")


def setup_section(meta, extra=()):
    """The machine, builds, options and seed: the export header, and the options as given."""
    body = html.lines(header_lines(meta) + list(extra))
    body += options_table(meta.get("options") or meta.get("count_options"))
    return html.Section("setup", "Machine, builds, options", body)


def details_section(cells, plist, builds, failures, not_run):
    rows = [tables.cell_row(c) for c in tables.ordered(cells, plist, builds)]
    body = html.table(tables.headers(plist.baseline), rows, tables.RIGHT, class_="details")
    body += html.lines(tables.legend(plist.baseline))
    if failures:
        body += el("h3", "Failures") + html.lines(tables.failure_lines(failures))
    if not_run:
        body += el("h3", "Not run") + html.lines(not_run)
    return html.Section("details", "Details", body, fold="every cell: figures, intervals, notes")


def lead(meta):
    m = meta.get("machine", {})
    return f"{m.get('date', '')} on {m.get('cpu', '?')} ({m.get('host', '?')})"


def timing_sections(meta, cells, plist, builds, out_dir, why_not, counts, failures, not_run):
    found = headline.builds(cells, plist, meta, builds)
    sections = [
        headline_section(meta, found, plist, failures),
        plots_section(out_dir, why_not),
        counts_section(counts, plist, builds),
        setup_section(meta),
        details_section(cells, plist, builds, failures, not_run),
    ]
    return [s for s in sections if s is not None]


def timing_page(sections, meta):
    return html.page(f"{TITLE}: timing", lead(meta), sections)


def count_sections(run, plist, builds):
    head = counts_body(run, plist, builds)
    rows = counttables.rows(run.cells, plist, builds)
    details = html.table(
        counttables.headers(plist.baseline), rows, counttables.RIGHT, class_="details"
    ) + html.lines(counttables.legend(plist.baseline))
    both = compilertable.rows(run.cells, counttables.ordered(run.cells, plist, builds))
    if both:
        head = head + html.table(compilertable.HEADERS, both, compilertable.RIGHT)
        head = head + html.lines(compilertable.LEGEND)
    return [
        html.Section("counts", "Counts of the timed passes", head),
        html.Section("setup", "Machine, builds, options", html.lines(run.header)),
        html.Section("details", "Details", details, fold="every cell: totals and ratios"),
    ]


def count_page(sections, meta):
    return html.page(f"{TITLE}: counts", lead(meta), sections)
