"""What a run asks of the machine, passed down from where the suite starts. A test passes a
Host of its own: a clock that only it advances, and a launch that answers for its fakes."""

import time
from dataclasses import dataclass
from typing import Callable

from .launch import PROCESS, Launcher


@dataclass(frozen=True)
class Host:
    now: Callable[[], float] = time.monotonic  # seconds on a clock that never goes back
    launch: Callable = None  # as Launcher.spawn (None: the launcher's own)
    launcher: Launcher = PROCESS  # the groups a fatal signal ends and the lock records

    def __post_init__(self):
        if self.launch is None:
            object.__setattr__(self, "launch", self.launcher.spawn)
