"""The scale study's rounds: a first round of every block (one build and N), each started only
where its expected cost fits in what is left of the budget; then sweeps of further rounds over
the blocks the plan gives one more, until nothing more fits or every block's intervals are
narrow enough. Every round is one call of run_rounds, as in the timing mode."""

import math
from dataclasses import dataclass, field
from typing import Callable

from ..analysis.summary import analyse, width
from . import rounds, scaleplan, workspace


@dataclass
class Clock:
    """The budget as times of the host's clock."""

    start: float
    deadline: float  # when the rounds and counts must be over (the exports come after)
    now: Callable[[], float]

    def left(self):
        return self.deadline - self.now()

    def spent(self):
        return self.now() - self.start


@dataclass
class Study:
    cells: list  # (build, program, n), every cell the study may run
    found: dict
    opts: object  # seed, min_time, timeout, builds, budget
    out_dir: object
    progress: object
    plist: object
    matgen: object
    clock: Clock
    host: object  # launch.Host: the clock and the launcher
    runs: list = field(default_factory=list)
    files: dict = field(default_factory=dict)  # n -> (matrix, reference bytes)
    costs: dict = field(default_factory=dict)  # block -> seconds of each of its rounds
    generated: dict = field(default_factory=dict)  # n -> seconds matgen took
    skipped: list = field(default_factory=list)  # blocks the budget left out, with the reason
    sweeps: list = field(default_factory=list)  # one record per sweep of further rounds
    completed: int = 0  # the last round that ran to its end: an interruption keeps up to it
    open_sweep: dict = None  # the sweep under way: its order, how far it got, its rounds
    # {N: rank} of the grid's N a budget may leave out before their first round
    # (scaleplan.machine_grid); empty: every N is kept while its first round fits.
    ranks: dict = field(default_factory=dict)
    past: frozenset = frozenset()  # the N past the last level: FLOOR_ROUNDS rounds are enough
    # Told each block's N before its first round: the counts start beside the first rounds
    # once no larger N can be counted.
    before: Callable = lambda n: None

    def blocks(self):
        """Every block with cells, in order of N, then of the builds as given."""
        order = {b: i for i, b in enumerate(self.opts.builds)}
        keys = {(c[0], c[2]) for c in self.cells}
        return sorted(keys, key=lambda k: (k[1], order.get(k[0], len(order)), k[0]))

    def first_order(self):
        """The blocks in the order of their first rounds: by N, but on a grid the plan may
        thin, the top N right after the smallest: its rounds cost more than all others, and
        the N kept are planned from what it took."""
        blocks = self.blocks()
        top = max(self.past, default=None) if self.ranks else None
        if top is None or not blocks:
            return blocks
        early = [b for b in blocks if b[1] in (blocks[0][1], top)]
        return early + [b for b in blocks if b not in early]

    def one_round(self, block):
        """One round over the block's cells; charges the time it took to it."""
        number = max((r.round for r in self.runs), default=0) + 1
        began = self.clock.now()
        cells = [c for c in self.cells if (c[0], c[2]) == block]
        work = rounds.Work(
            cells, self.found, self.files, self.opts, self.out_dir, self.plist, self.host
        )
        stop = rounds.Stop(number, math.inf)
        rounds.run_rounds(work, stop, self.progress, rounds.Tally(self.runs), self.clock)
        self.completed = number
        walls = {}  # the seconds of each block's runs in the round
        for r in self.runs:
            if r.round == number:
                walls[(r.build, r.n)] = walls.get((r.build, r.n), 0.0) + r.wall_s
        for b, seconds in scaleplan.charge(walls, self.clock.now() - began).items():
            self.costs.setdefault(b, []).append(seconds)
        return number

    def generate_estimate(self, n):
        """Seconds matgen is expected to take for N, from the largest N it wrote (as N³); none
        from an N under a quarter of it, whose seconds are the process's start."""
        if n in self.files or not self.generated:
            return 0.0
        m = max(self.generated)
        if m * 4 < n:
            return 0.0
        return self.generated[m] * (n / m) ** 3 if m < n else self.generated[m]

    def first_round(self):
        """A first round of each block; a block whose expected cost does not fit in what is
        left is skipped, with the reason. A block a resumed study has run or skipped stays."""
        firsts = {}
        left_out = {(s["build"], s["n"]) for s in self.skipped}
        for block in self.first_order():
            build, n = block
            self.before(n)
            if block in self.costs:
                firsts[block] = self.costs[block][0]
                continue
            if block in left_out:
                continue
            if not any(b[1] == n for b in firsts) and not self.keeps(n):
                reason = (
                    "left out of the grid: the budget holds its rounds only at the cost of "
                    f"other N's {rounds.MIN_ROUNDS} rounds"
                )
                self.skipped += [
                    {"build": b, "n": n, "reason": reason, "thinned": True}
                    for b, m in self.blocks()
                    if m == n
                ]
                left_out |= {(b, n) for b in self.opts.builds}
                continue
            if n in self.past:  # a point past the last level is kept where it can be
                expect = self.plan_estimate(block, scaleplan.first_walls(self.runs))
            else:
                expect = scaleplan.first_estimate(n, build, firsts)
            if expect is not None:
                expect = expect * scaleplan.MARGIN + self.generate_estimate(n)
                left = self.clock.left()
                if expect > left:
                    reason = (
                        f"its first round would take about {expect:.0f} s, "
                        f"{max(left, 0):.0f} s of the budget were left"
                    )
                    self.skipped.append({"build": build, "n": n, "reason": reason})
                    continue
            if n not in self.files:
                began = self.clock.now()
                o = self.opts
                matrices = self.out_dir / "matrices"
                made = workspace.generate(
                    self.host.launch, self.matgen, [n], o.seed, matrices, self.progress, o.timeout
                )
                self.files.update(made)
                self.generated[n] = self.clock.now() - began
            self.one_round(block)
            firsts[block] = self.costs[block][0]

    def wanted(self, n):
        """The rounds the plan gives N: a 95% interval, or FLOOR_ROUNDS past the last level,
        where one round costs many of the short N's."""
        return scaleplan.FLOOR_ROUNDS if n in self.past else rounds.MIN_ROUNDS

    def left_out(self):
        """{block: its first round's estimate} of the blocks the budget left out (not those
        the plan took off the grid)."""
        firsts = {b: h[0] for b, h in self.costs.items()}
        return {
            (s["build"], s["n"]): scaleplan.first_estimate(s["n"], s["build"], firsts) or 0.0
            for s in self.skipped
            if not s.get("thinned")
        }

    def owed(self, left_out=False):
        """Seconds of the rounds that bring every block run so far (and, left_out, every
        block the budget left out) to self.wanted."""
        out = sum(
            scaleplan.cost_estimate(h) * max(0, self.wanted(m) - len(h))
            for (_, m), h in self.costs.items()
        )
        if left_out:
            out += sum(s * self.wanted(b[1]) for b, s in self.left_out().items())
        return out

    def keeps(self, n):
        """Whether N stays on the grid. Every block's rounds (self.wanted) at N and above, with
        scaleplan.ROUNDS_MARGIN, and the rounds still owed to the blocks run so far: where that
        does not fit in what is left, N are taken out, the largest cost times its rank's weight
        first, until it fits; rank 0 stays. The estimates are made again before each N."""
        if not self.ranks.get(n):
            return True
        gone = {(s["build"], s["n"]) for s in self.skipped}
        walls = scaleplan.first_walls(self.runs)
        cost = {}
        for block in self.blocks():
            m = block[1]
            if block not in self.costs and block not in gone and m >= n:
                expect = self.plan_estimate(block, walls) or 0.0
                cost[m] = cost.get(m, 0.0) + expect * self.wanted(m)
        margin = scaleplan.ROUNDS_MARGIN  # on the estimates; the rounds owed are measured
        need = self.owed() + sum(cost.values()) * margin
        weight = lambda m: cost[m] * scaleplan.WEIGHT.get(self.ranks.get(m), 0.0)
        for m in sorted(cost, key=lambda m: (-weight(m), -m)):
            if need <= self.clock.left() or not self.ranks.get(m):
                break
            if m == n:
                return False
            need -= cost[m] * margin
        return True

    def plan_estimate(self, block, walls):
        programs = [p for b, p, m in self.cells if (b, m) == block]
        return scaleplan.plan_estimate(block, programs, walls)

    def finished(self):
        """The blocks that need no further round: every cell has the rounds of a 95% interval
        and its penalties lie within the target, or no cell has a figure at all."""
        cells = analyse(self.runs, self.plist, {r.cell for r in self.runs if r.batch > 1}).cells
        by_block = {}
        for c in cells:
            by_block.setdefault((c.build, c.n), []).append(c)
        out = set()
        for block, group in by_block.items():
            enough = all(c.rounds >= rounds.MIN_ROUNDS for c in group if c.ns is not None)
            widths = [width(c, self.plist.baseline) for c in group]
            narrow = all(w is None or w <= rounds.TARGET for w in widths)
            if all(c.ns is None for c in group) or enough and narrow:
                out.add(block)
        return out

    def more_rounds(self):
        """Further rounds in sweeps while the plan gives any block one more; a sweep cut short
        (a resumed study's open_sweep) is finished first."""
        while True:
            if self.open_sweep is None:
                self.open_sweep = self.plan_sweep()
            if self.open_sweep is None:
                return
            self.run_sweep(self.open_sweep)
            record = {k: self.open_sweep[k] for k in ("rounds", "planned", "seconds")}
            self.sweeps.append(record)
            self.open_sweep = None
            if not record["rounds"]:
                return

    def plan(self, left, closed=()):
        """What `left` seconds give the blocks run so far (scaleplan.allocate), each brought
        to self.wanted first: ({block: its cost of a round}, {block: rounds run},
        {block: further rounds})."""
        costs = {b: scaleplan.cost_estimate(h) for b, h in self.costs.items()}
        done = self.rounds_of()
        wanted = {b: self.wanted(b[1]) for b in costs}
        return costs, done, scaleplan.allocate(costs, done, left, closed=closed, wanted=wanted)

    def plan_sweep(self):
        """The next sweep, its blocks in an order shuffled per sweep from the seed; or None."""
        costs, done, extra = self.plan(self.clock.left(), self.finished())
        tier = set(scaleplan.sweep_blocks(extra, done))
        chosen = [b for b in self.blocks() if b in tier]
        if not chosen:
            return None
        order = rounds.shuffled(chosen, f"{self.opts.seed}:scale", len(self.sweeps) + 1)
        return {
            "order": [list(b) for b in order],
            "at": 0,
            "rounds": [],
            "planned": round(sum(costs[b] for b in chosen), 2),
            "seconds": 0.0,
        }

    def run_sweep(self, plan):
        """The sweep's blocks from where it got to, each started only while its dearest round
        so far still fits; `at` moves past a block once its round ended, so that a round cut
        short is run again when the study is resumed."""
        began = self.clock.now() - plan["seconds"]
        for i in range(plan["at"], len(plan["order"])):
            block = tuple(plan["order"][i])
            if scaleplan.cost_estimate(self.costs[block]) <= self.clock.left():
                plan["rounds"].append(self.one_round(block))
            plan["at"] = i + 1
            plan["seconds"] = round(self.clock.now() - began, 2)

    def rounds_of(self):
        """{block: rounds run}."""
        return {b: len(h) for b, h in self.costs.items()}

    def budget_note(self, counting_all, kept, chosen):
        """After the first rounds, where the budget left cannot give a real answer (every block's
        planned rounds, and every chosen cell counted in `counting_all` seconds): what it buys,
        and about how much longer a budget would have to be; else None."""
        left = max(0.0, self.clock.left())
        more = max(self.owed(left_out=True), counting_all) - left
        if more <= 0:
            return None
        costs, done, extra = self.plan(left)
        got = {b: min(done[b] + extra[b], self.wanted(b[1])) for b in costs}
        spans = []
        for lo, hi, k in scaleplan.rounds_by_n(got):
            whole = k == rounds.MIN_ROUNDS or (k == scaleplan.FLOOR_ROUNDS and lo in self.past)
            what = f"{k} rounds or more" if whole else f"{k} round{'s' if k > 1 else ''}"
            at = f"N={lo}" if lo == hi else f"N={lo}-{hi}"
            spans.append(f"{what} a block at {at}" if not spans else f"{what} at {at}")
        buys = ", ".join(spans)
        if chosen:
            upto = f" (N up to {max(n for _, _, n in kept)})" if kept else ""
            buys += f"; {len(kept)} of {len(chosen)} counted cells{upto}"
        also = ", the N left out" if self.left_out() else ""
        return (
            f"suite: the {left:.0f} s left of the budget buy {buys}. A real answer "
            f"({rounds.MIN_ROUNDS} rounds a block at every N, {scaleplan.FLOOR_ROUNDS} past the "
            f"last cache level{also}{', every count' if chosen else ''}) needs a budget about "
            f"{more:.0f} s longer."
        )

    def short_note(self):
        """Where blocks ended with fewer rounds than planned or were left out for want of time:
        how many, and the budget that would have given them their rounds; else None."""
        short = [b for b, h in self.costs.items() if len(h) < self.wanted(b[1])]
        unrun = self.left_out()
        if not short and not unrun:
            return None
        need = math.ceil((self.opts.budget + self.owed(left_out=True)) / 10) * 10
        what = []
        if short:
            fewest = min(len(self.costs[b]) for b in short)
            at = sorted({n for _, n in short})
            where = f"N={at[0]}" if len(at) == 1 else f"N={at[0]} to {at[-1]}"
            what.append(
                f"{len(short)} block(s) at {where} have fewer rounds than planned (down to "
                f"{fewest}; {rounds.MIN_ROUNDS} give a 95% interval, {scaleplan.FLOOR_ROUNDS} "
                "are planned past the last cache level)"
            )
        if unrun:
            what.append(f"{len(unrun)} block(s) did not fit at all")
        return (
            f"Too short to judge every N: {'; '.join(what)}. A budget of about {need} s "
            f"(--budget {need}) would give every block its rounds."
        )
