"""Interleaved rounds: each round runs every cell once (a short program: one batch), in an
order shuffled per round from the seed, each run with an environment padded to a random
length; and the rule that decides when there are enough rounds.

Whatever drifts on the machine then falls on every cell of a round alike, and ratios taken
within a round cancel it. The padding moves the programs' stack by a random amount, which
would otherwise bias some programs by a few percent for the whole run."""

import math
import os
import random
import statistics
import shutil
import time
from dataclasses import dataclass

from ..analysis.summary import analyse, widest
from .runner import run_once

SHORT_MS = 100  # runs under this are batched up to the minimum time within each round
MIN_BATCH = 3  # a batch's figure is the mean of its middle: three runs at least
MAX_BATCH_RUNS = 200  # a batch also ends here, however short the runs (0 ms included)
PAD_VAR = "SUITE_PAD"
PAD_MAX = 4096  # padding lengths 0..4095: the stack moves over a whole page
MIN_ROUNDS = 6  # the fewest with a 95% interval for a median (stats.py)
MAX_ROUNDS = 200
TARGET = 0.03  # enough rounds: every ratio's interval within +-3% of its median


def shuffled(cells, seed, round_no):
    out = list(cells)
    random.Random(f"{seed}:order:{round_no}").shuffle(out)
    return out


def blocks(cells, seed, round_no):
    """The round's order: the cells of one build and N together (the cells whose ratios the
    summary takes), the blocks and the cells within each shuffled."""
    groups = {}
    for cell in cells:
        groups.setdefault((cell[0], cell[2]), []).append(cell)
    keys = shuffled(sorted(groups, key=str), seed, round_no)
    return [shuffled(groups[k], f"{seed}:{k}", round_no) for k in keys]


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
    """Fixed rounds, or: at least MIN_ROUNDS and every interval within the target, or the
    time cap (no round is started that would, by the rounds so far, end past it)."""

    rounds: int | None
    max_time: float
    target: float = TARGET
    min_rounds: int = MIN_ROUNDS

    def reason(self, done, elapsed, widest):
        if self.rounds is not None:
            return "fixed" if done >= self.rounds else None
        if done >= self.min_rounds and widest <= self.target:
            return "converged"
        if done and elapsed * (done + 1) / done > self.max_time:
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
    """Leaves a failed run's result file and output for inspection."""
    folder = out_dir / "failed"
    folder.mkdir(exist_ok=True)
    stem = f"{run.build}-{run.program}-N{run.n}-round{run.round}-run{run.run}"
    if os.path.exists(result):
        shutil.move(result, folder / f"{stem}.result")
    (folder / f"{stem}.txt").write_text(f"{run.reason}\n\n{run.output}", encoding="utf-8")


def batch_size(ms_so_far, target_ms):
    """Runs a program gets in one round: one when its runs take SHORT_MS or more, else enough
    for the minimum measured time and at least MIN_BATCH, by the median of its runs so far
    (a first run that a disturbance slowed does not decide it)."""
    typical = statistics.median(ms_so_far)
    if typical >= SHORT_MS:
        return 1
    if typical <= 0:
        return MAX_BATCH_RUNS
    return max(MIN_BATCH, min(MAX_BATCH_RUNS, math.ceil(target_ms / typical)))


def run_rounds(
    cells, found, files, opts, out_dir, progress, stop, plist, runs=None, spent=0.0, record=None
):
    """Rounds until the stop rule ends them; returns (runs, batched cells, stop record).

    runs: the runs of the rounds done so far (a resumed run's, read back from runs.csv);
    the list is extended in place, so that whoever is interrupted keeps every run that ended.
    The rounds go on after the last one in it; spent: the seconds of rounds they took.
    record: a dict that holds the stop record of the rounds completed so far after each
    round (the record returned at the end), so that an interruption knows where it fell.

    A round runs block by block (blocks()): every cell of the block once, then the further
    runs of its short programs' batches, shuffled among each other, so that one batch does
    not sit in one stretch of time that a disturbance of the machine may cover whole, and a
    program and the programs it is compared with run close together. Every choice is a
    function of the seed, the round and the runs before it, never of a sequence consumed
    along the way, so that a resumed run repeats the uninterrupted one."""
    runs = [] if runs is None else runs
    batched = {r.cell for r in runs if r.run > 1}
    ms_of = {}
    for r in runs:
        if r.ok:
            ms_of.setdefault(r.cell, []).append(r.ms)
    results = out_dir / "results"
    results.mkdir(exist_ok=True)
    padding = Padding(opts.seed)
    target_ms = opts.min_time * 1000
    start = time.monotonic() - spent
    done = max((r.round for r in runs), default=0)
    why, wide = None, (0.0, "")
    record = {} if record is None else record

    def note(elapsed):
        record.update(
            rounds=done,
            reason=why,
            seconds=round(elapsed, 1),
            widest=wide[0],
            widest_cell=wide[1],
            target=stop.target,
            max_time=stop.max_time if stop.rounds is None else None,
        )

    if done:
        wide = widest(analyse(runs, plist, batched).cells, plist.baseline)
        why = stop.reason(done, spent, wide[0])
    note(spent)

    def one(cell, count, index):
        build, program, n = cell
        matrix, reference = files[n]
        result = str(results / f"{build}-{program}.txt")
        elapsed = time.monotonic() - start
        left, cap = stop.left(done - 1 + (index - 1) / len(cells), elapsed)
        progress.round(done, index - 1, len(cells), elapsed, left, cap, " ".join(map(str, cell)))
        pad, env = padding.of((done, cell, count))
        run = run_once(
            found[(build, program)],
            matrix,
            result,
            reference,
            (build, program, n, done, count),
            opts.timeout,
            env,
            pad,
        )
        runs.append(run)
        if not run.ok:
            progress.note(f"FAIL {build} {program} N={n} round {done} run {count}: {run.reason}")
            keep_failure(run, result, out_dir)
            return False
        ms_of.setdefault(cell, []).append(run.ms)
        return True

    while why is None:
        done += 1
        index = 0
        for block in blocks(cells, opts.seed, done):
            extra = []
            for cell in block:
                index += 1
                if one(cell, 1, index):
                    size = batch_size(ms_of[cell], target_ms)
                    extra += [cell] * (size - 1)
                    if size > 1:
                        batched.add(cell)
            count = {}
            for cell in shuffled(extra, f"{opts.seed}:batch:{block[0]}", done):
                count[cell] = count.get(cell, 1) + 1
                one(cell, count[cell], index)
        elapsed = time.monotonic() - start
        wide = widest(analyse(runs, plist, batched).cells, plist.baseline)
        why = stop.reason(done, elapsed, wide[0])
        note(elapsed)
        progress.round(
            done,
            len(cells),
            len(cells),
            elapsed,
            *stop.left(done, elapsed),
            f"widest +-{wide[0]:.1%}" + (f" ({wide[1]})" if wide[1] else ""),
            minor=False,
        )
    progress.clear()
    note(time.monotonic() - start)
    return runs, batched, record
