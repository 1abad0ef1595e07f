"""The paired comparison (suite.py pair): two commands run in turn, A B A B ..., on one pinned
CPU; the median of the per-pair ratios A/B with its distribution-free 95% interval.

A drift of the machine falls on both runs of a pair alike, so the ratio within a pair is far
steadier than either time; the median of those ratios and its interval are the answer, never
a single time or the ratio of two separate medians."""

import argparse
import re
import statistics

from ..analysis.summary import TARGET
from ..core import comparison, options, stats
from ..core.errors import Failure, RunFailure, emit, print_failure, stdout_open
from ..output import console
from ..running import pin
from ..running.runner import exact_ns
from . import common

SEPARATOR = ":::"
PAIRS = 15
OWN = re.compile(rb"Time=\s*(\d+)\s*mls")
DESCRIPTION = (
    "Runs two commands alternately (A B A B ...) on one pinned CPU after one warm-up pair, "
    "and prints the median of the per-pair time ratios A/B with its 95% interval."
)
USAGE = "suite.py pair [options] -- COMMAND A ... ::: COMMAND B ..."
FINDINGS = {comparison.SLOWER: ": A is slower.", comparison.FASTER: ": A is faster."}


def add_options(p):
    p.add_argument(
        "--pairs",
        type=options.pairs,
        default=PAIRS,
        metavar="P",
        help=f"timed pairs after the warm-up pair (default {PAIRS}; {stats.min_rounds()} or "
        "more give a 95%% interval)",
    )
    common.add_cpu(p, pin.default(), "both commands")
    p.add_argument(
        "--time",
        choices=("auto", "own", "wall"),
        default="auto",
        help="what is timed: own, a matrix program's own time of its timed passes (its exact "
        "nanoseconds where it offers them, else the 'Time= X mls' it prints); wall, the whole "
        "process; auto (default): own when both commands print a report line in the warm-up "
        "pair",
    )
    common.add_timeout(p, "the comparison ends")
    p.add_argument("commands", nargs=argparse.REMAINDER, help="-- COMMAND A ... ::: COMMAND B ...")


def split(p, words):
    """The two commands of '-- A ... ::: B ...'."""
    words = words[1:] if words[:1] == ["--"] else words
    if SEPARATOR not in words:
        p.error(f"give the two commands as: -- COMMAND A ... {SEPARATOR} COMMAND B ...")
    cut = words.index(SEPARATOR)
    a, b = words[:cut], words[cut + 1 :]
    if not a or not b:
        p.error(f"both commands must be given: -- COMMAND A ... {SEPARATOR} COMMAND B ...")
    if SEPARATOR in b:
        p.error(f"two commands, one {SEPARATOR} between them: a second one would be B's argument")
    return a, b


def own_ms(stdout):
    """The program's own milliseconds, or None when it prints none (or 0: below its timer)."""
    m = OWN.search(stdout)
    return int(m.group(1)) if m and int(m.group(1)) > 0 else None


def timed(cmd, timeout, mode, launch):
    """(seconds of one run, its resolution in seconds, what launch returned): its own figure
    (mode 'own': exact where it offers it) or its wall time; Failure on a fault."""
    done = launch(cmd, timeout, exact=mode == "own")
    name = " ".join(cmd)
    if done.code is None:
        raise RunFailure(f"{name}: {done.error}")
    if done.code != 0:
        raise RunFailure(f"{name}: exit code {done.code}")
    if mode == "wall":
        return done.seconds, 0.0, done
    ms = own_ms(done.stdout)
    if ms is None:
        raise RunFailure(f"{name}: no 'Time= X mls' above 0 in its output (use --time wall)")
    ns, why = exact_ns(done.channel, ms)
    if why:
        raise RunFailure(f"{name}: {why}")
    if ns is not None:
        return ns / 1e9, 1e-9, done
    return ms / 1000, 1e-3, done


def main(p, a, host):
    cmd_a, cmd_b = split(p, a.commands)
    try:
        stdout_open()
        _, pin_line = pin.pin(a.cpu)
        warm_mode = "wall" if a.time == "auto" else a.time
        warm = [timed(cmd, a.timeout, warm_mode, host.launch)[2] for cmd in (cmd_a, cmd_b)]
        mode = a.time
        if mode == "auto":
            mode = "own" if all(own_ms(done.stdout) is not None for done in warm) else "wall"
        sides, steps = {"A": (cmd_a, []), "B": (cmd_b, [])}, set()
        for _ in range(a.pairs):
            for cmd, times in sides.values():
                seconds, step, _ = timed(cmd, a.timeout, mode, host.launch)
                times.append(seconds)
                steps.add(step)
        emit("\n".join(console.fit(lines(sides, mode, pin_line, max(steps)))) + "\n")
        return 0
    except Failure as e:
        return print_failure("pair", e)


def lines(sides, mode, pin_line, step=0.0):
    """The answer. sides: {"A": (command, seconds of each of its runs), "B": ...}; step: the
    clock's resolution in seconds where it is coarse (whole ms), by which each pair's ratio
    may be off: the interval is widened by it."""
    (_, ta), (_, tb) = sides["A"], sides["B"]
    coarse = step > 1e-9
    what = "the programs' exact time of their timed passes (ns)"
    if mode == "wall":
        what = "wall time of each process"
    elif coarse:
        what = (
            "the programs' own Time= figures, whole ms (a program offered no exact time): "
            "the interval is widened by that step"
        )
    out = [f"pair: {pin_line}; {len(ta)} pairs after one warm-up pair; timed: {what}"]
    ms = lambda seconds: f"{seconds * 1000:.1f} ms"
    for name, (cmd, times) in sides.items():
        out.append(
            f"{name}: median {ms(statistics.median(times))} "
            f"(min {ms(min(times))}, max {ms(max(times))}): {' '.join(cmd)}"
        )
    ratios = [x / y for x, y in zip(ta, tb)]
    rel = step / statistics.median(ta) + step / statistics.median(tb) if coarse else 0.0
    est = stats.interval(ratios, step=rel)
    cover = "95% interval"
    if not stats.full_coverage(est.coverage):
        cover = (
            f"interval of {est.coverage:.0%} coverage only "
            f"({stats.min_rounds()} or more pairs give 95%)"
        )
    out.append(
        f"A/B: {est.median:.3f}, {cover} {est.lo:.3f}-{est.hi:.3f}, "
        f"range {min(ratios):.3f}-{max(ratios):.3f}"
    )
    return out + [verdict_sentence(est)]


def verdict_sentence(est):
    """'A took 1.48 [1.45-1.50] times B's time', with what the interval lets one say."""
    text = f"A took {est.median:.2f} [{est.lo:.2f}-{est.hi:.2f}] times B's time"
    if not stats.full_coverage(est.coverage):
        return text + f": too few pairs to say more (the range covers {est.coverage:.0%})."
    found = comparison.finding(est, TARGET)
    if found in FINDINGS:
        return text + FINDINGS[found]
    if found == comparison.SAME:
        return text + f": no measurable difference (within +-{TARGET:.0%})."
    width = comparison.width_text(est.half_width())
    return text + f": the two cannot be told apart at this width (+-{width})."
