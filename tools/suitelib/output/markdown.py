"""The Markdown writer: any View as one document: the title, the export header as a list, then
a heading per section and its blocks."""

import os

from . import view as v


def block(b):
    if isinstance(b, v.Table):
        return ([f"*{b.caption}*", ""] if b.caption else []) + [b.text()]
    if isinstance(b, v.Text):
        return [b.text]
    if isinstance(b, v.Lines):
        return [f"- {x}" for x in b.items]
    if isinstance(b, v.Heading):
        return [f"### {b.text}"]
    if isinstance(b, v.Banner):
        return [f"**{b.text}**"] + ([""] + [f"- {x}" for x in b.lines] if b.lines else [])
    if isinstance(b, v.Plot):
        shown = [p for p in b.paths if os.path.exists(p)][:1]
        return [f"![{b.alt}]({os.path.basename(p)})" for p in shown]
    if isinstance(b, v.Side):
        return blocks(b.blocks)
    if isinstance(b, v.Key):
        return []
    raise TypeError(f"not a block: {b!r}")


def blocks(items):
    out = []
    for b in items:
        lines = block(b)
        if lines:
            out += lines + [""]
    return out[:-1]


def render(view):
    parts = [f"# {view.title}"] + ([""] + [f"- {x}" for x in view.header] if view.header else [])
    for s in view.sections:
        if v.MARKDOWN in s.on:
            parts += ["", f"## {s.title}", ""] + blocks(s.blocks)
    return "\n".join(parts) + "\n"
