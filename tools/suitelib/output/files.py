"""The one place that writes the exports: each file is written to a temporary file in the
same folder and renamed over the old one, so a failure while writing (a full disk, a killed
process) leaves the previous file whole; a run's files go into place as one set (Stage); and
the one publish step of every mode, which writes its set, draws its plots into it, renders
the report's pages from its view, commits the set and prints the console summary."""

import contextlib
import errno
import os
import shutil
import signal
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..core.errors import Failure, WriteFailure, emit, read_regular
from . import console, html, markdown

STAGE = ".exports.new"  # where a set of exports is written before it is put in place
READY = ".ready"  # in the stage: the mode, then the names of a whole set, before any is moved
PREVIOUS = ".previous"  # in the stage: the set being replaced, until the new one is in place
# In the output folder: the names of the set in place, one file per mode, so that a timing
# run leaves a counting run's files in the same folder alone (its report reads them).
MANIFEST = ".exports-{}"


def write_atomic(path, content):
    """Writes text to path whole, or raises WriteFailure naming the file. A path that is not
    a regular file (a device, a pipe) is written in place: it cannot be renamed over."""
    path = Path(path)
    data = content.encode("utf-8")
    tmp = None
    try:
        if path.exists() and not path.is_file():
            path.write_bytes(data)
            return
        fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
            kept = os.fstat(f.fileno()).st_size
            if kept != len(data):  # no file system should allow it
                raise OSError(f"{len(data)} bytes written, {kept} kept")
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
        tmp = None
    except OSError as e:
        raise WriteFailure(f"cannot write {shown(path)}: {e.strerror or e}") from None
    finally:
        if tmp is not None:
            with contextlib.suppress(OSError):
                os.remove(tmp)


class Stage:
    """One run's exports as one set: every file is written into a staging folder inside the
    output folder, and commit() moves the whole set into place with the fatal signals held
    back, removing the files of the previous set that the new one does not have. A process
    killed before commit() leaves the previous set; one killed during it leaves the stage
    marked ready, which recover() completes. Either way no folder holds two runs' files of
    one mode (kind: "run", "count" or "scale")."""

    def __init__(self, out_dir, kind):
        self.out = Path(out_dir)
        self.kind = kind
        self.dir = self.out / STAGE
        _remove_tree(self.dir)
        try:
            self.dir.mkdir()
        except OSError as e:
            raise WriteFailure(f"cannot write in {self.out}: {e.strerror or e}") from None

    def commit(self):
        """Puts the set in place; WriteFailure (the previous set kept) when the list of its
        files cannot be written."""
        names = sorted(p.name for p in self.dir.iterdir() if not p.name.startswith("."))
        write_atomic(self.dir / READY, "".join(n + "\n" for n in [self.kind] + names))
        with held_signals():
            _move_set(self.out)


def shown(path):
    """A file of the stage as the user knows it: where it goes."""
    path = Path(path)
    return path.parent.parent / path.name if path.parent.name == STAGE else path


def _ready(stage):
    """A stage holding a whole set, marked ready to be put in place."""
    return stage.is_dir() and not stage.is_symlink() and len(_names(stage / READY)) > 1


def discard(out_dir):
    """Removes a stage left by a set that could not be finished (a full disk): only the
    owner of the folder's lock may call it. A whole set that could not be put in place (a
    file in the way) is kept, for the next run in the folder to put in place."""
    if not _ready(Path(out_dir) / STAGE):
        _remove_tree(Path(out_dir) / STAGE)


class SetFailure(WriteFailure):
    """A set that could not be put in place: its message says what the folder holds now."""


def recover(out_dir):
    """Completes a set that a killed run had begun to put in place, or drops one that it had
    not finished writing; returns a line saying which, or "" when there was none."""
    out_dir = Path(out_dir)
    stage = out_dir / STAGE
    if not os.path.lexists(stage):
        return ""
    if not _ready(stage):
        _remove_tree(stage)
        return f"removed the unfinished exports of an interrupted run in {out_dir}"
    try:
        with held_signals():
            _move_set(out_dir)
    except SetFailure as e:
        _remove_tree(stage)
        return f"{e}; this run replaces it"
    return f"completed the set of exports a previous run had begun to put in {out_dir}"


def _names(path):
    """The names a list of the suite's (a stage's READY, a manifest) holds; [] where there is
    none, or a file of another kind in its place (never read: a FIFO would block)."""
    try:
        text = read_regular(path, follow=False).decode("utf-8")
    except (Failure, UnicodeDecodeError):
        return []
    return [n for n in text.splitlines() if n and "/" not in n and not n.startswith(".")]


def _move_set(out_dir):
    """The stage's ready set into out_dir; what the previous set had and this one has not is
    removed; the manifest names the new set. Renames only, in two steps: first the previous
    set goes aside into the stage, then the new one into place. A rename that fails puts
    both back, so the folder holds one set or the other, and the new one stays ready in the
    stage. Run again after a kill, it carries on from where that left off."""
    stage = out_dir / STAGE
    kind, *new = _names(stage / READY)
    manifest = out_dir / MANIFEST.format(kind)
    aside = stage / PREVIOUS
    going = [n for n in new if os.path.lexists(stage / n)]
    try:
        aside.mkdir(exist_ok=True)
        for name in going + sorted(set(_names(manifest)) - set(new)):
            target = out_dir / name
            if target.is_dir() and not target.is_symlink():
                raise OSError(errno.EISDIR, f"{name} is a folder")
            if os.path.lexists(target):
                os.replace(target, aside / name)
        for name in going:
            os.replace(stage / name, out_dir / name)
        if os.path.lexists(manifest) and not (manifest.is_file() and not manifest.is_symlink()):
            _remove_tree(manifest)  # the suite's own name: a FIFO or a folder there is no list
        write_atomic(manifest, "".join(n + "\n" for n in new))
    except (OSError, WriteFailure) as e:
        why = str(e)
        if isinstance(e, OSError):
            why = f"{Path(e.filename).name}: {e.strerror}" if e.filename else e.strerror
        said = f"cannot put the exports in place in {out_dir}: {why}"
        if _put_back(out_dir, new):
            said += (
                f"; the previous set is left as it was, and the new one waits in {stage} for "
                "the next run in the folder to put it in place"
            )
        else:
            said += f"; nor put the previous set back: the files missing are in {aside}"
        raise SetFailure(said) from None
    _remove_tree(stage)


def _put_back(out_dir, new):
    """Undoes _move_set: the new set's files back into the stage, the previous set's back
    into place. False where a rename fails."""
    stage = out_dir / STAGE
    aside = stage / PREVIOUS
    try:
        for name in new:
            if not os.path.lexists(stage / name) and os.path.lexists(out_dir / name):
                os.replace(out_dir / name, stage / name)
        if aside.is_dir():
            for entry in os.listdir(aside):
                os.replace(aside / entry, out_dir / entry)
            aside.rmdir()
    except OSError:
        return False
    return True


def _remove_tree(path):
    """Removes a folder of the suite's and all it holds, or whatever else has its name."""
    if os.path.islink(path) or (os.path.lexists(path) and not os.path.isdir(path)):
        with contextlib.suppress(OSError):
            os.remove(path)
        return
    shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def held_signals():
    """The signals that end a run (SIGINT, SIGTERM, SIGHUP) wait until the block ends, then
    act as usual."""
    held = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    old = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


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
