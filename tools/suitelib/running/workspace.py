"""The suite's workspace: the output folder, the programs of each build, the matrix files
and their reference products, and the cells a run plans."""

import contextlib
import os
import shutil
import tempfile
from pathlib import Path

from ..core import layout
from ..core.errors import Failure


def prepare_out(folder):
    """Creates the output folder and proves it writable, before any work is done."""
    folder = Path(folder)
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=folder, prefix=".probe"):
            pass
    except OSError as e:
        raise Failure(f"--out: cannot write in {folder}: {e.strerror or e}") from None
    return folder


def executable(path):
    return path.is_file() and os.access(path, os.X_OK)


def find_programs(build_root, builds, programs):
    """(build, program) -> executable for what exists, and what is missing."""
    found, missing = {}, []
    for build in builds:
        bin_dir = Path(build_root) / build / "bin"
        for program in programs:
            if executable(bin_dir / program):
                found[(build, program)] = bin_dir / program
            else:
                missing.append(f"{build} {program}: not found in {bin_dir}")
    return found, missing


def none_found(build_root, builds):
    """Why no chosen program was found: the builds without a folder, or none in theirs."""
    absent = [b for b in builds if not (Path(build_root) / b / "bin").is_dir()]
    if absent:
        return f"no build folder {' '.join(absent)} in {build_root}"
    return "no chosen program in the chosen builds"


def find_matgen(build_root, builds, given=None):
    """The matrix generator: the one given, else the first build's bin/matgen."""
    if given:
        return Path(given)
    found = (Path(build_root) / b / "bin" / "matgen" for b in builds)
    return next((exe for exe in found if executable(exe)), None)


def plan(builds, dims, programs, found, plist):
    """Cells (build, program, n) to run, and the skips above a static program's limit."""
    cells, skipped = [], []
    for build in builds:
        for n in dims:
            for program in programs:
                limit = plist.limit.get(program)
                if (build, program) not in found:
                    continue
                if limit is not None and n > limit:
                    skipped.append(f"{build} {program} N={n}: above its static size {limit}")
                else:
                    cells.append((build, program, n))
    return cells, skipped


def generate(launch, matgen, dims, seed, folder, progress, timeout):
    """{n: (matrix path, reference bytes)}, once for the whole run, matgen started by launch
    (as Launcher.spawn). Failure when matgen fails or takes more than timeout seconds for one
    N."""
    folder = layout.folder(folder)
    files = {}
    for n in dims:
        matrix, expected = folder / f"m{n}.txt", folder / f"c{n}.txt"
        # Written under temporary names and renamed: a matgen ended midway (a signal, a full
        # disk) leaves no partial matrix behind.
        parts = [folder / f".{p.name}.tmp" for p in (matrix, expected)]
        progress.show(f"generating N={n}")
        try:
            _clear(parts)
            done = launch([matgen, "--seed", seed, "--expected", parts[1], n, parts[0]], timeout)
            if done.code != 0:
                progress.clear()
                why = done.error or done.stderr.decode("utf-8", "replace").strip()
                raise Failure(f"matgen failed for N={n}: {why}")
            try:
                files[n] = (matrix, parts[1].read_bytes())
                os.replace(parts[0], matrix)
                os.replace(parts[1], expected)
            except OSError as e:
                raise Failure(f"cannot keep the matrix files in {folder}: {e.strerror}") from None
        finally:
            for part in parts:
                with contextlib.suppress(OSError):
                    os.remove(part)
    return files


def _clear(parts):
    """Removes what a killed run left under the temporary names, which may be anything: matgen
    would open a FIFO there and wait for ever."""
    for part in parts:
        try:
            if part.is_dir() and not part.is_symlink():
                shutil.rmtree(part)
            elif os.path.lexists(part):
                os.remove(part)
        except OSError as e:
            raise Failure(f"cannot remove {part}: {e.strerror}") from None
