"""Counted cells kept for reuse: one JSON file per binary, N, cache model and matrix seed.

Counts do not depend on the load, only on the binary, its input and the simulated caches, so
a count of the same binary at the same N, seed and cache model is never made twice: the
counting mode and the timing run look here first and store what they count. The store is a
folder (by default "counts" beside the output folder); a file that cannot be read, or holds
no sound count, is taken as no count."""

import contextlib
import hashlib
import json
import os
from pathlib import Path

from ..analysis import countcells


class Store:
    def __init__(self, out_dir, given, caches, seed):
        """given (--store): the folder, "none" for a store that holds and keeps nothing, or
        None for "counts" beside the output folder."""
        self.folder = Path(given) if given else Path(out_dir).resolve().parent / "counts"
        self.folder = None if given == "none" else self.folder
        # The simulated levels' geometry: where they came from does not count.
        levels = {level: [c.size, c.assoc, c.line] for level, c in sorted(caches.items())}
        self.model = hashlib.sha256(json.dumps(levels, sort_keys=True).encode()).hexdigest()[:12]
        self.seed = seed

    def path(self, digest, n):
        return self.folder / f"{digest}-N{n}-{self.model}-s{self.seed}.json"

    def lookup(self, cells, digests):
        """{(build, program, n): CountCell} of the stored counts of cells (build, program, n);
        digests: {build: {program: digest}}."""
        out = {}
        for build, program, n in cells if self.folder else ():
            digest = digests.get(build, {}).get(program)
            if not digest:
                continue
            try:
                with open(self.path(digest, n), encoding="utf-8") as f:
                    cell = countcells.CountCell.from_dict(json.load(f)["cell"])
            except (OSError, ValueError, KeyError, TypeError):
                continue
            if cell.n == n and cell.sound():
                cell.build, cell.program = build, program
                cell.instr_vs_baseline = cell.d1_vs_baseline = None
                cell.l2_vs_baseline = cell.ll_vs_baseline = None
                out[(build, program, n)] = cell
        return out

    def keep(self, cells, digests):
        """Stores each counted cell whose binary has a digest, each file written whole under a
        temporary name, then renamed; returns why they could not be stored, or "": the store
        only saves later counts, so a folder that cannot be written (a full disk) ends
        nothing."""
        try:
            for c in cells if self.folder else ():
                digest = digests.get(c.build, {}).get(c.program)
                if digest:
                    self.folder.mkdir(parents=True, exist_ok=True)
                    self._put(digest, c)
        except OSError as e:
            return f"the counts could not be stored in {self.folder}: {e.strerror or e}"
        return ""

    def _put(self, digest, cell):
        path = self.path(digest, cell.n)
        part = path.with_name(f".{path.name}.{os.getpid()}.tmp")
        data = {"digest": digest, "n": cell.n, "model": self.model, "seed": self.seed}
        try:
            part.write_text(json.dumps({**data, "cell": cell.to_dict()}, indent=1), "utf-8")
            os.replace(part, path)
        finally:
            with contextlib.suppress(OSError):
                part.unlink()
