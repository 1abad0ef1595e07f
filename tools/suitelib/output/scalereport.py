"""report.html of the scale study: the sections of scale.md on one self-contained page, each
table an HTML table with the same cells, the plots inlined, then the machine, builds and
options."""

import os
import re

from . import headline, html, htmlreport, scaletables, table
from .html import el, esc

FIGURES = {  # stem: (alt, caption), in the order the plots are drawn
    "scale": (
        "ns per multiply-add against N, with intervals, one panel a build",
        "ns per multiply-add against N on a log scale, with each interval (median over "
        "rounds); one panel a build; a program and its peer share a colour, the peer dashed. "
        "The cache boundaries are marked: solid for the three matrices, dotted for a column "
        "walk.",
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


def blocks(lines):
    """A section's lines in blocks: a Table alone, or the text lines between blank ones."""
    out, run = [], []
    for line in lines:
        if line and not isinstance(line, table.Table):
            run.append(line)
            continue
        if run:
            out.append(run)
            run = []
        if line:
            out.append(line)
    return out + ([run] if run else [])


def body(lines):
    """A Table as a table, a lone text line as a paragraph, several (or '- ' items) as a list."""
    out = ""
    for b in blocks(lines):
        if isinstance(b, table.Table):
            out += html.table(b.headers, b.rows, b.right)
        elif len(b) == 1 and not b[0].startswith("- "):
            out += el("p", esc(b[0]))
        else:
            out += html.lines([x.removeprefix("- ") for x in b])
    return out


def figures(view):
    """The plots this study wrote, each inlined once (its SVG before its PNG); else the note
    why there are none."""
    written = {os.path.basename(f): f for f in view.plots}
    out = ""
    for stem, (alt, caption) in FIGURES.items():
        paths = [written[f"{stem}.{x}"] for x in ("svg", "png") if f"{stem}.{x}" in written]
        out += html.figure(paths, alt, caption)
    return out or el("p", esc(view.plot_note or "no plot"))


def anchor(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def sections(view):
    """The sections of scale.md in its order, an interrupted study marked at the top, then
    the setup."""
    out = []
    for title, lines in scaletables.sections(view):
        content = figures(view) if title == scaletables.PLOTS else body(lines)
        out.append(html.Section(anchor(title), title, content))
    mark = headline.interrupted(view.meta)
    if mark:
        first = out[0]
        out[0] = html.Section(first.id, first.title, html.banner(mark, "bad") + first.body)
    setup = html.lines(view.header) + htmlreport.options_table(view.meta.get("options"))
    return out + [html.Section("setup", "Machine, builds, options", setup)]


def page(view):
    return html.page(f"{htmlreport.TITLE}: scale", htmlreport.lead(view.meta), sections(view))
