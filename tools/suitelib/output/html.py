"""The HTML writer: any View as one self-contained page: escaped text, tables that scroll
sideways on a narrow screen, plots inlined as data: URIs, print styles, and a content policy
that lets the page load nothing from anywhere."""

import base64
import html
import os
import re

from . import view as v

# Nothing is fetched: images only from data: URIs, styles only from the page itself.
POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'"

# The page's style sheet, CSS in a file of its own beside this writer, inlined in every page.
with open(os.path.join(os.path.dirname(__file__), "report.css"), encoding="utf-8") as f:
    STYLE = f.read()


def esc(value):
    return html.escape(str(value), quote=True)


def el(tag, content="", pairs=(), **kw):
    """An element around content that is already HTML. Its attributes: kw (class_ for class,
    '_' written as '-') and then the (name, value) pairs, each whose value is not None."""
    named = [(k.rstrip("_").replace("_", "-"), x) for k, x in kw.items()] + list(pairs)
    attrs = "".join(f' {k}="{esc(x)}"' for k, x in named if x is not None)
    return f"<{tag}{attrs}>{content}</{tag}>"


def lines(items, cls="lines"):
    if not items:
        return ""
    return el("ul", "".join(el("li", esc(x)) for x in items), class_=cls)


MIME = {".svg": "image/svg+xml", ".png": "image/png"}
# An SVG's size: gnuplot's 'dynamic' SVG has none the browser takes, which would lay it out at
# 300 by 150 and scale its text with it.
VIEWBOX = rb'<svg\b[^>]*?viewBox="\s*[-\d.]+[ ,]+[-\d.]+[ ,]+([\d.]+)[ ,]+([\d.]+)'


def drawn_size(head):
    """(width, height) in pixels a plot was drawn at, from its file's first bytes: a PNG's
    header, an SVG's viewBox; None where neither says."""
    if head.startswith(b"\x89PNG\r\n\x1a\n") and len(head) >= 24:
        return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
    m = re.search(VIEWBOX, head)
    return (round(float(m[1])), round(float(m[2]))) if m else None


def figure(b):
    """The first of a plot's files that can be read, inlined as a data: URI with the size it
    was drawn at (a narrow screen shows it at that size, its text as legible as drawn, in a
    box that scrolls); '' for none."""
    for path in b.paths:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        mime = MIME.get(os.path.splitext(str(path))[1], "application/octet-stream")
        uri = f"data:{mime};base64," + base64.b64encode(data).decode("ascii")
        size = drawn_size(data[:4096])
        dims = f' width="{size[0]}" height="{size[1]}"' if size else ""
        img = f'<img src="{uri}"{dims} alt="{esc(b.alt)}">'
        return el("figure", img + el("figcaption", esc(b.caption)))
    return ""


def cell(c, numeric):
    """A TableCell with its figure, detail and line under it, its kind as a class; anything
    else as escaped text."""
    if not isinstance(c, v.TableCell):
        return el("td", esc("" if c is None else c), class_="num" if numeric else None)
    content = el("span", esc(c.value), class_="v")
    if c.detail:
        content += " " + el("span", esc(c.detail), class_="ci")
    if c.under:
        content += el("span", esc(c.under), class_="ci groups")
    if c.header or not (c.kind or c.detail or c.under):  # a name, not a figure
        content = esc(c.value)
    cls = " ".join(x for x in ("num" if numeric else "", c.kind or "") if x) or None
    return el("th" if c.header else "td", content, c.attrs, class_=cls)


def table(t):
    head = "".join(
        el("th", esc(h), class_="num" if i in t.right else None) for i, h in enumerate(t.headers)
    )
    body = []
    for r in t.rows:
        if isinstance(r, v.Rule):
            body.append(el("tr", el("th", esc(r.text), colspan=len(t.headers)), class_="rule"))
            continue
        cells, pairs = (r.cells, r.attrs) if isinstance(r, v.Row) else (r, ())
        body.append(el("tr", "".join(cell(c, i in t.right) for i, c in enumerate(cells)), pairs))
    content = (el("caption", esc(t.caption)) if t.caption else "") + el("thead", el("tr", head))
    return el(
        "div",
        el("table", content + el("tbody", "".join(body)), t.attrs, class_=t.cls),
        class_="scroll",
    )


def block(b):
    if isinstance(b, v.Table):
        return table(b)
    if isinstance(b, v.Text):
        return el("p", esc(b.text))
    if isinstance(b, v.Lines):
        return lines(b.items, b.cls)
    if isinstance(b, v.Heading):
        return el("h3", esc(b.text))
    if isinstance(b, v.Banner):
        return el("div", esc(b.text) + lines(b.lines), class_=f"banner {b.kind}")
    if isinstance(b, v.Plot):
        return figure(b)
    if isinstance(b, v.Side):
        return el("div", "".join(block(x) for x in b.blocks), class_="side")
    if isinstance(b, v.Key):
        return el("p", "".join(el("span", esc(t), class_=k) for k, t in b.entries), class_="key")
    raise TypeError(f"not a block: {b!r}")


def render(view_):
    """The whole page: a heading, a line under it, links to the sections, then each section
    the page shows."""
    sections = [s for s in view_.sections if v.HTML in s.on]
    nav = el("nav", "".join(el("a", esc(s.title), href=f"#{s.id}") for s in sections))
    body = el("h1", esc(view_.title)) + el("p", esc(view_.lead), class_="lead") + nav
    for s in sections:
        inner = "".join(block(b) for b in s.blocks)
        inner = el("details", el("summary", esc(s.fold)) + inner) if s.fold else inner
        body += el("section", el("h2", esc(s.title)) + inner, id=s.id)
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f'<meta http-equiv="Content-Security-Policy" content="{POLICY}">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f"<title>{esc(view_.title)}</title>\n<style>{STYLE}</style>\n</head>\n"
        f"<body>\n<main>\n{body}\n</main>\n</body>\n</html>\n"
    )
