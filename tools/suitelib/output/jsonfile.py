"""summary.json: the document of a timing run and of a counting run, with its format name and
version."""

import json

from ..core.record import Result, failure

FORMAT = "autovec-suite-summary"
# What each version of the document changed; readers check the format, not the version.
#   1: cells with ns (the median of repetitions), spread, ratio to the baseline; runs by "rep".
#   2: rounds: cells with 95% intervals (X, X_lo, X_hi) of ns and of the penalties against
#      the baseline and the peer, round_ns, coverage, no_penalty; meta.noise (the A/A pairs
#      and the verdict), meta.run (the stop rule's record), meta.calibration; not_run.
#      The counting mode writes the same format and version with "mode": "count", the
#      scale study with "mode": "scale" (boundaries, regimes, slopes and counts besides).
#   3: rounds where the doubt is: cells differ in rounds (after the first rounds only the
#      unsettled builds and N run); the penalties are taken against the baseline at the
#      program's time. New cell fields: shape_of, outliers, two_groups (low, low_rounds,
#      high, high_rounds, or null), width, target, settled, capped, vouched. meta.noise:
#      verdict (reliable, partly reliable, unreliable), target, unvouched (cells) and
#      unvouched_blocks (their builds and N), and each A/A pair's floor; reliable now also
#      needs every floor within the target. meta.run: min_rounds and unsettled (cell,
#      width). runs.csv has each run's batch.
VERSION = 3


def _text(document):
    return json.dumps(document, indent=1) + "\n"


def timing(meta, cells, failures, not_run, counted=None):
    """The timing run's summary (meta: its core.meta record); cells in the order of the
    tables. counted, when given: {(build, program, n): the cell's counted figures}, each
    cell's "counts" (null where it has none)."""
    result = Result(meta, cells, failures, not_run)
    return _text({"format": FORMAT, "version": VERSION, **result.to_dict(counted)})


def counting(meta, cells, failures, not_countable, not_run, readings, loops=()):
    """The counting run's summary; cells in the order of the tables; loops: the inner loops
    read from the binaries."""
    return _text(
        {
            "format": FORMAT,
            "version": VERSION,
            "mode": "count",
            "meta": meta.to_dict(),
            "cells": [c.to_dict() for c in cells],
            "readings": readings,
            "not_countable": [{"build": b, "reason": r} for b, r in not_countable.items()],
            "failures": failures,
            "not_run": not_run,
            "loops": list(loops),
        }
    )


def scaling(view):
    """The scale study's summary: the timing cells (each with its regime), the cache
    boundaries and regimes, the slopes, and the counted cells."""
    regime = lambda n: next((r.index for r in view.regimes if r.holds(n)), None)
    return _text(
        {
            "format": FORMAT,
            "version": VERSION,
            "mode": "scale",
            "meta": view.meta.to_dict(),
            "boundaries": [b.to_dict() for b in view.boundaries],
            "regimes": [
                {**r.to_dict(), "n": [n for n in view.dims if r.holds(n)]} for r in view.regimes
            ],
            "cells": [{**c.to_dict(), "regime": regime(c.n)} for c in view.cells],
            "slopes": [s.to_dict() for s in view.slopes],
            "counts": [c.to_dict() for c in view.counts],
            "count_failures": view.count_failures,
            "failures": [failure(r) for r in view.failures],
            "not_run": view.not_run,
        }
    )
