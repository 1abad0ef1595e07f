"""What --resume reads back from an interrupted run's folder, checked before it is used: the
summary's version, the builds (flags, compiler, a digest of every program binary), the
records of its rounds and the runs of runs.csv. A stored value out of its range is one line
and exit code 2, as a bad option is, never a traceback or a figure taken as it stands."""

import hashlib
import math

from ..core.errors import Failure
from ..output import jsonfile


def version(p, path, data):
    """A parser error unless the summary is of a version this suite knows."""
    v = data.get("version")
    if type(v) is not int or not 1 <= v <= jsonfile.VERSION:
        p.error(f"--resume: {path} is of version {v!r}; this suite reads 1 to {jsonfile.VERSION}")


def digest(path):
    """The SHA-256 of a program binary, in hex."""
    h = hashlib.sha256()
    try:
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                h.update(chunk)
    except OSError as e:
        raise Failure(f"cannot read {path}: {e.strerror}") from None
    return h.hexdigest()


def binaries(found):
    """{build: {program: digest}} of the programs a run uses."""
    out = {}
    for (build, program), exe in sorted(found.items()):
        out.setdefault(build, {})[program] = digest(exe)
    return out


def same_builds(meta, builds_now, binaries_now, noun="run"):
    """Failure (exit 2) naming the first build whose compiler, flags or a program binary
    differs from what the interrupted run measured (meta: its record): figures of two builds
    do not mix."""
    was_builds, was_bins = meta.builds, meta.binaries
    if not was_builds or not was_bins:
        raise Failure(
            f"--resume: the interrupted {noun}'s builds are not recorded: start a new {noun}"
        )
    for build, now in builds_now.items():
        was = was_builds.get(build)
        if not isinstance(was, dict):
            raise Failure(f"--resume: build {build} is not recorded in the interrupted {noun}")
        for key in ("compiler", "flags"):
            if was.get(key) != now.get(key):
                raise Failure(
                    f"--resume: build {build} changed since the interrupted {noun}: its {key} "
                    f"was {was.get(key)!r}, now {now.get(key)!r} (start a new {noun})"
                )
    for build, programs in binaries_now.items():
        was = was_bins.get(build)
        for program, value in programs.items():
            if not isinstance(was, dict) or was.get(program) != value:
                raise Failure(
                    f"--resume: {build} {program} is not the binary the interrupted {noun} "
                    f"measured: it was rebuilt or replaced (start a new {noun})"
                )


def record(run, most):
    """(rounds done, seconds spent) of the stored meta.run, in range (at most `most` rounds),
    or Failure."""
    rounds = run.get("rounds", 0)
    if type(rounds) is not int or not 0 <= rounds <= most:
        raise Failure(f"--resume: the stored number of rounds {rounds!r} is not valid")
    return rounds, seconds(run.get("seconds", 0.0))


def seconds(value):
    """Stored seconds spent: a finite number, 0 or more, or Failure."""
    if type(value) not in (int, float) or not math.isfinite(value) or value < 0:
        raise Failure(f"--resume: the stored seconds {value!r} are not valid")
    return float(value)


def calibration(limits, builds):
    """The stored calibration where it has the shape run() writes ({build: {name: number or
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


def runs(runs, a, rounds=0):
    """Failure naming the first stored run that the interrupted run cannot have made: a
    build, program or N it did not run, a figure out of range, or one of the `rounds` it
    counts as done of which no run is left."""
    for r in runs:
        where = f"--resume: runs.csv: run {r.build} {r.program} N={r.n} round {r.round}"
        if r.build not in a.builds or r.program not in a.programs or r.n not in a.dims:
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
