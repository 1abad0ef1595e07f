"""The console writer: any View in lines of at most WIDTH columns, each table cell in its
short form where it has one, and a table too wide for the width split over several, one under
the other."""

import os
import textwrap

from . import table, view as v

WIDTH = 100


def fit(lines, width=WIDTH):
    """Each line wrapped at spaces to the width, its continuations indented."""
    out = []
    for line in lines:
        if len(line) <= width:
            out.append(line)
        else:
            out += textwrap.wrap(line, width, subsequent_indent="  ", break_on_hyphens=False)
    return out


INTERVAL = "95% CI"  # the heading of a column that holds the interval of the column before it


def split(t, width=WIDTH):
    """A table as lines within the width, each cell in its console form; a column with nothing
    in it on the console is left out. Where the columns would not fit, those after the key
    columns are split over several tables, one under the other, each with the key columns
    again; a figure's interval column stays with the figure it belongs to."""
    form = lambda c: c.short if getattr(c, "short", None) is not None else c
    body = [[str(form(c)) for c in r] for r in t.cells(short=True)]
    shown = [i for i in range(len(t.headers)) if i == 0 or any(r[i] for r in body)]
    rows = [[t.headers[i] for i in shown]] + [[r[i] for i in shown] for r in body]
    right = {shown.index(i) for i in t.right if i in shown}
    widths = [max(len(x) for x in col) + 3 for col in zip(*rows)]  # "| x "
    keys = list(range(len([i for i in shown if i < t.keys])))
    units = []
    for i in range(len(keys), len(shown)):
        if units and rows[0][i] == INTERVAL and units[-1][-1] == i - 1:
            units[-1].append(i)
        else:
            units.append([i])
    base = sum(widths[i] for i in keys) + 1
    chunks, used = [[]], base
    for unit in units:
        need = sum(widths[i] for i in unit)
        if chunks[-1] and used + need > width:
            chunks.append([])
            used = base
        chunks[-1] += unit
        used += need
    out = []
    for chunk in chunks:
        pick = keys + chunk
        part = [[r[i] for i in pick] for r in rows]
        text = table.render(part[0], part[1:], {pick.index(i) for i in right if i in pick})
        out += ([""] if out else []) + text.splitlines()
    return out


def block(b, width=WIDTH):
    if isinstance(b, v.Table):
        caption = [b.caption + ":"] if b.caption and b.captioned else []
        return fit(caption, width) + split(b, width)
    if isinstance(b, (v.Text, v.Heading)):
        return fit([b.text], width)
    if isinstance(b, v.Lines):
        return fit(b.items, width)
    if isinstance(b, v.Banner):
        return fit([b.text] + [f"  {x}" for x in b.lines], width)
    if isinstance(b, v.Plot):
        shown = [p for p in b.paths if os.path.exists(p)]
        return fit(["plot: " + " ".join(shown)], width) if shown else []
    if isinstance(b, v.Side):
        return blocks(b.blocks, width)
    if isinstance(b, v.Key):
        return []
    raise TypeError(f"not a block: {b!r}")


def blocks(items, width=WIDTH):
    out = []
    for b in items:
        lines = block(b, width)
        if lines:
            # a heading stands right above what it names
            out += lines + ([] if isinstance(b, v.Heading) else [""])
    return out[:-1] if out and out[-1] == "" else out


def render(view, width=WIDTH):
    """The header, then each section the console shows under its title."""
    lines = fit(view.header, width)
    for s in view.sections:
        if v.CONSOLE in s.on:
            lines += (
                ([""] if lines else []) + [s.title, "-" * len(s.title)] + blocks(s.blocks, width)
            )
    return lines


def exports_lines(out_dir, files):
    names = [f.name for f in files if f.name != "report.html"]
    return [
        f"report: {out_dir / 'report.html'} (open it in a browser)",
        f"exports in {out_dir}: " + ", ".join(names),
    ]
