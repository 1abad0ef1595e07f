"""summary.md: the summary of a timing run and of a counting run as Markdown; any mode's
sections (a title and lines each) as one document."""

from . import cells as tc
from . import compilertable, counttables, table


def timing(header, noise, cells, plist, builds, failures, not_run, plot_note):
    base = plist.baseline
    parts = ["# Matrix suite summary", ""]
    parts += [f"- {line}" for line in header]
    parts += ["", "## Noise floor", ""] + noise
    parts += ["", "## ns per multiply-add", "", tc.pivot(cells, plist, builds, tc.ns_value), ""]
    parts += [f"## Penalty: vs {base}", ""]
    parts += [tc.pivot(cells, plist, builds, tc.ratio_value, lambda c: c.ratio is not None), ""]
    if any(c.peer_ratio is not None for c in cells):
        value = lambda c: f"{tc.peer_value(c)} ({c.peer})"
        parts += ["## Penalty: vs the peer", ""]
        parts += [tc.pivot(cells, plist, builds, value, lambda c: c.peer_ratio is not None), ""]
    if any(c.gcc_ratio is not None for c in cells):
        parts += ["## clang/gcc: each Clang build against its GCC build", ""]
        parts += [
            tc.pivot(cells, plist, builds, tc.gcc_value, lambda c: c.gcc_ratio is not None),
            "",
        ]
    parts += ["## Rounds per cell", "", tc.pivot(cells, plist, builds, lambda c: c.rounds), ""]
    parts += ["## Details", "", tc.summary_table(cells, plist, builds), ""]
    parts += [f"- {line}" for line in tc.legend(base)]
    if failures:
        parts += ["", "## Failures", ""] + [f"- {line}" for line in tc.failure_lines(failures)]
    if not_run:
        parts += ["", "## Not run", ""] + [f"- {m}" for m in not_run]
    parts += ["", "## Plot", "", plot_note, ""]
    return "\n".join(parts)


def counting(header, cells, plist, builds, readings, not_countable, failures, not_run, note):
    parts = ["# Matrix suite: counts of the timed passes", ""]
    parts += [f"- {line}" for line in header]
    parts += ["", "## Per multiply-add", "", counttables.table_text(cells, plist, builds), ""]
    parts += [f"- {line}" for line in counttables.legend(plist.baseline)]
    both = compilertable.text(cells, cells)
    if both:
        parts += ["", "## Under each compiler", "", both, ""]
        parts += [f"- {line}" for line in compilertable.LEGEND]
    if readings:
        parts += ["", "## Reading", ""] + [f"- {line}" for line in readings]
    if not_countable:
        parts += ["", "## Not countable", ""]
        parts += [f"- {b}: {why}" for b, why in not_countable.items()]
    if failures:
        parts += ["", "## Failures", ""]
        parts += [f"- {f['build']} {f['program']} N={f['n']}: {f['reason']}" for f in failures]
    if not_run:
        parts += ["", "## Not run", ""] + [f"- {m}" for m in not_run]
    parts += ["", "## Plot", "", note, ""]
    return "\n".join(parts)


def document(title, header, sections):
    """A Markdown document: the title, the header as a list, then one heading per section."""
    parts = [f"# {title}", ""] + [f"- {line}" for line in header]
    for heading, lines in sections:
        parts += ["", f"## {heading}", ""] + [table.text(x) for x in lines]
    return "\n".join(parts) + "\n"
