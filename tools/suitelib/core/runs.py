"""One run of one program: what the suite measured and checked."""

from dataclasses import dataclass


@dataclass
class Run:
    build: str
    program: str
    n: int
    round: int  # from 1; every cell runs once in each round
    run: int  # run within the round, from 1 (above 1 only for short programs)
    ok: bool
    pad: int = 0  # length of the environment's padding variable for this run
    batch: int = 1  # runs of this cell in the round's batch; 1: each run is a sample of its own
    reason: str = ""
    exit_code: int | None = None
    ms: int | None = None  # the report line's whole milliseconds
    elapsed_ns: int | None = None  # the exact nanoseconds, where the program offers them
    size: int | None = None
    own_ns: int | None = None
    ops: int | None = None
    wall_s: float = 0.0
    output: str = ""  # what the program printed, kept for a failure's record

    @property
    def cell(self):
        return (self.build, self.program, self.n)

    @property
    def time_ms(self):
        """Exact where the program offered its nanoseconds."""
        return self.elapsed_ns / NS_PER_MS if self.elapsed_ns is not None else self.ms

    @property
    def step_ms(self):
        """The resolution of time_ms."""
        return 1 / NS_PER_MS if self.elapsed_ns is not None else 1


NS_PER_MS = 1_000_000


def clock_of(runs):
    """'ns', 'ms', or 'ns+ms' of the successful runs; None for none."""
    kinds = {"ns" if r.elapsed_ns is not None else "ms" for r in runs if r.ok}
    return "+".join(k for k in ("ns", "ms") if k in kinds) or None
