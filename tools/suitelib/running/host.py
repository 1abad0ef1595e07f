"""What a run asks of the machine it runs on, as one record passed down from where the suite
starts: the clock of its time caps, budgets and progress, the launcher that starts the
programs it measures, and the Launcher whose running process groups a fatal signal ends. A
test passes a Host of its own: a clock that only it advances, so that a stop rule is tested
without waiting, and a launch that answers for its fake programs."""

import time
from dataclasses import dataclass
from typing import Callable

from .launch import PROCESS, Launcher


@dataclass(frozen=True)
class Host:
    # Seconds on a clock that never goes back (its zero means nothing).
    now: Callable[[], float] = time.monotonic
    # launch(cmd, timeout, env, cwd, cancel, exact) -> launch.Done, as Launcher.spawn does
    # (None: the launcher's own).
    launch: Callable = None
    # The process groups still running, for the signal handler and the output folder's lock.
    launcher: Launcher = PROCESS

    def __post_init__(self):
        if self.launch is None:
            object.__setattr__(self, "launch", self.launcher.spawn)
