"""The one place that writes the exports: each file is written to a temporary file in the
same folder and renamed over the old one, so a failure while writing (a full disk, a killed
process) leaves the previous file whole; and a run's files go into place as one set (Stage)."""

import contextlib
import os
import shutil
import signal
import tempfile
from pathlib import Path

from ..core.errors import WriteFailure


def write_atomic(path, content):
    """Writes text (or bytes) to path whole, or raises WriteFailure naming the file. A path
    that is not a regular file (a device, a pipe) is written in place: it cannot be renamed
    over."""
    path = Path(path)
    data = content.encode("utf-8") if isinstance(content, str) else content
    if path.exists() and not path.is_file():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except OSError as e:
            raise WriteFailure(f"cannot write {shown(path)}: {e.strerror or e}") from None
        return path
    tmp = None
    try:
        fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
            if os.fstat(f.fileno()).st_size != len(data):  # no file system should allow it
                raise OSError(f"{len(data)} bytes written, {os.fstat(f.fileno()).st_size} kept")
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
        tmp = None
    except OSError as e:
        raise WriteFailure(f"cannot write {shown(path)}: {e.strerror or e}") from None
    finally:
        if tmp is not None:
            try:
                os.remove(tmp)
            except OSError:
                pass
    return path


STAGE = ".exports.new"  # where a set of exports is written before it is put in place
READY = ".ready"  # in the stage: the mode, then the names of a whole set, before any is moved
# In the output folder: the names of the set in place, one file per mode, so that a timing
# run leaves a counting run's files in the same folder alone (its report reads them).
MANIFEST = ".exports-{}"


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

    def final(self, path):
        """Where a file written into the stage ends up."""
        return self.out / Path(path).name

    def commit(self):
        """Puts the set in place; raises WriteFailure (the previous set kept) when the list
        of its files cannot be written."""
        names = sorted(p.name for p in self.dir.iterdir() if not p.name.startswith("."))
        write_atomic(self.dir / READY, "".join(n + "\n" for n in [self.kind] + names))
        with held_signals():
            _move_set(self.out)


def shown(path):
    """A file of the stage as the user knows it: where it goes."""
    path = Path(path)
    return path.parent.parent / path.name if path.parent.name == STAGE else path


def discard(out_dir):
    """Removes a stage left by a set that could not be finished (a full disk): only the
    owner of the folder's lock may call it."""
    _remove_tree(Path(out_dir) / STAGE)


def recover(out_dir):
    """Completes a set that a killed run had begun to put in place, or drops one that it had
    not finished writing; returns a line saying which, or "" when there was none."""
    out_dir = Path(out_dir)
    stage = out_dir / STAGE
    if not stage.is_dir():
        return ""
    if len(_names(stage / READY)) > 1:  # its mode and at least one file
        _move_set(out_dir)
        return f"completed the set of exports an interrupted run had begun to put in {out_dir}"
    _remove_tree(stage)
    return f"removed the unfinished exports of an interrupted run in {out_dir}"


def _names(path):
    try:
        return [n for n in path.read_text(encoding="utf-8").splitlines() if plain(n)]
    except (OSError, UnicodeDecodeError):
        return []


def plain(name):
    return bool(name) and "/" not in name and not name.startswith(".")


def _move_set(out_dir):
    """The stage's ready set into out_dir; what the previous set had and this one has not is
    removed; the manifest names the new set. Renames only: each is atomic, and the whole
    takes microseconds."""
    stage = out_dir / STAGE
    kind, *new = _names(stage / READY)
    manifest = out_dir / MANIFEST.format(kind)
    try:
        for name in new:
            if (stage / name).exists():
                os.replace(stage / name, out_dir / name)
        for name in set(_names(manifest)) - set(new):
            try:
                os.remove(out_dir / name)
            except FileNotFoundError:
                pass
        with open(stage / READY, encoding="utf-8") as f:
            f.readline()
            names = f.read()
        write_atomic(manifest, names)
    except OSError as e:
        raise WriteFailure(f"cannot put the exports in place in {out_dir}: {e.strerror}") from None
    _remove_tree(stage)


def _remove_tree(path):
    shutil.rmtree(path, ignore_errors=True)


@contextlib.contextmanager
def held_signals():
    """The signals that end a run (SIGINT, SIGTERM, SIGHUP) wait until the block ends, then
    act as usual."""
    sigs = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    try:
        old = signal.pthread_sigmask(signal.SIG_BLOCK, sigs)
    except (AttributeError, OSError, ValueError):
        yield
        return
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
