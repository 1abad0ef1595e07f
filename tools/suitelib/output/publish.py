"""The one publish step of every mode: its exports as one set in the output folder (Stage),
each file written whole, the plots drawn into the set, the report's pages rendered from its
view, the set put in place by one commit, and the console summary printed."""

from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..core.errors import Failure, emit
from . import console, html, markdown
from .files import Stage, write_atomic


@dataclass(frozen=True)
class Page:
    """An export rendered from the report's view, once the plots are drawn (so that it can
    tell the time they took)."""

    render: Callable


MARKDOWN, HTML = Page(markdown.render), Page(html.render)


@dataclass
class Written:
    """What a set holds, for the report's view and the console."""

    stage: Path  # the staging folder: the plots are read there until the commit
    files: list = field(default_factory=list)  # the table's files, where they end up
    plots: list = field(default_factory=list)  # the plot files in the stage
    why_not: str = ""  # why there are no plots, or ""

    @property
    def plot_files(self):
        """The plots where they end up."""
        return [self.stage.parent / Path(p).name for p in self.plots]


def publish(out_dir, kind, exports, plot, report, tail=None):
    """Writes a run's exports as one set and prints its console summary.

    kind: the mode, whose set replaces the folder's previous one (Stage).
    exports: {file name: how to write it}, in the order the files are listed: a function of
      no arguments returning the file's text, called before the plots are drawn, or a Page.
    plot(stage folder) -> (the plot files drawn there, why there are none or "").
    report(Written) -> the report's view, which the pages and the console render.
    tail(Written) -> console lines after the report's.

    A failed write raises WriteFailure with the previous set kept; a failed console write
    raises Failure saying where the exports are, for they are in place by then."""
    stage = Stage(out_dir, kind)
    done = Written(stage.dir, [stage.out / name for name in exports])
    for name, how in exports.items():
        if not isinstance(how, Page):
            write_atomic(stage.dir / name, how())
    done.plots, done.why_not = plot(stage.dir)
    view = report(done)
    for name, how in exports.items():
        if isinstance(how, Page):
            write_atomic(stage.dir / name, how.render(view))
    stage.commit()
    lines = console.render(view) + (tail(done) if tail else [])
    try:
        emit("\n".join(lines) + "\n")
    except Failure as e:
        raise Failure(f"{e} (the exports are in {out_dir})") from None
