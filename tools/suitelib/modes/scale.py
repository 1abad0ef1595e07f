"""The scale study (suite.py scale): cost per multiply-add over a geometric grid of N from
inside the caches to well past them, within a time budget, with the machine's cache
boundaries, each program's slope in each cache regime, and counted misses where a counted run
is short enough to explain a cliff. A first round of each block (build and N), each started
only where it fits; further rounds for the blocks the time left can pay for, with the counts
beside them on the other CPUs (they do not depend on the load, and a counted run takes a
hundred times its timed one); then the exports."""

import functools
import shutil
import statistics
import sys
import threading

from ..analysis import countcells, noise, scaling
from ..analysis.summary import analyse
from ..core import layout, options
from ..core.interruption import Interruption
from ..core.meta import ScaleMeta, Study
from ..core.errors import Interrupted
from ..output import console, csvfile, files as publishing, jsonfile, scaleplots, scaletables
from ..output import timingtables
from ..output.header import header_lines
from ..output.progress import Progress
from ..running import cachemodel, counting, machine, pin, rounds, scaleplan, scalerun
from . import common, resume
from .resume import binaries, same_builds

DESCRIPTION = (
    "Times the array programs, their peers and the baseline over a geometric grid of N from "
    "inside the caches to well past them, within a time budget: the short N get more rounds, "
    "the long ones fewer, each interval with its true coverage. Marks where the three "
    "matrices and a column walk outgrow each cache level, fits the slope of each program's "
    "cost in each cache regime, and counts misses under valgrind where a counted run is short "
    "enough. Writes scale.csv, runs.csv, summary.json, scale.md, plots and report.html, the "
    "study on one self-contained page."
)
FROM, TO, POINTS = 16, 2048, 15  # TO and POINTS: where the caches are not known
GRID_WORDS = (  # in the help, where "%" is doubled
    f"N from {FROM} to {round(scaleplan.TOP_MARGIN * 100 - 100)}%% past where the three "
    "matrices fill the last cache level, on both sides of every cache boundary and every "
    "doubling between"
)
BUILDS = ["portable", "native"]  # GCC's two, unless --builds names others
BUDGET = 900.0  # seconds for the whole study, exports included
MIN_TIME = 0.1
COUNT_LIMIT = 90.0  # seconds a counted run may be expected to take, at --slowdown
RESERVE = 15.0  # seconds kept for the exports and plots, at most
RESERVE_SHARE = 0.05  # of the budget, where that is less
LOWEST_SLOWDOWN = 0.5  # of --slowdown: the least a counted run has been measured to take
SYSFS_CPU = "/sys/devices/system/cpu/cpu{}/cache"
OUT = common.REPO / "out" / "scale"
# The options summary.json records, by its names; the parser's names where they differ.
STORED = (
    "dims from to points programs builds budget min_time seed cpu counts count_limit slowdown "
    "jobs cache_model"
).split()
PARSER = {"from": "n_from", "to": "n_to", "counts": "no_counts"}
DEFAULTS = {  # of the options neither given nor stored
    "n_from": FROM,
    "n_to": TO,
    "points": POINTS,
    "budget": BUDGET,
    "min_time": MIN_TIME,
    "count_limit": COUNT_LIMIT,
    "slowdown": scaleplan.SLOWDOWN,
    "cache_model": "",
    "no_counts": False,
}
RESUME = resume.Kind(
    "study",
    "a scale study",
    "scale",
    ("options", "study"),
    tuple(PARSER.get(k, k) for k in STORED if k != "jobs"),  # --jobs may differ
    lambda key: common.UNSET if key == "cpu" else None,
    resume.study_options,
    # The builds are checked before the process is pinned (scale.study); the levels before
    # the study is taken over: its boundaries, regimes and counts follow from them.
    checks=("model", "study"),
    fresh=lambda: resume.NOTHING,
)


def recorded(a, key):
    """The option summary.json records under key."""
    return not a.no_counts if key == "counts" else getattr(a, PARSER.get(key, key))


def grid_of(a):
    return scaleplan.grid(a.n_from, a.n_to, a.points)


def add_options(p):
    common.add_selection(
        p, [GRID_WORDS], OUT, "the array programs, their peers and the baseline", BUILDS
    )
    p.add_argument(
        "--from",
        dest="n_from",
        type=options.dimension,
        metavar="N",
        help=f"smallest N of the grid (default {FROM})",
    )
    p.add_argument(
        "--to",
        dest="n_to",
        type=options.dimension,
        metavar="N",
        help="largest N of the grid (default: the machine's, past its last cache level; "
        f"{TO} where the caches are not known)",
    )
    p.add_argument(
        "--points",
        type=options.bounded(2, 200),
        metavar="K",
        help="values of N on the grid, evenly spaced on a log scale (default: N placed by the "
        "machine's caches); --dims gives the values instead",
    )
    p.add_argument(
        "--budget",
        type=options.seconds,
        metavar="S",
        help=f"seconds the whole study may take, exports included (default {BUDGET:g}); "
        "a block whose first round would not fit is left out and named",
    )
    p.add_argument(
        "--min-time",
        type=options.seconds_or_zero,
        metavar="S",
        help=f"measured seconds per round for programs whose runs take under "
        f"{rounds.SHORT_MS} ms (default {MIN_TIME:g})",
    )
    p.add_argument(
        "--no-counts",
        action="store_true",
        default=None,
        help="leave out the counted misses under valgrind",
    )
    p.add_argument(
        "--count-limit",
        type=options.seconds,
        metavar="S",
        help="count a cell only where its counted run is expected to take at most S seconds "
        f"(default {COUNT_LIMIT:g})",
    )
    p.add_argument(
        "--slowdown",
        type=options.seconds,
        metavar="X",
        help="a counted run's time as a multiple of its timed run's, for the estimates "
        f"(default {scaleplan.SLOWDOWN}, as measured here)",
    )
    p.add_argument(
        "--jobs",
        type=options.jobs,
        help="counted runs at once (default half the CPUs this process may run on, 1 to 8 and "
        "never the timing CPU, or the interrupted study's with --resume; counts do not depend "
        "on the load)",
    )
    p.add_argument("--valgrind", default="valgrind", help="valgrind executable")
    p.add_argument(
        "--cache-model",
        type=common.cache_model,
        metavar="SPEC",
        help="cache levels instead of the machine's, for the boundaries and the counts, "
        "e.g. 'D1=32K,8,64 L2=512K,8,64 LL=32M,16,64'",
    )
    p.add_argument(
        "--sysfs",
        metavar="DIR",
        help="folder describing the caches (default: the pinned CPU's "
        f"{SYSFS_CPU.format('K')}, cpu0's when not pinned)",
    )
    common.add_cpu(p)
    p.add_argument(
        "--resume",
        metavar="DIR",
        help="continue the interrupted study whose exports are in DIR: its options (options "
        "given must agree with them; --jobs, --timeout, --valgrind may differ), its rounds and "
        "counts kept, its plan continued within what is left of its budget",
    )


def default_programs(plist):
    """The array programs (neither peers nor static), their peers and the baseline."""
    arrays = [x for x in plist.names if x not in plist.peers and x not in plist.limit]
    wanted = set(arrays) | {plist.peer[x] for x in arrays if x in plist.peer}
    wanted.add(plist.baseline)
    return [x for x in plist.names if x in wanted]


def check(p, a, launch):
    """Fills in the defaults (a bad option ends in one line and exit code 2); the list of
    programs and, for --resume, the interrupted study's summary. launch: how getconf starts,
    where the caches place the grid."""
    gridded = any(v is not None for v in (a.n_from, a.n_to, a.points))
    if gridded and a.dims is not None:
        p.error("--dims gives N itself: it does not go with --from, --to or --points")
    placed = a.dims is None and a.points is None and not a.resume  # the grid from the caches
    given_to, spaced = a.n_to is not None, a.points is not None
    stored, was, given = resume.begin(p, a, RESUME)
    for key, value in DEFAULTS.items():
        if getattr(a, key) is None:
            setattr(a, key, value)
    if a.jobs is None:
        jobs = was.get("jobs")
        a.jobs = jobs if isinstance(jobs, int) and jobs > 0 else None
    if a.n_from > a.n_to:
        p.error(f"--from {a.n_from} is above --to {a.n_to}")
    chosen = a.programs is not None  # given, or the interrupted study's
    if a.builds is None:  # the study's budget holds two builds' rounds
        a.builds = list(BUILDS)
    plist = common.select(p, a, grid_of(a), OUT)
    if a.cpu is common.UNSET:
        a.cpu = pin.default()
    a.ranks, a.past = plan_grid(a, placed, given_to, spaced, launch)
    if a.jobs is None:  # beside the timing CPU, on the CPUs this process may run on
        a.jobs = pin.jobs(pin.allowed(), a.cpu)
    if not chosen:
        a.programs = default_programs(plist)
    resume.agree(p, a, was, given, "study")
    return plist, stored


def plan_grid(a, placed, given_to, spaced, launch):
    """The grid's ranks (scaleplan.machine_grid) and the N past the last cache level; a grid
    placed by the caches replaces a.dims (and a.n_to where --to was not given). A grid of
    --points keeps its ends and may lose the rest, --dims every N; a resumed study's is
    ranked again where it is the caches' (the resume checks the levels)."""
    caches, _ = cachemodel.model(a.cache_model, launch, sysfs=sysfs_root(a, a.cpu))
    bounds = scaling.boundaries(caches)
    last = scaling.matrices_at(bounds)
    ranks = {}
    if placed:
        ranks = scaleplan.machine_grid(bounds, a.n_from)
        if ranks and given_to:
            ranks = {n: r for n, r in ranks.items() if n < a.n_to} | {a.n_to: 0}
        if ranks:
            a.dims = sorted(ranks)
            a.n_to = a.dims[-1]
    elif spaced and len(a.dims) > 2:
        ranks = {n: 0 if n in (a.dims[0], a.dims[-1]) else scaleplan.FILL for n in a.dims}
    elif a.resume:
        ranks = scaleplan.resumed_ranks(scaleplan.machine_grid(bounds, a.n_from), a.dims)
    past = frozenset(n for n in a.dims if last is not None and n >= last)
    return ranks, past


def sysfs_root(a, cpu):
    return a.sysfs or SYSFS_CPU.format(cpu if cpu is not None else 0)


def main(p, a, host):
    start = host.now()
    plist, stored = check(p, a, host.launch)
    start -= resume.spent(stored)  # the budget is the whole study's
    return common.guarded(
        a.out,
        lambda out_dir, guard: study(a, out_dir, plist, (start, stored), guard, host),
        "the study began: nothing was measured",
        host,
    )


def countable(walls, plist):
    """The cells of walls that can be counted: a twin counts as its original, and the
    baseline's counts are the counting mode's."""
    return [c for c in walls if c[1] not in plist.twin and c[1] != plist.baseline]


class Counts:
    """The counts beside the rounds, by the end of their time, in a thread of their own
    started at once (away: the CPUs allowed and the timing CPU, which valgrind keeps off).
    Once chosen, plan is (the seconds every chosen count takes, the cells kept, the cells
    chosen) and `planned` is set. finish() waits for (Counting or None, the record of what
    was chosen and why), stop=True setting cancel first, and raises the thread's exception.
    A resumed study keeps the counts it made and the choice it took."""

    def __init__(self, a, st, caches, regs, taken, away):
        self.a, self.st, self.caches, self.regs, self.taken = a, st, caches, regs, taken
        self.exe, self.not_countable = None, {}
        self.runs_per_cell = len(counting.last_levels(caches)[0])
        self.cancel, self.planned = threading.Event(), threading.Event()
        self.result, self.error, self.plan = None, None, (0.0, [], [])
        self.thread = threading.Thread(target=self.body, args=(away,), name="counts", daemon=True)
        self.thread.start()

    def body(self, away):
        try:
            with pin.elsewhere(*away):
                self.result = self.count()
        except BaseException as e:  # raised again in the caller's thread
            self.error = e
        finally:
            self.planned.set()

    def finish(self, stop=False):
        if stop:
            self.cancel.set()
        self.thread.join()
        if self.error is not None:
            raise self.error
        return self.result

    def walls(self):
        """The first rounds' walls so far, of the cells that can be counted."""
        a, walls = self.a, scaleplan.first_walls(self.st.runs)
        wanted = countable(walls, self.st.plist)
        if not self.not_countable:
            self.exe, builds = counting.find_valgrind(
                a.valgrind, a.builds, wanted, a.build_root, self.st.host.launch
            )
            self.not_countable.update(builds)
        return {c: w for c, w in walls.items() if c in wanted and c[0] not in self.not_countable}

    def count(self):
        a, st, taken, k = self.a, self.st, self.taken, self.runs_per_cell
        if a.no_counts:
            return None, {"off": "--no-counts"}
        if resume.counts_ended(taken) and taken.count_record.get("ended", True):
            return counting.Counting(taken.counts, taken.count_failures), taken.count_record
        walls = self.walls()
        bounds = scaling.boundaries(self.caches)
        chosen = scaleplan.choose_counts(walls, self.regs, a.count_limit, a.slowdown, bounds)
        estimate = {c: scaleplan.counted_estimate(walls[c], a.slowdown) for c in chosen}
        was = taken.count_record
        first = scaleplan.l2_sides(chosen, bounds)
        left = max(0.0, st.clock.left())  # the counts' time is what is left of the rounds'
        if "left_out_for_budget" in was:  # the interrupted study had begun counting
            dropped = [c for c in chosen if list(c) in was["left_out_for_budget"]]
            kept = [c for c in chosen if c not in dropped]
            available = float(was["available"])
        else:
            kept, dropped = scaleplan.fit(chosen, estimate, k, a.jobs, left, first)
            available = left
            every = scaleplan.counting_seconds(chosen, estimate, k, a.jobs, first)
            self.plan = (every, kept, chosen)
        self.planned.set()  # the further rounds go on beside the counts
        record = {
            "limit": a.count_limit,
            "slowdown": a.slowdown,
            "available": round(available, 1),
            "floor_rounds": scaleplan.FLOOR_ROUNDS,
            "expected": round(scaleplan.counting_seconds(kept, estimate, k, a.jobs, first), 1),
            "jobs": a.jobs,
            "cpus": sorted(pin.allowed() or []),
            "not_countable": {**was.get("not_countable", {}), **self.not_countable},
            "over_limit": [
                list(c)
                for c in sorted(walls)
                if scaleplan.counted_estimate(walls[c], a.slowdown) > a.count_limit
            ],
            "left_out_for_budget": [list(c) for c in dropped],
        }
        if not kept:
            return None, record
        done = resume.done_cells(taken)
        result = self.cells([c for c in kept if c not in done], estimate, left, walls, first)
        spare = 0.0 if self.cancel.is_set() else left - result.seconds
        walls = self.walls()  # and of the N whose first rounds ended beside the counts
        again = self.recount(dropped, set(chosen) | done, walls, spare, result)
        if again:  # what the measured slowdown still fits of the cells left out for the budget
            todo, more_estimate, first = again
            more = self.cells(todo, more_estimate, spare, walls, first, fresh=False)
            result = joined(result, more)
            record["left_out_for_budget"] = [list(c) for c in dropped if c not in todo]
            record["over_limit"] = [c for c in record["over_limit"] if tuple(c) not in todo]
            record["recounted"] = [list(c) for c in todo]
            more_seconds = scaleplan.counting_seconds(todo, more_estimate, k, a.jobs, first)
            record["expected"] = round(record["expected"] + more_seconds, 1)
        merged = counting.Counting(
            taken.counts + result.cells,
            taken.count_failures + result.failures,
            interrupted=result.interrupted,
        )
        record["ended"] = not self.cancel.is_set()  # else a resumed study counts the cells left
        record["not_countable"].update(result.not_countable)
        record["not_started"] = was.get("not_started", []) + [list(c) for c in result.not_started]
        record["seconds"] = round(float(was.get("seconds", 0.0)) + result.seconds, 1)
        record["runs"] = was.get("runs", 0) + result.runs
        record["runs_per_cell"] = k
        before = [bool(was.get("fixed_addresses"))] if was.get("runs") else []
        now = [result.fixed_addresses] if result.runs or not before else []
        record["fixed_addresses"] = all(before + now)  # of every count, old and new
        measured = [
            c.seconds / k / walls[(c.build, c.program, c.n)]
            for c in merged.cells
            if (c.build, c.program, c.n) in walls
        ]
        record["slowdown_measured"] = (
            round(sorted(measured)[len(measured) // 2], 1) if measured else None
        )
        countcells.add_ratios(merged.cells, st.plist.baseline)
        return merged, record

    def recount(self, dropped, before, walls, spare, result):
        """Of the cells left out for the budget and those the measured slowdown brings within
        --count-limit (before: the cells decided before), those that fit in `spare` seconds:
        (cells, their estimates, the cells beside the L2) or None."""
        a, k, bounds = self.a, self.runs_per_cell, scaling.boundaries(self.caches)
        measured = [
            max(0.0, c.seconds / k - scaleplan.COUNT_START) / walls[c.build, c.program, c.n]
            for c in result.cells
            if walls.get((c.build, c.program, c.n))
        ]
        if not measured or result.interrupted or spare <= 0:
            return None
        slowdown = statistics.median(measured)
        chosen = scaleplan.choose_counts(walls, self.regs, a.count_limit, slowdown, bounds)
        cells = list(dropped) + [c for c in chosen if c not in before]
        first = scaleplan.l2_sides(set(chosen) | before, bounds)
        estimate = {c: scaleplan.counted_estimate(walls[c], slowdown) for c in cells}
        kept, _ = scaleplan.fit(cells, estimate, k, a.jobs, spare, first)
        return (kept, estimate, first) if kept else None

    def cells(self, todo, estimate, left, walls, first, fresh=True):
        """Counts the cells in scaleplan.count_order(), each started only where it is expected
        to end within `left` seconds (scaled by the slowdown the runs that ended measured),
        stopped where it has not ended by then or once cancel is set."""
        a, st = self.a, self.st
        now = st.clock.now
        deadline = now() + left
        measured = []  # slowdowns of the counted runs that ended

        def admit(cell):
            factor = statistics.median(measured) / a.slowdown if measured else 1.0
            start = scaleplan.COUNT_START
            return now() + start + (estimate[cell] - start) * max(factor, 1.0) <= deadline

        def ended(cell, got):
            wall = walls.get(cell)
            if got is not None and not (got.cancelled or got.timed_out) and got.seconds and wall:
                measured.append(max(0.0, got.seconds - scaleplan.COUNT_START) / wall)

        # A resumed study keeps its counted runs' files, and so does a second pass.
        work = counting.work_folder(st.out_dir, fresh and not self.taken.count_record.get("runs"))
        todo = scaleplan.count_order(todo, estimate, first)
        budget = dict(admit=admit, ended=ended, deadline=deadline, cancel=self.cancel)
        counter = counting.Counter(
            self.caches, self.exe, work, a.timeout, a.jobs, st.host, **budget
        )
        shown = st.progress.budget(st.clock)
        return counting.count_cells(todo, st.files, st.found, counter, shown)


def joined(one, two):
    """Two countings, one after the other, as one (what Counts reads of them)."""
    return counting.Counting(
        cells=one.cells + two.cells,
        failures=one.failures + two.failures,
        not_countable={**one.not_countable, **two.not_countable},
        not_started=one.not_started + two.not_started,
        interrupted=two.interrupted,
        runs=one.runs + two.runs,
        fixed_addresses=one.fixed_addresses and (two.fixed_addresses or not two.runs),
        seconds=one.seconds + two.seconds,
    )


def none_countable(a, st, plist, n, skip):
    """Whether no N from n on can be counted (then the counts can start): every countable cell
    at the largest N below n is over --count-limit even at LOWEST_SLOWDOWN times --slowdown
    (skip: the builds valgrind cannot count), and a counted run's cost only grows with N."""
    walls = scaleplan.first_walls(st.runs)
    below = [m for _, _, m in walls if m < n]
    if not below:
        return False
    cells = [c for c in countable(walls, plist) if c[2] == max(below) and c[0] not in skip]
    slowdown = a.slowdown * LOWEST_SLOWDOWN
    estimates = [scaleplan.counted_estimate(walls[c], slowdown) for c in cells]
    return bool(estimates) and min(estimates) > a.count_limit


def l2_sides_top(bounds, dims):
    """The largest N the counts need first (scaleplan.l2_sides), else the grid's largest: once
    the first rounds are past it, the counts can start."""
    l2 = scaling.matrices_at(bounds, "L2")
    above = [n for n in dims if l2 is not None and n >= l2]
    return above[scaleplan.COUNT_SIDE - 1] if len(above) >= scaleplan.COUNT_SIDE else max(dims)


class Shared:
    """A progress line two threads write, the rounds' and the counts', one at a time."""

    def __init__(self, progress, lock=None, timer=None):
        self.progress, self.lock, self.timer = progress, lock or threading.Lock(), timer

    def budget(self, timer):
        """The same line, each text it shows ending with the time left of the study's budget."""
        return Shared(self.progress, self.lock, timer)

    def show(self, text, minor=False):
        if self.timer is not None:
            text = f"{text}; {max(0.0, self.timer.left()):.0f} s of the budget left"
        with self.lock:
            self.progress.show(text, minor)

    def __getattr__(self, name):
        def locked(*args, **kwargs):
            with self.lock:
                return getattr(self.progress, name)(*args, **kwargs)

        return locked


def study(a, out_dir, plist, begun, guard, host):
    start, stored = begun
    found, missing, cells, skipped, matgen = common.timed_cells(a, plist)
    # Past the last level a block gets 3 rounds, too few to judge an A/A pair, and costs more
    # than all the other N: an A/A twin is not timed there.
    twins = [c for c in cells if c[2] in a.past and c[1] in plist.twin]
    cells = [c for c in cells if c not in twins]
    skipped = skipped + [
        f"{b} {p} N={n}: an A/A twin past the last cache level" for b, p, n in twins
    ]
    bins = binaries(found)
    infos = common.build_infos(a, host.launch)
    if stored:
        same_builds(stored.meta, infos, bins, "study")
    everywhere = pin.allowed()
    cpu, pin_line = pin.pin(a.cpu)
    print(f"suite: {pin_line}", file=sys.stderr)
    caches, origin = cachemodel.model(a.cache_model, host.launch, sysfs=sysfs_root(a, cpu))
    dims = sorted({n for _, _, n in cells})
    bounds = scaling.boundaries(caches)
    regs = scaling.regimes(caches, dims[0], dims[-1])
    reserve = min(RESERVE, a.budget * RESERVE_SHARE)
    timer = scalerun.Clock(start, start + a.budget - reserve, host.now)
    if not stored:
        shutil.rmtree(out_dir / "failed", ignore_errors=True)
    progress = Shared(Progress())  # the counts' lines come from their own thread
    st = scalerun.Study(cells, found, a, out_dir, progress, plist, matgen, timer, host)
    st.ranks, st.past = a.ranks, a.past
    now = resume.Now(caches=caches, study=st, matgen=matgen)
    taken = resume.take(RESUME, stored, out_dir, a, now)
    # A study interrupted again keeps what it took over, whichever step the signal falls in.
    counted = counting.Counting(taken.counts, taken.count_failures) if taken.counts else None
    count_record = taken.count_record or {"off": "interrupted before the counts"}
    cut, phase, beside = None, "", None
    first = rounds_at = 0.0

    counts = lambda: Counts(a, st, caches, regs, taken, (everywhere, cpu))

    @functools.cache
    def uncountable():  # asked once: each build's compiler is asked for its target
        _, builds = counting.find_valgrind(a.valgrind, a.builds, cells, a.build_root, host.launch)
        return set(builds)

    sides = l2_sides_top(bounds, dims)

    def before(n):  # the counts start as soon as they have the N they need most
        nonlocal beside
        if beside is None and not a.no_counts:
            gone = {(s["build"], s["n"]) for s in st.skipped}
            had = all(b in st.costs or b in gone for b in st.blocks() if b[1] <= sides)
            if had or none_countable(a, st, plist, n, uncountable()):
                beside = counts()

    st.before = before
    try:
        phase = "first rounds"
        st.first_round()
        first = rounds_at = timer.spent()
        phase = "further rounds"
        if beside is None:
            beside = counts()
        beside.planned.wait()
        note = st.budget_note(*beside.plan)
        if note:  # what the budget buys, said before it is spent
            progress.note(note)
        st.more_rounds()
        rounds_at = timer.spent()
        counted, count_record = beside.finish()  # by the rounds' deadline at the latest
    except Interrupted as e:
        cut = common.cut_short(e, guard, progress)
        st.runs[:] = [r for r in st.runs if r.round <= st.completed]
        if beside is not None:  # the counts that ended are kept, the rest stopped
            counted, count_record = beside.finish(stop=True)
    except BaseException:
        if beside is not None:  # a failure of the rounds stops the counts beside them too
            beside.cancel.set()
        raise
    guard.exit_at_once()
    ended = timer.spent()

    analysed = analyse(st.runs, plist, {r.cell for r in st.runs if r.batch > 1})
    analysed.noise = noise.judged_where_covered(analysed.noise, analysed.cells)
    if not st.completed:
        analysed.noise = common.unmeasured(analysed.noise, cut)
    blocks = sorted(st.rounds_of().items(), key=lambda x: (x[0][1], x[0][0]))
    meta = ScaleMeta(
        machine=machine.machine(),
        builds=common.builds_meta(infos, st.runs),
        binaries=bins,
        options={k: recorded(a, k) for k in STORED},
        study=Study(
            budget=a.budget,
            reserve=round(reserve, 1),
            seconds=round(ended, 1),
            first_round_seconds=round(first, 1),
            count_seconds=round(float(count_record.get("seconds", 0.0)), 1),
            more_rounds_seconds=round(rounds_at - first, 1),
            generate_seconds={str(n): round(s, 2) for n, s in st.generated.items()},
            rounds=[
                {"build": b, "n": n, "rounds": k, "seconds": [round(s, 2) for s in st.costs[b, n]]}
                for (b, n), k in blocks
            ],
            sweeps=st.sweeps,
            completed=st.completed,
            skipped=st.skipped,
            cpu=cpu,
            pinning=pin_line,
            pad_var=rounds.PAD_VAR,
            pad_max=rounds.PAD_MAX,
            open_sweep=st.open_sweep if cut else None,
            resumed=taken.resumed or None,
            short=None if cut else st.short_note(),
        ),
        noise=analysed.noise,
        cache_model=cachemodel.describe(caches, origin),
        counting=count_record,
    )
    if cut:
        meta.interrupted = Interruption(
            cut.name,
            f"the study stopped in its {phase}: a round cut short is left out, "
            "and so is every step after it",
            common.resume_command("scale", out_dir),
            {"rounds_done": st.completed, "phase": phase},
        )
    result = scaling.ScaleResult(
        meta=meta,
        cells=timingtables.ordered(analysed.cells, plist, a.builds),
        failures=[r for r in st.runs if not r.ok],
        not_run=missing + skipped + [f"{s['build']} N={s['n']}: {s['reason']}" for s in st.skipped],
        dims=dims,
        boundaries=bounds,
        regimes=regs,
        slopes=scaling.slopes(analysed.cells, regs),
        counts=counted.cells if counted else [],
        count_failures=counted.failures if counted else [],
    )
    head = header_lines(meta) + [cachemodel.summary_line(caches, origin)]
    code = publish(out_dir, result, plist, head, st.runs, a, timer, host.launch)
    return cut.code if cut else code


def publish(out_dir, result, plist, head, runs, a, timer, launch):
    """Exports, plots and the report, then the console summary; the exit code."""

    def plot(stage):
        got = scaleplots.plot(launch, result, plist, str(stage), a.gnuplot, layout.work(out_dir))
        study = result.meta.study  # the whole study's time, plots included
        study.total_seconds = round(timer.spent(), 1)
        study.within_budget = study.total_seconds <= a.budget
        return got

    def tail(done):
        plotted = "plots: " + " ".join(str(f) for f in done.plot_files)
        lines = [""] + console.fit([done.why_not or plotted])
        return lines + console.fit(["written: " + " ".join(str(f) for f in done.files)])

    exports = {
        "scale.csv": lambda: csvfile.scale_csv(head, result),
        "runs.csv": lambda: csvfile.runs_csv(head, runs, result.meta.builds),
        "summary.json": publishing.Page(lambda _: jsonfile.scaling(result)),
        "scale.md": publishing.MARKDOWN,
        "report.html": publishing.HTML,
    }
    report = lambda done: scaletables.document(result, plist, head, done)
    publishing.publish(out_dir, "scale", exports, plot, report, tail)
    return 1 if result.failures or result.count_failures else 0
