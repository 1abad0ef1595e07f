"""The counted reason of a timing comparison: both sides' counts per multiply-add."""

from dataclasses import dataclass

# Figure -> (the CountCell field, its name in a sentence).
FIGURES = {
    "instr": ("instr_per_madd", "instructions"),
    "mem_refs": ("mem_refs_per_madd", "memory references"),
    "d1_misses": ("d1_miss_per_madd", "D1 misses"),
    "ll_misses": ("ll_miss_per_madd", "LL misses"),
}


@dataclass(frozen=True)
class Reason:
    build: str
    program: str
    other_build: str
    other: str
    n: int
    mine: dict  # figure (FIGURES' keys) -> per multiply-add, of (build, program)
    theirs: dict  # the same of (other_build, other)

    def to_dict(self):
        return {
            "program": self.program,
            "build": self.build,
            "other": self.other,
            "other_build": self.other_build,
            "n": self.n,
            **{f"{k}_per_madd": self.mine[k] for k in FIGURES},
            **{f"other_{k}_per_madd": self.theirs[k] for k in FIGURES},
        }

    def text(self):
        """E.g. '18.1 against 7.16 memory references, 28.3 against 18.4 instructions, ...
        per multiply-add'."""
        order = ("mem_refs", "instr", "d1_misses", "ll_misses")
        parts = [f"{self.mine[k]:.3g} against {self.theirs[k]:.3g} {FIGURES[k][1]}" for k in order]
        return ", ".join(parts) + " per multiply-add"


def _reason(counted, mine, theirs, n):
    a, b = counted.get((*mine, n)), counted.get((*theirs, n))
    if a is None or b is None:
        return None
    of = lambda cell: {k: getattr(cell, field) for k, (field, _) in FIGURES.items()}
    return Reason(mine[0], mine[1], theirs[0], theirs[1], n, of(a), of(b))


def reasons(cells, counted, baseline=None):
    """One dict per cell (a core.record.Cell or any object with its build, program, n, peer
    and optionally gcc_twin), with a key for each comparison it has: "peer", "gcc" and
    "baseline" (not for the baseline itself). Each value is a Reason, or None where either
    side has no count (a native build, which valgrind cannot run, or a cell not counted yet).
    counted: {(build, program, n): a CountCell, or any object with its *_per_madd fields}."""
    out = []
    for c in cells:
        here = (c.build, c.program)
        found = {}
        if getattr(c, "peer", None):
            found["peer"] = _reason(counted, here, (c.build, c.peer), c.n)
        if getattr(c, "gcc_twin", None):
            found["gcc"] = _reason(counted, here, (c.gcc_twin, c.program), c.n)
        if baseline and c.program != baseline:
            found["baseline"] = _reason(counted, here, (c.build, baseline), c.n)
        out.append(found)
    return out
