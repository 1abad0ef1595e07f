"""The one report model: a View is a title, a line under it, the export header and Sections of
blocks. Every mode builds its View, and one Markdown, one HTML and one console writer render
any View, so that the formats cannot drift apart."""

from dataclasses import dataclass, field

from . import table

Table = table.Table  # a table kept as data: the writers' one table form


@dataclass(frozen=True)
class TableCell:
    """A table cell with more than its text: its figure, the interval after it (detail), a line
    under it on the page, its console form (short), what it shows (a class on the page) and
    its data-* attributes as (name, value) pairs."""

    value: str
    detail: str = ""
    under: str = ""
    short: str | None = None
    kind: str | None = None
    attrs: tuple = ()
    header: bool = False  # a cell that names its row

    def __str__(self):
        return " ".join(x for x in (self.value, self.detail, self.under) if x)


@dataclass(frozen=True)
class Row:
    """A row with attributes of its own on the page."""

    cells: list
    attrs: tuple = ()


@dataclass(frozen=True)
class Rule:
    """A row across the table that names the rows under it (short: on the console)."""

    text: str
    short: str | None = None


@dataclass(frozen=True)
class Text:
    text: str


@dataclass(frozen=True)
class Lines:
    items: list
    cls: str = "lines"


@dataclass(frozen=True)
class Heading:
    text: str


@dataclass(frozen=True)
class Banner:
    """A finding that must not be missed: its kind is ok, note or bad; lines under it."""

    text: str
    kind: str
    lines: list = field(default_factory=list)


@dataclass(frozen=True)
class Key:
    """What the colours of a page's cells mean: (kind, text) pairs; only a page has colours."""

    entries: list


@dataclass(frozen=True)
class Plot:
    """A plot's files (the page inlines the first that can be read, SVG before PNG)."""

    paths: list
    alt: str
    caption: str


@dataclass(frozen=True)
class Side:
    """Blocks side by side on a wide page, one under the other elsewhere."""

    blocks: list


# The writers, by the name a Section's `on` uses.
MARKDOWN, HTML, CONSOLE = "markdown", "html", "console"
ALL = (MARKDOWN, HTML, CONSOLE)
FILES = (MARKDOWN, HTML)
PAGE = (HTML,)  # the page's own: the setup the exports hold in their header


@dataclass(frozen=True)
class Section:
    """One part of a report. fold: on the page its blocks are closed under this line until
    opened; on: the writers that show it."""

    id: str
    title: str
    blocks: list
    fold: str = ""
    on: tuple = ALL


@dataclass
class View:
    title: str
    lead: str
    header: list
    sections: list = field(default_factory=list)
