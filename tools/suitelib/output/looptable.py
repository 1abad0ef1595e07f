"""The inner loops read from the binaries, as a table beside the counts: per build and program
the loop's instructions, loads, stores and calls per multiply-add, and the counted memory
references per multiply-add where the same binary was counted."""

from . import view as v

HEADERS = (
    "program|build|loop in|madds / iteration|instr|loads|stores|calls|mem refs|counted mem refs"
).split("|")
RIGHT = set(range(3, 10))
LEGEND = [
    "The innermost loop of the pass that does the most multiply-adds an iteration, read from "
    "objdump -d of each binary; its figures are per multiply-add (per iteration divided by the "
    "multiply-adds it does). An instruction that reads and writes memory is a load and a store; "
    "mem refs counts it once, as valgrind does.",
    "counted mem refs: the counting mode's data reads and writes per multiply-add of the same "
    "binary at the largest N counted (the whole pass: the outer loops add to it).",
]


def _function(name, width=48):
    return name if len(name) <= width else name[: width - 1] + "\u2026"


def rows(loops, cells, plist):
    """One row per loop, in the list's order of programs, then builds as given."""
    counted = {}
    for c in sorted(cells, key=lambda c: c.n):
        counted[(c.build, c.program)] = c
    builds = list(dict.fromkeys(l["build"] for l in loops))
    order = sorted(loops, key=lambda l: (plist.rank(l["program"]), builds.index(l["build"])))
    out = []
    for l in order:
        c = counted.get((l["build"], l["program"]))
        out.append(
            [
                l["program"],
                l["build"],
                _function(l["function"]),
                l["madds"],
                f"{l['instructions_per_madd']:.3g}",
                f"{l['loads_per_madd']:.3g}",
                f"{l['stores_per_madd']:.3g}",
                f"{l['calls_per_madd']:.3g}",
                f"{l['refs_per_madd']:.3g}",
                f"{c.mem_refs_per_madd:.3g} (N = {c.n})" if c else "-",
            ]
        )
    return out


def blocks(loops, cells, plist):
    """The table and its legend, or nothing where no loop was read."""
    if not loops:
        return []
    return [
        v.Heading("Inner loops"),
        v.Table(HEADERS, rows(loops, cells, plist), RIGHT, cls="loops", keys=2),
        v.Lines(LEGEND),
    ]
