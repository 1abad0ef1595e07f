"""Plain text tables that are also Markdown tables, and Table, a table kept as data until a
writer renders it."""

from dataclasses import dataclass


def render(headers, rows, right=()):
    """A pipe table with padded columns; columns whose index is in `right` align right."""
    cells = [[str(c) for c in row] for row in [headers, *rows]]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]

    def line(row):
        pad = [
            c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(row, widths))
        ]
        return "| " + " | ".join(pad) + " |"

    rule = "|".join("-" * (w + 1) + (":" if i in right else "-") for i, w in enumerate(widths))
    return "\n".join([line(cells[0]), f"|{rule}|"] + [line(r) for r in cells[1:]])


@dataclass
class Table:
    """Headings, rows and the indexes of the columns that align right: one form for every
    writer, so that the Markdown and the HTML of a table show the same cells. A row is a list
    of cells, a view.Row or a view.Rule."""

    headers: list
    rows: list
    right: set = frozenset()
    caption: str = ""
    cls: str | None = None  # the table's class on the page
    attrs: tuple = ()  # (name, value) pairs on the page, e.g. ("data-build", "portable")
    keys: int = 1  # the leading columns that name a row, repeated where a writer splits it
    captioned: bool = True  # the console prints the caption too (the files always do)

    def cells(self, short=False):
        """The rows as lists of cells, a Rule as its text (short: its console form)."""
        out = []
        for r in self.rows:
            if hasattr(r, "text") and not isinstance(r, list):
                text = r.short if short and r.short is not None else r.text
                out.append([text] + [""] * (len(self.headers) - 1))
            else:
                out.append(getattr(r, "cells", r))
        return out

    def text(self):
        return render(self.headers, self.cells(), self.right)


def num(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def ns(value):
    """A nanosecond figure to about three significant digits, never in exponent form."""
    if value is None:
        return "-"
    digits = 0 if value >= 100 else 1 if value >= 10 else 2 if value >= 1 else 3
    return f"{value:.{digits}f}"
