"""The compiler table of a counting run: per program and N, the instructions, D1 and LL misses
per multiply-add of its code under GCC and under Clang (a Clang build beside its GCC build of
the same flags), and Clang's instructions over GCC's, so that a difference in time between the
two compilers comes with the difference in work behind it."""

from ..core import compilers
from . import table

HEADERS = ["program", "flags", "N", "gcc instr", "clang instr", compilers.RATIO]
HEADERS += "gcc D1|clang D1|gcc LL|clang LL".split("|")
RIGHT = set(range(2, len(HEADERS)))
LEGEND = [
    "Per multiply-add of the timed passes: instructions (instr), D1 and last-level data misses, "
    "under GCC (the build of the flags' name) and under Clang (its -clang build, the same "
    f"flags). {compilers.RATIO}: Clang's instructions over GCC's.",
]


def _per(value):
    return "-" if value is None else f"{value:.4g}"


def rows(cells, order):
    """One row per program, flags and N counted under both compilers, in the cells' order
    (order: the cells as the other tables order them)."""
    by = {(c.build, c.program, c.n): c for c in cells}
    out = []
    for c in order:
        gcc = compilers.gcc_twin(c.build)
        mine = by.get((gcc, c.program, c.n)) if gcc else None
        if mine is None:
            continue
        ratio = c.instr_per_madd / mine.instr_per_madd if mine.instr_per_madd else None
        out.append(
            [
                c.program,
                gcc,
                c.n,
                _per(mine.instr_per_madd),
                _per(c.instr_per_madd),
                table.num(ratio),
                _per(mine.d1_miss_per_madd),
                _per(c.d1_miss_per_madd),
                _per(mine.ll_miss_per_madd),
                _per(c.ll_miss_per_madd),
            ]
        )
    return out


def text(cells, order):
    """The table as text, or '' where no program was counted under both compilers."""
    found = rows(cells, order)
    return table.render(HEADERS, found, RIGHT) if found else ""
