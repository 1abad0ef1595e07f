"""The output folder's layout: the exports at its top, beside matrices/ (the inputs) and
failed/ (the output of failed runs); every working file (the programs' result files, the
plots' data and scripts, valgrind's output) in one subfolder, WORK, that no reader needs."""

import os
from pathlib import Path

WORK = "work"


def work(out_dir, name=""):
    """The working subfolder of an output folder (or a folder within it), made if missing."""
    path = Path(out_dir) / WORK / name if name else Path(out_dir) / WORK
    os.makedirs(path, exist_ok=True)
    return path
