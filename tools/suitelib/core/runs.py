"""The record of one run of one program: what the suite measured and checked."""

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
    ms: int | None = None
    size: int | None = None
    own_ns: int | None = None
    ops: int | None = None
    wall_s: float = 0.0
    output: str = ""  # what the program printed, kept for a failure's record

    @property
    def cell(self):
        return (self.build, self.program, self.n)
