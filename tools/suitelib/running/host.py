"""What a run asks of the machine it runs on, as one record passed down from where the suite
starts: the clock of its time caps, budgets and progress, and the launcher that starts the
programs it measures. A test passes a Host of its own: a clock that only it advances, so that
a stop rule is tested without waiting, and a launcher that answers for its fake programs."""

import time
from dataclasses import dataclass
from typing import Callable

from .launch import spawn


@dataclass(frozen=True)
class Host:
    # Seconds on a clock that never goes back (its zero means nothing).
    now: Callable[[], float] = time.monotonic
    # launch(cmd, timeout, env, cwd, cancel, exact) -> launch.Done, as spawn() does.
    launch: Callable = spawn
