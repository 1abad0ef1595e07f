"""What would settle the cells a run left open, in one line: the time cap the rounds so far
predict, or a quieter CPU where more rounds would not do."""

import math

from ..core import comparison, stats
from ..running.rounds import MAX_ROUNDS, WIDE, answer_programs, timed_enough


def cells_text(cells):
    return f"{len(cells)} cell" + ("" if len(cells) == 1 else "s")


def line(meta, cells, plist):
    """The one line, or '' where nothing is left open or the run says too little."""
    run = getattr(meta, "run", None) or {}
    rounds, seconds, target = run.get("rounds"), run.get("seconds"), run.get("target")
    # the cells with a status of their own (a twin's tests the method, not a figure)
    open_ = [c for c in cells if c.settled is False and c.status is not None]
    if not open_ or not rounds or not seconds or not target:
        return ""
    # The rounds time the programs outside the answer only until they are within WIDE: more
    # time would not narrow those, fixed rounds would.
    main = answer_programs(plist)
    aside = [c for c in open_ if timed_enough(c, main)]
    open_ = [c for c in open_ if c not in aside]
    if not open_:
        names = ", ".join(sorted({c.program for c in aside}))
        return (
            f"The {cells_text(aside)} still wider than +-{target:.0%} are of programs outside "
            f"the answer ({names}), which the rounds time only to +-{WIDE:.0%}: --rounds R "
            "times every cell R rounds."
        )
    also = f" ({len(aside)} more, outside the answer, are timed only to +-{WIDE:.0%})"
    also = also if aside else ""
    # every cell of too few rounds, a narrow one too: its range covers less than 95% all the
    # same, and the count beside the verdict's counts them all
    few = [c for c in cells if c.status == comparison.FEW]
    if few:
        return (
            f"{cells_text(few)} {'has' if len(few) == 1 else 'have'} fewer than "
            f"{stats.min_rounds()} rounds, too few for a 95% interval: run at least "
            f"{stats.min_rounds()} (--rounds, or a longer --max-time)."
        )
    widest = max(open_, key=lambda c: c.width)
    # an interval of the median narrows about as 1/sqrt(rounds)
    need = math.ceil(max(widest.rounds, 1) * (widest.width / target) ** 2)
    where = f"{widest.program} {widest.build} N={widest.n}"
    if need > MAX_ROUNDS:
        return (
            f"To settle the {cells_text(open_)} still wider than +-{target:.0%}{also}: more "
            f"rounds will not do it here ({where} would need about {need}); run on a quieter "
            "CPU (--cpu, one with less other work on its core and cache)."
        )
    # The time spent, and the widest cell's further rounds at the mean round so far: an upper
    # bound, since later rounds run only the open blocks. The widest may have had fewer rounds
    # than the run (its block left for a wider one): the cap must then pass the time spent.
    more = seconds / rounds * (need - widest.rounds)
    cap = math.ceil((seconds + more) / 60) * 60
    return (
        f"To settle the {cells_text(open_)} still wider than +-{target:.0%}{also}: about "
        f"--max-time {cap} ({where} +-{widest.width:.1%} after {widest.rounds} rounds would "
        f"need about {need}), or a quieter CPU (--cpu)."
    )
