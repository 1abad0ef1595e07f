"""Resuming an interrupted mode in its own folder, one way for every mode: its summary.json,
checked to be an interrupted one of that mode; its stored options, taken where none are given
again and agreeing with those given; what it measured (builds, rounds, runs, counts), checked
before it is used. What a mode keeps and checks is data (Kind). A stored value out of its range
is one line and exit code 2, as a bad option is, never a traceback or a figure taken as is."""

import argparse
import contextlib
import hashlib
import math
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from ..analysis import countcells
from ..core import meta as records
from ..core.errors import Failure, message, read_json
from ..output import countsource, csvfile, jsonfile
from ..running import cachemodel, workspace


@dataclass(frozen=True)
class Stored:
    data: dict  # the summary as read: its cells, counts and failures
    meta: object  # its meta as the mode's record


@dataclass(frozen=True)
class Kind:
    noun: str  # in messages: "run"
    title: str  # the summary it writes, in words: "a timing run"
    mode: object  # its summary's "mode" (None for a timing run)
    records: tuple  # the meta records a summary needs to be resumed, its options first
    kept: tuple  # the options taken from the interrupted one, not to be given otherwise
    unset: Callable = lambda key: None  # an option's value when it was not given
    options: Callable = lambda meta: meta.options  # the stored options, under the parser's names
    checks: tuple = ()  # the names of CHECKS that take it over, in order; the last one's is kept
    fresh: Callable = lambda: None  # makes what take() returns where nothing is resumed


@dataclass(frozen=True)
class Now:
    """What a resumed mode runs with now, which what it stored must fit."""

    builds: dict = None  # {build: its build info}
    binaries: dict = None  # {build: {program: SHA-256 of its binary}}
    caches: dict = None  # the cache levels simulated
    rounds: int = 0  # the most rounds a timing run's stored record may hold
    study: object = None  # a scale study's Study, which its runs and plan go back into
    matgen: str = None  # a scale study's matrix generator, for the N it had


def begin(p, a, kind):
    """For --resume: (Stored, its options, the kept options given again, for agree()); the
    options not given become the stored ones. (None, {}, []) without --resume."""
    if not a.resume:
        return None, {}, []
    folder = Path(a.resume)
    if a.out is not None and Path(a.out).resolve() != folder.resolve():
        p.error(f"--resume: a resumed {kind.noun} writes to its own folder: leave out --out")
    a.out = str(folder)
    path = folder / "summary.json"
    try:
        data = read_json(path)
    except Failure as e:
        p.error(f"--resume: {e}")
    meta = data.get("meta") if isinstance(data, dict) else None
    if not (
        isinstance(meta, dict)
        and data.get("format") == jsonfile.FORMAT
        and data.get("mode") == kind.mode
    ):
        p.error(f"--resume: {path} is not the summary of {kind.title}")
    v = data.get("version")
    if type(v) is not int or not 1 <= v <= jsonfile.VERSION:
        p.error(f"--resume: {path} is of version {v!r}; this suite reads 1 to {jsonfile.VERSION}")
    if not isinstance(meta.get("interrupted"), dict):
        p.error(
            f"--resume: the {kind.noun} in {folder} was not interrupted: there is nothing to resume"
        )
    if not all(isinstance(meta.get(r), dict) for r in kind.records):
        p.error(f"--resume: {path} holds no options to resume with")
    try:
        stored = Stored(data, records.from_summary(data))
    except (ValueError, TypeError, AttributeError) as e:
        p.error(f"--resume: {path} holds a value this suite did not write ({e})")
    was = kind.options(stored.meta)
    given = [key for key in kind.kept if getattr(a, key) != kind.unset(key)]
    for key in kind.kept:
        if key not in given and key in was:
            value = stored_value(p, key, was[key])
            # The dimensions go through the parser's check again, as given ones do.
            setattr(a, key, list(map(str, value)) if key == "dims" else value)
    return stored, was, given


@contextlib.contextmanager
def reading(folder):
    """Around code that takes over what was stored: a value of a kind this suite never wrote
    (a summary edited by hand) ends in one line and exit code 2, not in a traceback."""
    try:
        yield
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as e:
        raise Failure(
            f"--resume: {Path(folder) / 'summary.json'} holds a value this suite did not write "
            f"({type(e).__name__}: {e})"
        ) from None


def _action(p, key):
    return next((x for x in p._actions if x.dest == key and x.option_strings), None)


def stored_value(p, key, value):
    """A stored option read by its command-line converter, so that a hand-edited summary
    gets the one line a bad option gets. None is an option left to its default."""
    action = _action(p, key)
    if action is None or value is None:
        return value
    convert = action.type or str
    try:
        if action.nargs in ("+", "*"):
            if not isinstance(value, list) or not all(isinstance(v, (str, int)) for v in value):
                raise TypeError("not a list of names or numbers")
            return [convert(str(v)) for v in value]
        if action.const is True:  # a flag
            if not isinstance(value, bool):
                raise TypeError("not true or false")
            return value
        return convert(str(value))
    except (argparse.ArgumentTypeError, TypeError, ValueError) as e:
        p.error(f"--resume: the stored {_flag(p, key)} {value!r} is not valid: {e}")


def agree(p, a, was, given, noun):
    """A parser error naming the first option given whose value, defaults filled in, is not
    the stored one."""
    show = lambda x: " ".join(map(str, x)) if isinstance(x, list) else str(x)
    for key in given:
        if getattr(a, key) != was.get(key):
            p.error(
                f"--resume: {_flag(p, key)} {show(getattr(a, key))} differs from "
                f"the interrupted {noun}'s {show(was.get(key))}"
            )


def _flag(p, key):
    action = _action(p, key)  # --from for n_from
    return action.option_strings[0] if action else f"--{key.replace('_', '-')}"


# What was measured, read back.


def binaries(found):
    """{build: {program: SHA-256 of its binary}} of the programs a run uses."""
    out = {}
    for (build, program), exe in sorted(found.items()):
        try:
            with open(exe, "rb") as f:
                out.setdefault(build, {})[program] = hashlib.file_digest(f, "sha256").hexdigest()
        except OSError as e:
            raise Failure(f"cannot read {exe}: {e.strerror}") from None
    return out


def same_builds(meta, builds_now, binaries_now, noun="run"):
    """Failure naming the first build whose compiler, flags or a program binary differs from
    what the interrupted run measured: figures of two builds do not mix."""
    if not meta.builds or not meta.binaries:
        raise Failure(
            f"--resume: the interrupted {noun}'s builds are not recorded: start a new {noun}"
        )
    for build, now in builds_now.items():
        was = meta.builds.get(build)
        if not isinstance(was, dict):
            raise Failure(f"--resume: build {build} is not recorded in the interrupted {noun}")
        for key in ("compiler", "flags"):
            if was.get(key) != now.get(key):
                raise Failure(
                    f"--resume: build {build} changed since the interrupted {noun}: its {key} "
                    f"was {was.get(key)!r}, now {now.get(key)!r} (start a new {noun})"
                )
    for build, programs in binaries_now.items():
        was = meta.binaries.get(build)
        for program, value in programs.items():
            if not isinstance(was, dict) or was.get(program) != value:
                raise Failure(
                    f"--resume: {build} {program} is not the binary the interrupted {noun} "
                    f"measured: it was rebuilt or replaced (start a new {noun})"
                )


def record(run, most):
    """(rounds done, at most `most`, and seconds spent) of the stored meta.run, or Failure."""
    rounds = run.get("rounds", 0)
    if type(rounds) is not int or not 0 <= rounds <= most:
        raise Failure(f"--resume: the stored number of rounds {rounds!r} is not valid")
    return rounds, seconds(run.get("seconds", 0.0))


def seconds(value):
    if type(value) not in (int, float) or not math.isfinite(value) or value < 0:
        raise Failure(f"--resume: the stored seconds {value!r} are not valid")
    return float(value)


def calibration(limits, builds):
    """The stored calibration where it has the shape a run writes ({build: {name: number or
    text}}), else None: it is then measured again."""
    if not isinstance(limits, dict) or set(limits) != set(builds):
        return None
    for entry in limits.values():
        if not isinstance(entry, dict):
            return None
        for key, value in entry.items():
            if key in ("note", "vector_isa"):
                if not isinstance(value, str):
                    return None
            elif type(value) not in (int, float) or not math.isfinite(value) or value <= 0:
                return None
    return limits


def read_runs(out_dir, a, rounds, whole=True):
    """The checked runs of runs.csv up to round `rounds`; whole: each of those rounds must
    have its runs there."""
    path = Path(out_dir) / "runs.csv"
    try:
        got = csvfile.read_runs(path)
    except OSError as e:
        raise Failure(f"--resume: cannot read {path}: {e.strerror}") from None
    except ValueError as e:
        raise Failure(f"--resume: {e}") from None
    kept = [r for r in got if r.round <= rounds]
    runs(kept, a, rounds if whole else 0)
    return kept


def _chosen(a, build, program, n):
    return build in a.builds and program in a.programs and n in a.dims


def runs(runs, a, rounds=0):
    """Failure naming the first stored run the interrupted run cannot have made: a cell it did
    not run, a figure out of range, or one of the `rounds` done of which no run is left."""
    for r in runs:
        where = f"--resume: runs.csv: run {r.build} {r.program} N={r.n} round {r.round}"
        if not _chosen(a, r.build, r.program, r.n):
            raise Failure(f"{where}: not a cell of the interrupted run")
        if not 1 <= r.round or r.run < 1 or r.batch < 1 or r.pad < 0:
            raise Failure(f"{where}: its round, run, batch or padding is out of range")
        if not math.isfinite(r.wall_s) or r.wall_s < 0:
            raise Failure(f"{where}: its wall time {r.wall_s} is out of range")
        if r.ok:
            figures = (r.ms, r.size, r.own_ns, r.ops)
            if any(v is None or v < 0 for v in figures) or (r.elapsed_ns or 0) < 0:
                raise Failure(f"{where}: a run that passed with a figure missing or negative")
    lost = sorted(set(range(1, rounds + 1)) - {r.round for r in runs})
    if lost:
        raise Failure(
            f"--resume: runs.csv holds no run of round {lost[0]}, which the summary counts as done"
        )


def _rounds(kind, stored, out_dir, scope, now):
    """(runs, seconds, rounds) of an interrupted timing run."""
    resumed, spent = record(stored.meta.run, now.rounds)
    runs = read_runs(out_dir, scope, resumed)
    print(
        message(f"suite: resuming {out_dir}: {resumed} round(s), {len(runs)} run(s) kept"),
        file=sys.stderr,
    )
    return runs, spent, resumed


# The checks a Kind names, of what the interrupted one stored against what is here now (scope:
# the options that choose the cells): each raises a Failure or returns what it takes over.
CHECKS = {
    "builds": lambda kind, stored, out_dir, scope, now: same_builds(
        stored.meta, now.builds, now.binaries, kind.noun
    ),
    "model": lambda kind, stored, out_dir, scope, now: same_model(
        stored.meta.cache_model, now.caches, kind.noun
    ),
    "seconds": lambda kind, stored, out_dir, scope, now: seconds(stored.meta.seconds),
    "rounds": _rounds,
    "counts": lambda kind, stored, out_dir, scope, now: taken(stored, out_dir, scope),
    "study": lambda kind, stored, out_dir, scope, now: restore(now.study, stored, now.matgen),
}


def take(kind, stored, out_dir, scope, now):
    """What the interrupted one (Stored) leaves to take over once the kind's checks, in their
    order, find it fits what the mode has now (Now); kind.fresh() where nothing is resumed. A
    stored value of a kind this suite never wrote is one line and exit code 2 (reading)."""
    if not stored:
        return kind.fresh()
    got = None
    with reading(out_dir):
        for name in kind.checks:
            got = CHECKS[name](kind, stored, out_dir, scope, now)
    return got


def key_error(cell):
    """What is wrong with a stored cell's build, program (text) and n (whole), or ""."""
    for key, kind in (("program", str), ("build", str), ("n", int)):
        if not isinstance(cell.get(key), kind) or isinstance(cell.get(key), bool):
            return f"{key} is missing or not a {kind.__name__}: {cell.get(key)!r}"
    return ""


# The counts of an interrupted count or study.

NO_COUNTS = countsource.CountRun([], [], [], [], {}, [], "")


def taken(stored, out_dir, a):
    """The interrupted count's checked CountRun."""
    path = out_dir / "summary.json"
    run = countsource.from_summary(path, stored.data, str(out_dir))
    check_failures(run.failures, path)
    check_counts(run.cells, a, path)
    return run


def check_failures(failures, path):
    for f in failures:
        if not (isinstance(f, dict) and not key_error(f) and isinstance(f.get("reason", ""), str)):
            raise Failure(f"--resume: {path}: a failure that is not one this suite wrote: {f!r}")


def check_counts(cells, a, path):
    """Failure unless every stored count is of a cell the options a choose, and sound: what
    the exports and the ratios compute with."""
    for c in cells:
        where = f"--resume: {path}: the counts of {c.build} {c.program} N={c.n}"
        if not _chosen(a, c.build, c.program, c.n):
            raise Failure(f"{where}: not a cell of the interrupted one")
        if type(c.n) is not int or not c.sound():
            raise Failure(f"{where}: a count that is not a whole number, 0 or more")


def keys(cells, failures):
    """The (build, program, n) of counts and of failed counts."""
    out = {(c.build, c.program, c.n) for c in cells}
    return out | {(f["build"], f["program"], f["n"]) for f in failures}


def fixed_addresses(result, stored):
    """Whether every count of the resumed one, old and new, had the addresses fixed."""
    before = bool(stored.meta.count_options.get("fixed_addresses"))
    return result.fixed_addresses and before if result.runs else before


def same_model(stored, caches, noun="count"):
    """Failure where the levels simulated now are not those simulated then (read from another
    machine, say): the old counts and the new ones would not add up."""
    was = {k: (c.get("size"), c.get("assoc"), c.get("line")) for k, c in stored.items()}
    now = {k: (c.size, c.assoc, c.line) for k, c in caches.items()}
    differ = [k for k in cachemodel.LEVELS if was.get(k) != now.get(k)]
    if differ:
        raise Failure(
            f"--resume: the cache model differs from the interrupted {noun}'s: "
            + "; ".join(f"{k} {_level(now.get(k))} here, {_level(was.get(k))} then" for k in differ)
        )


def _level(geometry):
    if geometry is None:
        return "valgrind's own detection"
    if all(isinstance(x, int) for x in geometry):
        return cachemodel.Cache(*geometry).text()
    return str(geometry)


# A scale study: its plan's state and the counts it made.

STEPS = ("first rounds", "counts", "further rounds")


@dataclass
class Taken:
    phase: str = ""  # the step the interrupted study stopped in; "" for a study not resumed
    counts: list = field(default_factory=list)  # CountCell
    count_failures: list = field(default_factory=list)
    count_record: dict = field(default_factory=dict)  # its meta.counting
    resumed: dict = None  # meta.study.resumed: what was taken over


NOTHING = Taken()


def study_options(meta):
    was = {{"from": "n_from", "to": "n_to"}.get(k, k): v for k, v in meta.options.items()}
    if "counts" in was:
        counts = was.pop("counts")
        was["no_counts"] = not counts if isinstance(counts, bool) else counts
    return was


def spent(stored):
    """Seconds of the study's rounds and counts before the interruption (not of the exports
    it wrote: an uninterrupted study writes them once): its clock starts that far back."""
    seconds = stored.meta.study.seconds if stored else None
    return float(seconds) if isinstance(seconds, (int, float)) and seconds > 0 else 0.0


def restore(st, stored, matgen):
    """Puts the interrupted study's runs and plan into the Study st; what else it took over."""
    meta, data, path = stored.meta, stored.data, st.out_dir / "summary.json"
    was = meta.study
    try:
        st.completed = int(was.completed)
        st.runs[:] = read_runs(st.out_dir, st.opts, st.completed, whole=False)
        st.costs = {(r["build"], r["n"]): [float(s) for s in r["seconds"]] for r in was.rounds}
        st.generated = {int(n): float(s) for n, s in was.generate_seconds.items()}
        st.skipped = list(was.skipped)
        st.sweeps = list(was.sweeps)
        st.open_sweep = was.open_sweep
        taken = Taken(
            phase=meta.interrupted.done.get("phase", STEPS[0]),
            counts=[countcells.CountCell.from_dict(c) for c in data.get("counts", [])],
            count_failures=list(data.get("count_failures", [])),
            count_record=dict(meta.counting),
        )
    except (KeyError, TypeError, ValueError, AttributeError):
        raise Failure(f"--resume: {path}: a study that is not understood")
    if st.completed < 0:
        raise Failure(f"--resume: the stored number of rounds {st.completed} is not valid")
    check_failures(taken.count_failures, path)
    check_counts(taken.counts, st.opts, path)
    taken.resumed = {
        "rounds": st.completed,
        "runs": len(st.runs),
        "counts": len(taken.counts),
        "seconds": spent(stored),
        "phase": taken.phase,
    }
    dims = sorted({n for _, n in st.costs})
    matrices = st.out_dir / "matrices"
    st.files.update(
        workspace.generate(
            st.host.launch, matgen, dims, st.opts.seed, matrices, st.progress, st.opts.timeout
        )
    )
    print(
        message(
            f"suite: resuming {st.out_dir}: {st.completed} round(s), {len(st.runs)} run(s) and "
            f"{len(taken.counts)} count(s) kept, stopped in its {taken.phase}"
        ),
        file=sys.stderr,
    )
    return taken


def counts_ended(taken):
    """Whether the interrupted study was past its counts: they are taken over whole."""
    return taken.phase == STEPS[2]


def done_cells(taken):
    """The cells the interrupted study's counting decided: counted, failed or turned away."""
    cells = keys(taken.counts, taken.count_failures)
    return cells | {tuple(c) for c in taken.count_record.get("not_started", [])}
