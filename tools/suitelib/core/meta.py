"""summary.json's meta, one record per mode, written key for key in the file's order and read
back (a part an older summary lacks reads as empty, one of the wrong kind is a ValueError).
The parts that only pass through stay the dicts their makers return."""

from dataclasses import dataclass, field, fields

from .interruption import Interruption


def _part(d, key):
    value = d.get(key)
    if value is None:
        return {}
    if not isinstance(value, dict):
        raise ValueError(f"meta.{key} is not an object")
    return value


@dataclass(kw_only=True)
class Meta:
    """What every mode records; a mode's record adds its parts as fields, in the file's
    order; interrupted comes last."""

    machine: dict = field(default_factory=dict)  # machine.machine(): host, cpu, cores, os, date
    builds: dict = field(default_factory=dict)  # {build: compiler, flags, build type, clock}
    binaries: dict = field(default_factory=dict)  # {build: {program: SHA-256 of its binary}}
    interrupted: Interruption = None  # what a signal cut short; None for a run that ended

    MODE = None  # the summary's "mode": none for a timing run
    UNSET = ()  # the fields left out of the file where they are None

    def to_dict(self):
        out = {"mode": self.MODE} if self.MODE else {}
        for f in fields(self):
            value = getattr(self, f.name)
            if f.name != "interrupted" and not (f.name in self.UNSET and value is None):
                out[f.name] = value.to_dict() if isinstance(value, Study) else value
        if self.interrupted:
            out["interrupted"] = self.interrupted.to_dict()
        return out

    @classmethod
    def from_dict(cls, d):
        cut = d.get("interrupted")
        if cut is not None and not isinstance(cut, dict):
            raise ValueError("meta.interrupted is not an object")
        out = {"interrupted": Interruption.from_dict(cut) if cut is not None else None}
        for f in fields(cls):
            if f.default_factory is dict:
                out[f.name] = _part(d, f.name)
            elif f.default_factory is Study:
                out[f.name] = Study.from_dict(_part(d, f.name))
            elif f.name != "interrupted":
                out[f.name] = d.get(f.name, f.default)
        return cls(**out)


@dataclass(kw_only=True)
class TimingMeta(Meta):
    options: dict = field(default_factory=dict)  # the options it ran with, by name
    run: dict = field(default_factory=dict)  # the stop rule's record, the pinning and padding
    noise: dict = field(default_factory=dict)  # noise.assess: the A/A pairs and the verdict
    calibration: dict = field(default_factory=dict)  # {build: its limits, from bin/calibrate}


@dataclass(kw_only=True)
class CountMeta(Meta):
    cache_model: dict = field(default_factory=dict)  # cachemodel.describe: the levels simulated
    count_options: dict = field(default_factory=dict)  # its options and how a cell was counted
    seconds: float = 0.0  # of counting, an interrupted count's included (as stored: unchecked)
    resumed: int = None  # cells taken over from the interrupted count; None for a count not resumed

    MODE = "count"
    UNSET = ("resumed",)


@dataclass(kw_only=True)
class Study:
    """meta.study. A sweep (the file's pass) is one go of further rounds over the blocks."""

    budget: float = 0.0  # seconds for the whole study
    reserve: float = 0.0  # of them, kept for the exports
    seconds: float = 0.0  # of rounds and counts, an interrupted study's included
    first_round_seconds: float = 0.0
    count_seconds: float = 0.0
    more_rounds_seconds: float = 0.0
    generate_seconds: dict = field(default_factory=dict)  # {str(N): seconds of matgen}
    rounds: list = None  # [{build, n, rounds, seconds: [each round's]}]; None where not stored
    sweeps: list = field(default_factory=list)  # [{rounds, planned, seconds}] per sweep
    completed: int = 0  # the last round that ran to its end
    skipped: list = field(default_factory=list)  # [{build, n, reason}]: blocks left out
    cpu: object = None  # the CPU the rounds ran on, None unpinned
    pinning: str = ""  # the pinning in words
    pad_var: str = ""  # the environment variable that pads each run, and its lengths' bound
    pad_max: int = 0
    open_sweep: dict = None  # the sweep a signal cut short: its order, how far it got
    resumed: dict = None  # what a resumed study took over
    total_seconds: float = None  # the whole study's, exports included
    within_budget: bool = None
    short: str = None  # where blocks have fewer rounds than planned: the budget that would do

    KEYS = {"sweeps": "passes", "open_sweep": "open_pass"}  # the record's names in the file
    LATE = ("open_sweep", "resumed", "total_seconds", "within_budget", "short")  # where set

    def to_dict(self):
        out = {}
        for f in fields(self):
            value = getattr(self, f.name)
            if f.name not in self.LATE or value is not None:
                out[self.KEYS.get(f.name, f.name)] = value
        return out

    @classmethod
    def from_dict(cls, d):
        names = {v: k for k, v in cls.KEYS.items()}
        known = {f.name for f in fields(cls)}
        return cls(**{names.get(k, k): v for k, v in d.items() if names.get(k, k) in known})


@dataclass(kw_only=True)
class ScaleMeta(Meta):
    options: dict = field(default_factory=dict)  # the options it ran with, by the file's names
    study: Study = field(default_factory=Study)
    noise: dict = field(default_factory=dict)  # noise.assess: the A/A pairs and the verdict
    cache_model: dict = field(default_factory=dict)  # cachemodel.describe: the levels it used
    counting: dict = field(default_factory=dict)  # the counts' record: their time, or why none

    MODE = "scale"


MODES = {kind.MODE: kind for kind in (TimingMeta, CountMeta, ScaleMeta)}  # by the summary's "mode"


def from_summary(data):
    kind = MODES.get(data.get("mode"))
    if kind is None:
        raise ValueError(f"a summary of mode {data.get('mode')!r}")
    if not isinstance(data.get("meta"), dict):
        raise ValueError("a summary without its meta")
    return kind.from_dict(data["meta"])
