"""Counted cells kept for reuse: one JSON file per binary, N, cache model and matrix seed.

Counts do not depend on the load, only on the binary, its input and the simulated caches, so
a count of the same binary at the same N, seed and cache model is never made twice: the
counting mode and the timing run look here first and store what they count. The store is a
folder (by default "counts" beside the output folder); a file that cannot be read is taken
as no count."""

import contextlib
import hashlib
import json
import os
from pathlib import Path

from ..analysis import countcells

FOLDER = "counts"


def folder_for(out_dir, given=None):
    """The store: the folder given, None for "none" (no store), else "counts" beside the
    output folder."""
    if given == "none":
        return None
    return Path(given) if given else Path(out_dir).resolve().parent / FOLDER


def model_key(caches):
    """A short digest of the simulated levels' geometry (where they came from does not count)."""
    levels = {level: [c.size, c.assoc, c.line] for level, c in sorted(caches.items())}
    return hashlib.sha256(json.dumps(levels, sort_keys=True).encode()).hexdigest()[:12]


class Store:
    def __init__(self, folder, caches, seed):
        """folder None: a store that holds nothing and keeps nothing."""
        self.folder = None if folder is None else Path(folder)
        self.model = model_key(caches)
        self.seed = seed

    def path(self, digest, n):
        return self.folder / f"{digest}-N{n}-{self.model}-s{self.seed}.json"

    def get(self, digest, build, program, n):
        """The stored count of this binary at N as a cell of (build, program), or None."""
        try:
            with open(self.path(digest, n), encoding="utf-8") as f:
                data = json.load(f)
            cell = countcells.CountCell.from_dict(data["cell"])
        except (OSError, ValueError, KeyError, TypeError):
            return None
        if cell.n != n or not cell.ops:
            return None
        cell.build, cell.program = build, program
        cell.instr_vs_baseline = cell.d1_vs_baseline = None
        cell.l2_vs_baseline = cell.ll_vs_baseline = None
        return cell

    def put(self, digest, cell):
        """Stores one counted cell (written whole under a temporary name, then renamed)."""
        self.folder.mkdir(parents=True, exist_ok=True)
        path = self.path(digest, cell.n)
        part = path.with_name(f".{path.name}.{os.getpid()}.tmp")
        data = {"digest": digest, "n": cell.n, "model": self.model, "seed": self.seed}
        try:
            text = json.dumps({**data, "cell": cell.to_dict()}, indent=1)
            part.write_text(text, encoding="utf-8")
            os.replace(part, path)
        finally:
            with contextlib.suppress(OSError):
                part.unlink()

    def lookup(self, cells, digests):
        """{(build, program, n): CountCell} of the stored counts of cells (build, program, n);
        digests: {build: {program: digest}}."""
        out = {}
        if self.folder is None:
            return out
        for build, program, n in cells:
            digest = digests.get(build, {}).get(program)
            cell = self.get(digest, build, program, n) if digest else None
            if cell is not None:
                out[(build, program, n)] = cell
        return out

    def keep(self, cells, digests):
        """Stores each counted cell whose binary has a digest; returns why they could not be
        stored, or "": the store only saves later counts, so a folder that cannot be written
        (a full disk) ends nothing."""
        if self.folder is None:
            return ""
        try:
            for c in cells:
                digest = digests.get(c.build, {}).get(c.program)
                if digest:
                    self.put(digest, c)
        except OSError as e:
            return f"the counts could not be stored in {self.folder}: {e.strerror or e}"
        return ""
