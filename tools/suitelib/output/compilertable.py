"""The compiler table of a counting run: per program and N, the instructions, D1 and LL misses
per multiply-add of its code under GCC and under Clang (a Clang build beside its GCC build of
the same flags), and Clang's instructions over GCC's, so that a difference in time between the
two compilers comes with the difference in work behind it."""

from ..core import sides
from . import table

HEADERS = ["program", "flags", "N", "gcc instr", "clang instr", sides.CLANG_RATIO]
HEADERS += "gcc D1|clang D1|gcc LL|clang LL".split("|")
RIGHT = set(range(2, len(HEADERS)))
LEGEND = [
    "Per multiply-add of the timed passes: instructions (instr), D1 and last-level data misses, "
    "under GCC (the build of the flags' name) and under Clang (its -clang build, the same "
    f"flags). {sides.CLANG_RATIO}: Clang's instructions over GCC's.",
]


def rows(cells, order):
    """One row per program, flags and N counted under both compilers, in the cells' order
    (order: the cells as the other tables order them)."""
    by = {(c.build, c.program, c.n): c for c in cells}
    per = lambda value: "-" if value is None else f"{value:.4g}"
    out = []
    for c in order:
        gcc = sides.gcc_twin(c.build)
        mine = by.get((gcc, c.program, c.n)) if gcc else None
        if mine is None:
            continue
        ratio = c.instr_per_madd / mine.instr_per_madd if mine.instr_per_madd else None
        out.append(
            [c.program, gcc, c.n, per(mine.instr_per_madd), per(c.instr_per_madd), table.num(ratio)]
        )
        for figure in ("d1_miss_per_madd", "ll_miss_per_madd"):
            out[-1] += [per(getattr(mine, figure)), per(getattr(c, figure))]
    return out
