"""Interleaved rounds: the first rounds run every cell once (a short program: one batch);
after them a round runs only the blocks (build and N) whose penalties are not yet settled,
with the cells their ratios need. Each block runs its comparators side by side: the baseline
at its start and at its end, a program next to its peer and its twin. The order is shuffled
per round from the seed, and each run gets an environment padded to a random length.

Whatever drifts on the machine then falls on the cells of a block alike, and ratios taken
within it against the comparator's closest run cancel it. The padding moves the programs'
stack by a random amount, which would otherwise bias some programs by a few percent for the
whole run. More rounds go where the intervals are wide: one disturbed round in one cell
costs that block a few rounds, not the whole suite."""

import itertools
import math
import os
import random
import statistics
from dataclasses import dataclass, field

from ..analysis.summary import TARGET, analyse, label, widest, width
from ..core import layout, sides, stats
from .runner import run_once

# A run of SHORT_MS or more is one sample: the 1 ms timer steps at most 4% of it, and the
# machine's own noise of a few percent spreads its readings over those steps. A shorter run
# is batched up to the minimum time (--min-time): its noise is below a step, so the batch's
# mean must resolve the figure itself (docs/results/2026-12-23-batch-rule.md). A program that
# offers its exact nanoseconds needs no batch for resolution; it is batched only below
# SHORT_EXACT_MS, where a run is so short that its start and end cost more than its noise
# (docs/results/2026-12-26-exact-time.md).
SHORT_MS = 25
SHORT_EXACT_MS = 2
MAX_BATCH_RUNS = 200  # a batch also ends here, however short the runs (0 ms included)
PAD_VAR = "SUITE_PAD"
PAD_MAX = 4096  # padding lengths 0..4095: the stack moves over a whole page
MIN_ROUNDS = stats.min_rounds()  # the fewest with a 95% interval for a median (stats.py)
# Rounds go first to the intervals wider than this: a few noisy cells would otherwise wait
# for every cell between WIDE and the target, and the time cap would find them still wide.
WIDE = 0.05
MAX_ROUNDS = 200


def shuffled(cells, seed, round_no):
    out = list(cells)
    random.Random(f"{seed}:order:{round_no}").shuffle(out)
    return out


def blocks(cells, seed, round_no):
    """The round's blocks: the cells of one build and N together, with those of the same
    flags and N under the other compiler and in the old tree of a change (the cells whose
    ratios the summary takes), the blocks and the cells within each shuffled."""
    groups = {}
    for cell in cells:
        groups.setdefault((sides.flags_of(cell[0]), cell[2]), []).append(cell)
    keys = shuffled(sorted(groups, key=str), seed, round_no)
    return [shuffled(groups[k], f"{seed}:{k}", round_no) for k in keys]


def units(block, plist):
    """The block's cells other than the baselines, in groups that run side by side: a program
    with its peer, its twin, itself under the other compiler and in the other tree of a
    change (and theirs), in the block's order."""
    cells = [c for c in block if c[1] != plist.baseline]
    group_of = {c: c for c in cells}

    def root(c):
        while group_of[c] != c:
            c = group_of[c]
        return c

    for c in cells:
        build, p, n = c
        near = [(build, plist.peer.get(p), n), (build, plist.twin.get(p), n)]
        for other in near + [(sides.other_compiler(build), p, n), (sides.counterpart(build), p, n)]:
            if other in group_of:
                group_of[root(other)] = root(c)
    out = {}
    for c in cells:
        out.setdefault(root(c), []).append(c)
    return sorted(out.values(), key=lambda u: block.index(u[0]))


def balanced(unit, round_no, seed):
    """The order of a unit's cells in round round_no: over 2k rounds (k cells) its rotations,
    each followed by its reverse, so that every cell takes every place and every neighbour
    comes before and after it equally often. What runs just before a program can move its
    time by a few percent, and a shuffled order can leave one twin behind the other in most
    of a run's rounds, biasing the run's A/A ratio; counterbalanced, the effect falls on both
    sides of every ratio alike (docs/results/2026-12-23-twin-order.md). Where the cycle
    starts is drawn from the seed, per unit. A program's cells of the two trees of a change
    move through the cycle as one of the k, so that they run next to each other in every
    round (a rotation that parted them put the whole unit between them), the new tree's
    first in half the rounds."""
    cells = sorted(unit, key=lambda c: (c[1], sides.new_of(c[0]), c[0]))
    groups = [list(g) for _, g in itertools.groupby(cells, lambda c: (c[1], sides.new_of(c[0])))]
    k = len(groups)
    start = random.Random(f"{seed}:unit:{cells[0]}").randrange(2 * k)
    i = (round_no - 1 + start) % (2 * k)
    turn = [c for g in groups[i // 2 :] + groups[: i // 2] for c in g]
    return turn[::-1] if i % 2 else turn


def order_parts(block, plist, round_no=1, seed=1):
    """A block's runs in a round, before its batches' further runs, in two parts: the
    baseline and the units one after another (each in its counterbalanced order); the
    baseline again (when something in the block is set against it). A block of two compilers
    opens with both builds' baselines and closes with them in the reverse order, so that each
    build's two baseline runs bracket the block alike."""
    base = [c for c in block if c[1] == plist.baseline]
    middle = [c for u in units(block, plist) for c in balanced(u, round_no, seed)]
    return base + middle, (base[::-1] if middle else [])


class Padding:
    """Environment of each run: the suite's own plus PAD_VAR of a seeded random length."""

    def __init__(self, seed):
        self.seed = seed
        self.rng = random.Random(f"{seed}:pad")
        self.base = {k: v for k, v in os.environ.items() if k != PAD_VAR}

    def next(self):
        """The next length of one seeded sequence (for runs outside the rounds)."""
        return self.env(self.rng.randrange(PAD_MAX))

    def of(self, key):
        """The length for one run, from the seed and the run's key alone: a resumed run pads
        each run as the uninterrupted one would have."""
        return self.env(random.Random(f"{self.seed}:pad:{key}").randrange(PAD_MAX))

    def env(self, length):
        return length, {**self.base, PAD_VAR: "x" * length}


@dataclass
class Stop:
    """Fixed rounds, or: at least MIN_ROUNDS and every penalty settled (its interval within
    the target, or its rounds in two groups), or the time cap: no round is started that
    would, by the time its cells took in the rounds so far, end past it."""

    rounds: int | None
    max_time: float
    target: float = TARGET
    min_rounds: int = MIN_ROUNDS

    def reason(self, done, elapsed, widest, next_s=None):
        """widest: the widest interval not yet settled (0 when every one is); next_s: the
        seconds the next round is expected to take (default: the mean round so far).

        Once nothing is wider than WIDE, a round must leave as much time again after it: a
        cell with few rounds has the range of its rounds for its interval, which one more
        round can only widen, and the rounds of the widest intervals must have the time to
        narrow it again before the cap."""
        if self.rounds is not None:
            return "fixed" if done >= self.rounds else None
        if done >= self.min_rounds and stats.within(widest, self.target):
            return "converged"
        if done:
            need = elapsed / done if next_s is None else next_s
            if done >= self.min_rounds and stats.within(widest, WIDE):
                need *= 2
            if elapsed + need > self.max_time:
                return "time cap"
        if done >= MAX_ROUNDS:
            return "round limit"
        return None

    def left(self, rounds_done, elapsed):
        """(seconds left, cap): under the time cap, or for fixed rounds by the pace so far
        (rounds_done: whole rounds and the part of the current one; None before any)."""
        if self.rounds is None:
            return max(0.0, self.max_time - elapsed), self.max_time
        if not rounds_done:
            return None, None
        return max(0.0, elapsed * (self.rounds / rounds_done - 1)), None


def keep_failure(run, result, out_dir):
    """Leaves a failed run's result file and output for inspection; returns "" or why that
    could not be done (a full disk), which ends nothing: the failure is counted either way."""
    folder = out_dir / "failed"
    stem = f"{run.build}-{run.program}-N{run.n}-round{run.round}-run{run.run}"
    try:
        folder.mkdir(exist_ok=True)
        if os.path.lexists(result):
            os.replace(result, folder / f"{stem}.result")
        (folder / f"{stem}.txt").write_text(f"{run.reason}\n\n{run.output}", encoding="utf-8")
    except OSError as e:
        return f"its record in {folder} could not be written: {e.strerror or e}"
    return ""


def batch_size(ms_so_far, target_ms, short_ms=SHORT_MS):
    """Runs a program gets in one round, by the median of its runs so far (a first run that a
    disturbance slowed does not decide it): one when a run takes short_ms or more, so that
    the timer resolves it alone; else enough to reach target_ms together."""
    typical = statistics.median(ms_so_far)
    if typical >= short_ms or typical >= target_ms:
        return 1
    if typical <= 0:
        return MAX_BATCH_RUNS
    return min(MAX_BATCH_RUNS, math.ceil(target_ms / typical))


def aa_width(pair):
    """The half-width of an A/A pair's interval around its median."""
    return max(pair["hi"] / pair["ratio"] - 1, 1 - pair["lo"] / pair["ratio"])


def unsettled(analysis, target, plist):
    """{(build, n): {program: half-width}}: the penalties wider than the target and not in
    two groups, and the A/A intervals wider than WIDE (under the twin's name): the A/A pairs
    test the method, and one within WIDE excludes any bias a user would act on. The programs
    outside the answer (those with no peer and no part in a comparison with one) count only
    where they are wider than WIDE, so that the rounds go to the answer first."""
    out, main = {}, answer_programs(plist)
    for c in analysis.cells:
        if c.settled is False and not timed_enough(c, main):
            out.setdefault((c.build, c.n), {})[c.program] = c.width
    for p in analysis.noise["aa"]:
        if not stats.within(aa_width(p), WIDE):
            got = out.setdefault((p["build"], p["n"]), {})
            got[p["program"]] = max(got.get(p["program"], 0.0), aa_width(p))
    return out


def timed_enough(cell, main):
    """True for a cell of a program outside the answer (main: answer_programs()) that is
    within WIDE: the rounds give it no more time, however wide it is past the target."""
    return cell.program not in main and stats.within(cell.width, WIDE)


def answer_programs(plist):
    """The programs the answer is made of: those with a peer, their peers, the baseline and
    the twins."""
    return (
        set(plist.peer)
        | set(plist.peer.values())
        | {plist.baseline}
        | set(plist.twin)
        | set(plist.twin.values())
    )


def first_open(open_, target):
    """What the next round runs for: the intervals wider than WIDE while there are any (the
    suite's least promise, kept first), then all that are wider than the target."""
    for limit in (WIDE, target):
        got = {
            k: {p: w for p, w in v.items() if not stats.within(w, limit)} for k, v in open_.items()
        }
        got = {k: v for k, v in got.items() if v}
        if got:
            return got
    return {}


def needed(block, wanted, plist):
    """The cells of a block that a round runs for the wanted programs ({build: programs}):
    each with the baseline, its peer and its twin of its build, itself under the other
    compiler and in the other tree of a change, and the A/A pairs of its build, whose floor
    vouches for the rest."""
    present = {(c[0], c[1]) for c in block}
    keep = set()
    for build, programs in wanted.items():
        names = {p for b, p in present if b == build}
        mine = set(programs)
        for p in programs:
            mine |= {plist.baseline, plist.peer.get(p), plist.twin.get(p)}
            mine |= {q for q, t in plist.twin.items() if t == p}
            keep |= {(sides.other_compiler(build), p), (sides.counterpart(build), p)}
        mine |= {q for q, t in plist.twin.items() if t in names} | {
            t for q, t in plist.twin.items() if q in names
        }
        keep |= {(build, p) for p in mine}
    return [c for c in block if (c[0], c[1]) in keep & present]


def plan(cells, runs, plist, stop, seed, round_no):
    """The blocks of round round_no, each the list of cells it runs: every cell in the first
    rounds (and in every round of a fixed count); after them only the blocks with a penalty
    that is not settled (first_open(): the widest first), with what its ratios need. A
    function of the seed, the round and the runs before it alone: a resumed run plans as the
    uninterrupted one did. Returns (blocks, {(build, n): {program: half-width}} of what is
    not settled)."""
    order = blocks(cells, seed, round_no)
    if stop.rounds is not None or round_no <= stop.min_rounds or not runs:
        return order, {}
    open_ = unsettled(analyse(runs, plist, target=stop.target), stop.target, plist)
    first = first_open(open_, stop.target)
    out = []
    for block in order:
        wanted = {b: first[b, n] for b, n in {(c[0], c[2]) for c in block} if (b, n) in first}
        if wanted:
            out.append(needed(block, wanted, plist))
    return out, open_


def round_note(stop, done, open_, wide_open, blocks_next):
    """What the progress line says after a round: where the rounds stand against the stop
    rule. Before MIN_ROUNDS (and with fixed rounds) no interval is judged yet."""
    if stop.rounds is not None:
        return f"{done} of {stop.rounds} rounds"
    if done < stop.min_rounds:
        return f"intervals judged after round {stop.min_rounds}"
    if open_:
        return f"widest open +-{wide_open[0]:.1%} ({wide_open[1]}); next: {blocks_next} block(s)"
    return "every penalty settled"


def round_seconds(runs):
    """{cell: median over its rounds of the seconds its runs took in a round}."""
    per = {}
    for r in runs:
        key = (r.cell, r.round)
        per[key] = per.get(key, 0.0) + r.wall_s
    by_cell = {}
    for (cell, _), s in per.items():
        by_cell.setdefault(cell, []).append(s)
    return {cell: statistics.median(s) for cell, s in by_cell.items()}


def expected_seconds(planned, runs, elapsed):
    """Seconds the planned round should take: its cells' usual time in a round, scaled by the
    share of the rounds' time that the suite spends around the runs."""
    if not runs:
        return None
    usual = round_seconds(runs)
    walls = sum(r.wall_s for r in runs)
    overhead = elapsed / walls if walls > 0 else 1.0
    return overhead * sum(usual.get(c, 0.0) for block in planned for c in block)


def stop_record(runs, plist, stop, done, why, seconds):
    """The record of the rounds: how many, why they stopped, the widest interval left and
    the cells not settled. Also what an interrupted run reports of its completed rounds."""
    result = analyse(runs, plist, target=stop.target)
    wide = widest(result.cells, plist.baseline)
    return {
        "rounds": done,
        "reason": why,
        "seconds": round(seconds, 1),
        "widest": wide[0],
        "widest_cell": wide[1],
        # what the widest interval is of: a penalty, or (where no cell has one) ns per madd
        "widest_of": (
            "penalty" if any(width(c, plist.baseline) is not None for c in result.cells) else "ns"
        ),
        "target": stop.target,
        "min_rounds": stop.min_rounds,
        "max_time": stop.max_time if stop.rounds is None else None,
        "unsettled": [
            {"cell": label(c), "width": c.width} for c in result.cells if c.settled is False
        ],
    }


@dataclass
class Work:
    """What rounds run, and with what."""

    cells: list  # (build, program, n)
    found: dict  # (build, program) -> executable
    files: dict  # n -> (matrix file, reference bytes)
    opts: object  # the options the rounds read: seed, min_time, timeout
    out_dir: object
    plist: object
    host: object  # host.Host: the clock and the launcher


@dataclass
class Tally:
    """The rounds so far, where whoever is interrupted finds them. runs: the runs of the
    rounds done (a resumed run's, read back from runs.csv, first), extended in place, so that
    every run that ended is kept; spent: the seconds of the rounds before this call; record:
    after each round the rounds completed and their seconds, at the end the whole stop
    record, so that an interruption knows where it fell."""

    runs: list = field(default_factory=list)
    spent: float = 0.0
    record: dict = field(default_factory=dict)


def run_rounds(work, stop, progress, tally, budget=None):
    """Rounds of work until the stop rule ends them, after those of tally (Tally), whose runs
    and record they extend.

    budget: for rounds that are part of a longer study, its clock (spent(), left()): the
    progress line then gives the study's time and what its round ran, not the stop rule's,
    and no run outlives the study's deadline (a hung program would hold it for its timeout).

    A round runs the blocks plan() gives, one after another. A block runs in its order
    (order_parts(): the baseline, the units, the baseline again), with the further runs of
    its short programs' batches shuffled among each other before the closing baseline, so
    that one batch does not sit in one stretch of time that a disturbance of the machine may
    cover whole, and the baseline's two runs bracket the block. Every choice is a function of
    the seed, the round and the runs before it, never of a sequence consumed along the way,
    so that a resumed run repeats the uninterrupted one."""
    runs, record, now, plist = tally.runs, tally.record, work.host.now, work.plist
    seed, launch = work.opts.seed, work.host.launch
    ms_of, exact = {}, {}  # of each cell: the milliseconds of its runs, and whether exact

    def took(run):
        if run.ok:
            ms_of.setdefault(run.cell, []).append(run.time_ms)
            exact[run.cell] = run.elapsed_ns is not None

    for r in runs:
        took(r)
    results = layout.work(work.out_dir, "results")
    padding = Padding(seed)
    start = now() - tally.spent
    done = max((r.round for r in runs), default=0)
    began_at = done  # the rounds before it were reported by whoever ran them
    record.update(rounds=done, seconds=round(tally.spent, 1))
    total = len(work.cells)

    def clock(rounds_done):
        """(seconds spent, seconds left, cap) for the progress line: the study's where the
        rounds are part of one, else the stop rule's."""
        if budget is not None:
            return budget.spent(), max(0.0, budget.left()), None
        elapsed = now() - start
        return (elapsed, *stop.left(rounds_done, elapsed))

    def one(cell, count, label):
        build, program, n = cell
        # A cell may have its own reference: a change's program allowed to differ.
        matrix, reference = work.files[cell] if cell in work.files else work.files[n]
        result = str(results / f"{build}-{program}.txt")
        progress.round(done, label[0], total, *clock(done - 1 + label[0] / max(total, 1)), label[1])
        timeout = work.opts.timeout
        if budget is not None:  # no run outlives the study's deadline
            timeout = min(timeout, max(1.0, budget.left()))
        pad, env = padding.of((done, cell, count))
        exe, key = work.found[(build, program)], (build, program, n, done, count)
        run = run_once(exe, matrix, result, reference, key, timeout, launch, env, pad)
        runs.append(run)
        took(run)
        if not run.ok:
            progress.note(f"FAIL {build} {program} N={n} round {done} run {count}: {run.reason}")
            lost = keep_failure(run, result, work.out_dir)
            if lost:
                progress.note(f"  {lost}")
        return run

    def block_runs(block, index):
        order, closing = order_parts(block, plist, done, seed)
        sizes, extra = {}, []
        for cell in order:
            index += 1
            run = one(cell, 1, (index - 1, " ".join(map(str, cell))))
            short = SHORT_EXACT_MS if exact.get(cell) else SHORT_MS
            size = batch_size(ms_of[cell], work.opts.min_time * 1000, short) if run.ok else 1
            run.batch = sizes[cell] = size
            extra += [cell] * (size - 1 - (cell in closing and size > 1))
        count = {}
        for cell in shuffled(extra, f"{seed}:batch:{block[0]}", done):
            count[cell] = count.get(cell, 1) + 1
            one(cell, count[cell], (index, "batches")).batch = sizes[cell]
        for cell in closing:
            one(cell, count.get(cell, 1) + 1, (index, "closing")).batch = sizes[cell]
        return index

    while True:
        planned, open_ = plan(work.cells, runs, plist, stop, seed, done + 1)
        elapsed = now() - start
        wide_open = max(
            ((w, f"{p} {b} N={n}") for (b, n), got in open_.items() for p, w in got.items()),
            default=(0.0, ""),
        )
        if done:
            record.update(rounds=done, seconds=round(elapsed, 1))
            note = round_note(stop, done, open_, wide_open, len(planned))
            if budget is not None:
                note = " ".join(sorted({f"{c[0]} N={c[2]}" for c in work.cells}))
            if done > began_at:
                progress.round(done, total, total, *clock(done), note, False)
            why = stop.reason(done, elapsed, wide_open[0], expected_seconds(planned, runs, elapsed))
            if why is not None:
                break
        done += 1
        total = sum(len(b) for b in planned)
        index = 0
        for block in planned:
            index = block_runs(block, index)
    progress.clear()
    record.update(stop_record(runs, plist, stop, done, why, now() - start))
