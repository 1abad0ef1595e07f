#!/usr/bin/env python3
"""Runs the matrix benchmark suite; see --help. Python 3 standard library only."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from suitelib.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
