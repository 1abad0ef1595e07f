"""What a resumed scale study takes over from the interrupted one: its options, under the
parser's names for them; the runs of its completed rounds, from runs.csv; the plan's state
(each block's rounds and their seconds, the blocks the budget left out, the sweeps of further
rounds and a sweep cut short); the counts it made, from summary.json; and the seconds it spent, which count
against the budget of the whole study."""

import sys
from dataclasses import dataclass, field

from ..analysis import countcells
from ..core.errors import Failure, message
from ..output import countsource, csvfile
from ..running import workspace
from . import countresume, resume
from .stored import runs as stored_runs

KIND = resume.Kind("study", "a scale study", "scale", ("options", "study"))
# The options a resumed study takes from the interrupted one, and must not be given otherwise.
KEPT = (
    "dims",
    "n_from",
    "n_to",
    "points",
    "programs",
    "builds",
    "budget",
    "min_time",
    "seed",
    "cpu",
    "no_counts",
    "count_limit",
    "slowdown",
    "cache_model",
)
STEPS = ("first rounds", "counts", "further rounds")


@dataclass
class Taken:
    phase: str = ""  # the step the interrupted study stopped in; "" for a study not resumed
    counts: list = field(default_factory=list)  # CountCell
    count_failures: list = field(default_factory=list)
    count_record: dict = field(default_factory=dict)  # its meta.counting
    resumed: dict = None  # meta.study.resumed: what was taken over


NOTHING = Taken()


def options_of(stored):
    """The stored options under the parser's names ({} for a study not resumed)."""
    if not stored:
        return {}
    was = {{"from": "n_from", "to": "n_to"}.get(k, k): v for k, v in stored.meta.options.items()}
    if "counts" in was:
        counts = was.pop("counts")
        was["no_counts"] = not counts if isinstance(counts, bool) else counts
    return was


def spent(stored):
    """Seconds of the study's rounds and counts before the interruption: the resumed study's
    clock starts that far back. The exports the interruption wrote are not counted: an
    uninterrupted study writes them once, at its end."""
    seconds = stored.meta.study.seconds if stored else None
    return float(seconds) if isinstance(seconds, (int, float)) and seconds > 0 else 0.0


def restore(st, stored, matgen):
    """Puts the interrupted study's runs and plan into the Study st; what else it took over."""
    if not stored:
        return NOTHING
    meta, data = stored.meta, stored.data
    was = meta.study
    try:
        st.completed = int(was.completed)
        st.runs[:] = [r for r in _runs(st.out_dir) if r.round <= st.completed]
        st.costs = {(r["build"], r["n"]): [float(s) for s in r["seconds"]] for r in was.rounds}
        st.generated = {int(n): float(s) for n, s in was.generate_seconds.items()}
        st.skipped = list(was.skipped)
        st.sweeps = list(was.sweeps)
        st.open_sweep = was.open_sweep
        taken = Taken(
            phase=meta.interrupted.done.get("phase", STEPS[0]),
            counts=[_count(c) for c in data.get("counts", [])],
            count_failures=list(data.get("count_failures", [])),
            count_record=dict(meta.counting),
        )
    except (KeyError, TypeError, ValueError, AttributeError):
        raise Failure(f"--resume: {st.out_dir / 'summary.json'}: a study that is not understood")
    if st.completed < 0:
        raise Failure(f"--resume: the stored number of rounds {st.completed} is not valid")
    stored_runs(st.runs, st.opts)
    countresume.check_failures(taken.count_failures, st.out_dir / "summary.json")
    countresume.check_cells(taken.counts, st.opts, st.out_dir / "summary.json")
    taken.resumed = {
        "rounds": st.completed,
        "runs": len(st.runs),
        "counts": len(taken.counts),
        "seconds": spent(stored),
        "phase": taken.phase,
    }
    dims = sorted({n for _, n in st.costs})
    st.files.update(
        workspace.generate(
            matgen, dims, st.opts.seed, st.out_dir / "matrices", st.progress, st.opts.timeout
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


def _runs(out_dir):
    try:
        return csvfile.read_runs(out_dir / "runs.csv")
    except OSError as e:
        raise Failure(f"--resume: cannot read {out_dir / 'runs.csv'}: {e.strerror}") from None
    except ValueError as e:
        raise Failure(f"--resume: {e}") from None


def _count(record):
    return countcells.CountCell(**{k: record[k] for k in countsource.CELL_FIELDS if k in record})


def counts_ended(taken):
    """Whether the interrupted study was past its counts: they are taken over whole."""
    return taken.phase == STEPS[2]


def done_cells(taken):
    """The cells the interrupted study's counting has decided: counted, failed or turned away
    for want of time."""
    cells = {(c.build, c.program, c.n) for c in taken.counts}
    cells |= {(f["build"], f["program"], f["n"]) for f in taken.count_failures}
    return cells | {tuple(c) for c in taken.count_record.get("not_started", [])}
