#!/usr/bin/env python3
"""Runs the matrix benchmark suite; see --help. Python 3 standard library only."""

import os
import signal
import sys


def _ended(signum, frame):
    """A signal while the suite's modules load: nothing has begun, so it ends at once."""
    os.write(2, f"suite: interrupted by {signal.Signals(signum).name}: ended at once\n".encode())
    os._exit(128 + signum)


# Installed before the modules load (they take a while on a loaded machine); main() installs
# its own. A signal ignored on purpose (nohup) stays ignored.
for _sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    if signal.getsignal(_sig) != signal.SIG_IGN:
        signal.signal(_sig, _ended)

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from suitelib.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
