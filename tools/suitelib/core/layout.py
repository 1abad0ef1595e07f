"""The output folder's layout: the exports at its top, beside matrices/ (the inputs) and
failed/ (the output of failed runs); every working file (the programs' result files, the
plots' data and scripts, valgrind's output) in one subfolder, WORK, that no reader needs."""

import os
from pathlib import Path

from .errors import Failure

WORK = "work"
FOLDERS = (WORK, "matrices", "failed")  # the suite's own folders in an output folder


def work(out_dir, name=""):
    """The working subfolder (or a folder within it), made if missing."""
    path = folder(Path(out_dir) / WORK)
    return folder(path / name) if name else path


def folder(path):
    """path made if missing; Failure where a file or a symbolic link (which would take the
    run's files out of its folder) has its name."""
    path = Path(path)
    try:
        path.mkdir(exist_ok=True)
    except FileExistsError:
        pass
    except OSError as e:
        raise Failure(f"cannot make the folder {path}: {e.strerror}") from None
    if path.is_symlink() or not path.is_dir():
        what = "symbolic link" if path.is_symlink() else "file"
        raise Failure(f"{path} is a {what}, not the suite's folder: move it away")
    return path


def check(out_dir):
    for name in FOLDERS:
        if os.path.lexists(Path(out_dir) / name):
            folder(Path(out_dir) / name)
