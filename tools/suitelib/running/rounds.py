"""Interleaved rounds. The first rounds run every cell; later ones only the blocks (build and
N) whose penalties are not settled, with the cells their ratios need. Within a block the
baseline opens and closes, a program runs next to its peer and its twin, so that drift on the
machine falls on the cells of a block alike and the ratios cancel it. Each run gets an
environment padded to a random length: the stack moves, which would otherwise bias some
programs by a few percent for a whole run. Every choice is a function of the seed, the round
and the runs before it, so that a resumed run repeats the uninterrupted one."""

import itertools
import math
import os
import random
import statistics
from dataclasses import dataclass, field

from ..analysis.summary import TARGET, analyse, label, widest, width
from ..core import layout, sides, stats
from .runner import run_once

# A run of SHORT_MS or more is one sample: the 1 ms timer steps at most 4% of it. A shorter
# run is batched up to --min-time, so that the batch's mean resolves the figure
# (docs/results/2026-12-23-batch-rule.md). A program that gives its exact nanoseconds is
# batched only below SHORT_EXACT_MS, where its start and end cost more than its noise
# (docs/results/2026-12-26-exact-time.md).
SHORT_MS = 25
SHORT_EXACT_MS = 2
MAX_BATCH_RUNS = 200  # a batch also ends here, however short the runs (0 ms included)
PAD_VAR = "SUITE_PAD"
PAD_MAX = 4096  # padding lengths 0..4095: the stack moves over a whole page
MIN_ROUNDS = stats.min_rounds()  # the fewest with a 95% interval for a median
# Rounds go first to the intervals wider than this: a few noisy cells would otherwise wait
# for every cell between WIDE and the target, and the time cap would find them still wide.
WIDE = 0.05
MAX_ROUNDS = 200


def shuffled(cells, seed, round_no):
    out = list(cells)
    random.Random(f"{seed}:order:{round_no}").shuffle(out)
    return out


def blocks(cells, seed, round_no):
    """The cells of one set of flags and N together (both compilers, both trees: the cells
    whose ratios the summary takes), blocks and cells shuffled."""
    groups = {}
    for cell in cells:
        groups.setdefault((sides.flags_of(cell[0]), cell[2]), []).append(cell)
    keys = shuffled(sorted(groups, key=str), seed, round_no)
    return [shuffled(groups[k], f"{seed}:{k}", round_no) for k in keys]


def units(block, plist):
    """The block's cells but the baselines, in groups that run side by side: a program with
    its peer, its twin, itself under the other compiler and in the other tree (and theirs)."""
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
    """A unit's order in a round: over 2k rounds (k cells) its rotations, each followed by its
    reverse, so that every cell takes every place and every neighbour comes before and after
    it equally often. What runs just before a program moves its time by a few percent; a
    shuffled order can leave one twin behind the other in most rounds and bias the A/A ratio
    (docs/results/2026-12-23-twin-order.md). The start is drawn from the seed. A program's
    cells of the two trees of a change move as one of the k, so that they always run next to
    each other, the new tree's first in half the rounds."""
    cells = sorted(unit, key=lambda c: (c[1], sides.new_of(c[0]), c[0]))
    groups = [list(g) for _, g in itertools.groupby(cells, lambda c: (c[1], sides.new_of(c[0])))]
    k = len(groups)
    start = random.Random(f"{seed}:unit:{cells[0]}").randrange(2 * k)
    i = (round_no - 1 + start) % (2 * k)
    turn = [c for g in groups[i // 2 :] + groups[: i // 2] for c in g]
    return turn[::-1] if i % 2 else turn


def order_parts(block, plist, round_no=1, seed=1):
    """(A block's runs before its batches' further runs, its closing baselines): both builds'
    baselines open a block of two compilers and close it in reverse order, so that each
    build's two bracket the block alike."""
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
        """The next of one seeded sequence (for runs outside the rounds)."""
        return self.env(self.rng.randrange(PAD_MAX))

    def of(self, key):
        """From the run's key alone: a resumed run pads as the uninterrupted one did."""
        return self.env(random.Random(f"{self.seed}:pad:{key}").randrange(PAD_MAX))

    def env(self, length):
        return length, {**self.base, PAD_VAR: "x" * length}


@dataclass
class Stop:
    """Fixed rounds, or: at least min_rounds and every penalty settled, or the time cap: no
    round starts that would, at the pace so far, end past it."""

    rounds: int | None
    max_time: float
    target: float = TARGET
    min_rounds: int = MIN_ROUNDS

    def reason(self, done, elapsed, widest, next_s=None):
        """widest: the widest interval not settled (0: none); next_s: the seconds the next
        round should take (default: the mean round). Once nothing is wider than WIDE, a round
        must leave as much time again after it: one more round can only widen the range of a
        cell with few rounds, and the widest must have the time to narrow again."""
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
        """(seconds left, cap): under the cap, or for fixed rounds at the pace so far
        (rounds_done: whole rounds and the part of the current one)."""
        if self.rounds is None:
            return max(0.0, self.max_time - elapsed), self.max_time
        if not rounds_done:
            return None, None
        return max(0.0, elapsed * (self.rounds / rounds_done - 1)), None


def keep_failure(run, result, out_dir):
    """Keeps a failed run's result file and output in failed/; returns "" or why that could
    not be done (a full disk), which ends nothing."""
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
    """Runs of a program in a round, by the median of its runs so far (not a slowed first one):
    one from short_ms on, else enough to reach target_ms together."""
    typical = statistics.median(ms_so_far)
    if typical >= short_ms or typical >= target_ms:
        return 1
    if typical <= 0:
        return MAX_BATCH_RUNS
    return min(MAX_BATCH_RUNS, math.ceil(target_ms / typical))


def unsettled(analysis, plist):
    """{(build, n): {program: half-width}}: the penalties not settled, and the A/A intervals
    wider than WIDE (under the twin's name; one within WIDE excludes any bias a user would act
    on). Programs outside the answer count only while wider than WIDE: the answer goes first."""
    out, main = {}, answer_programs(plist)
    for c in analysis.cells:
        if c.settled is False and not timed_enough(c, main):
            out.setdefault((c.build, c.n), {})[c.program] = c.width
    for p in analysis.noise["aa"]:
        half = max(p["hi"] / p["ratio"] - 1, 1 - p["lo"] / p["ratio"])
        if not stats.within(half, WIDE):
            got = out.setdefault((p["build"], p["n"]), {})
            got[p["program"]] = max(got.get(p["program"], 0.0), half)
    return out


def timed_enough(cell, main):
    """A cell outside the answer (main: answer_programs()) within WIDE gets no more rounds."""
    return cell.program not in main and stats.within(cell.width, WIDE)


def answer_programs(plist):
    """Those with a peer, their peers, the baseline and the twins."""
    twins = set(plist.twin) | set(plist.twin.values())
    return set(plist.peer) | set(plist.peer.values()) | {plist.baseline} | twins


def first_open(open_, target):
    """What the next round runs for: the intervals wider than WIDE while there are any (the
    suite's least promise, kept first), then all wider than the target."""
    for limit in (WIDE, target):
        got = {
            k: {p: w for p, w in v.items() if not stats.within(w, limit)} for k, v in open_.items()
        }
        got = {k: v for k, v in got.items() if v}
        if got:
            return got
    return {}


def needed(block, wanted, plist):
    """The cells a round runs for the wanted programs ({build: programs}): each with the
    baseline, its peer and its twin, itself under the other compiler and in the other tree,
    and the A/A pairs of its build, whose floor vouches for the rest."""
    present = {(c[0], c[1]) for c in block}
    keep = set()
    for build, programs in wanted.items():
        names = {p for b, p in present if b == build}
        mine = set(programs)
        for p in programs:
            mine |= {plist.baseline, plist.peer.get(p), plist.twin.get(p)}
            mine |= {q for q, t in plist.twin.items() if t == p}
            keep |= {(sides.other_compiler(build), p), (sides.counterpart(build), p)}
        mine |= {q for q, t in plist.twin.items() if t in names}
        mine |= {t for q, t in plist.twin.items() if q in names}
        keep |= {(build, p) for p in mine}
    return [c for c in block if (c[0], c[1]) in keep & present]


def plan(cells, runs, plist, stop, seed, round_no):
    """(The blocks of round round_no, unsettled(), the analysis of runs it judged them by or
    None): every cell in the first rounds and in fixed ones; after them the blocks with an
    open penalty (first_open()), with what it needs."""
    order = blocks(cells, seed, round_no)
    if stop.rounds is not None or round_no <= stop.min_rounds or not runs:
        return order, {}, None
    result = analyse(runs, plist, target=stop.target)
    open_ = unsettled(result, plist)
    first = first_open(open_, stop.target)
    out = []
    for block in order:
        wanted = {b: first[b, n] for b, n in {(c[0], c[2]) for c in block} if (b, n) in first}
        if wanted:
            out.append(needed(block, wanted, plist))
    return out, open_, result


def round_note(stop, done, open_, wide_open, blocks_next):
    """The progress line's word on the stop rule after a round."""
    if stop.rounds is not None:
        return f"{done} of {stop.rounds} rounds"
    if done < stop.min_rounds:
        return f"intervals judged after round {stop.min_rounds}"
    if open_:
        return f"widest open +-{wide_open[0]:.1%} ({wide_open[1]}); next: {blocks_next} block(s)"
    return "every penalty settled"


def expected_seconds(planned, runs, elapsed):
    """Seconds the planned round should take: each cell's median seconds in a round, scaled
    by the share of the rounds' time spent around the runs."""
    if not runs:
        return None
    per = {}
    for r in runs:
        per[r.cell, r.round] = per.get((r.cell, r.round), 0.0) + r.wall_s
    by_cell = {}
    for (cell, _), s in per.items():
        by_cell.setdefault(cell, []).append(s)
    walls = sum(r.wall_s for r in runs)
    overhead = elapsed / walls if walls > 0 else 1.0
    got = [statistics.median(by_cell[c]) for b in planned for c in b if c in by_cell]
    return overhead * sum(got)


def stop_record(runs, plist, stop, done, why, seconds, result=None):
    """How many rounds, why they stopped, the widest interval left and the cells not settled
    (also what an interrupted run reports of its completed rounds). result: the analysis of
    runs against the stop rule's target, where the last plan() made it."""
    if result is None:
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
    cells: list  # (build, program, n)
    found: dict  # (build, program) -> executable
    files: dict  # n (or a cell with a reference of its own) -> (matrix file, reference bytes)
    opts: object  # the options the rounds read: seed, min_time, timeout
    out_dir: object
    plist: object
    host: object  # launch.Host: the clock and the launcher


@dataclass
class Tally:
    """The rounds so far, where whoever is interrupted finds them. runs: extended in place (a
    resumed run's first), so that every run that ended is kept; spent: seconds of the rounds
    before; record: after each round its count and seconds, at the end the stop record."""

    runs: list = field(default_factory=list)
    spent: float = 0.0
    record: dict = field(default_factory=dict)


def run_rounds(work, stop, progress, tally, budget=None):
    """Rounds until the stop rule ends them, after those of tally, which they extend. budget:
    the clock (spent(), left()) of a study the rounds are part of: the progress line gives its
    time, and no run outlives its deadline. A block's further runs of its short programs are
    shuffled among each other before the closing baseline, so that one batch does not sit in
    one stretch of time that a disturbance may cover whole."""
    runs, record, now, plist = tally.runs, tally.record, work.host.now, work.plist
    seed = work.opts.seed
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

    def clock(rounds_done):  # (seconds spent, seconds left, cap) for the progress line
        if budget is not None:
            return budget.spent(), max(0.0, budget.left()), None
        elapsed = now() - start
        return (elapsed, *stop.left(rounds_done, elapsed))

    def one(cell, count, index, what):
        build, program, n = cell
        matrix, reference = work.files.get(cell) or work.files[n]
        result = str(results / f"{build}-{program}.txt")
        progress.round(done, index, total, *clock(done - 1 + index / max(total, 1)), what)
        timeout = work.opts.timeout
        if budget is not None:
            timeout = min(timeout, max(1.0, budget.left()))
        pad, env = padding.of((done, cell, count))
        exe, key = work.found[build, program], (*cell, done, count)
        run = run_once(exe, matrix, result, reference, key, timeout, work.host.launch, env, pad)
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
            run = one(cell, 1, index, " ".join(map(str, cell)))
            index += 1
            short = SHORT_EXACT_MS if exact.get(cell) else SHORT_MS
            size = batch_size(ms_of[cell], work.opts.min_time * 1000, short) if run.ok else 1
            run.batch = sizes[cell] = size
            extra += [cell] * (size - 1 - (cell in closing and size > 1))
        count = {}
        for cell in shuffled(extra, f"{seed}:batch:{block[0]}", done):
            count[cell] = count.get(cell, 1) + 1
            one(cell, count[cell], index, "batches").batch = sizes[cell]
        for cell in closing:
            one(cell, count.get(cell, 1) + 1, index, "closing").batch = sizes[cell]
        return index

    while True:
        planned, open_, judged = plan(work.cells, runs, plist, stop, seed, done + 1)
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
    # the last plan() judged the runs the rounds ended with: its analysis is theirs
    record.update(stop_record(runs, plist, stop, done, why, now() - start, judged))
