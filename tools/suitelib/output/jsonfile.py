"""summary.json: the document of a timing run, a counting run and a scale study, with its
format name and version (what each version changed: docs/formats.md; readers check the
format, not the version)."""

import json

from ..core.record import Result, failure

FORMAT = "autovec-suite-summary"
VERSION = 3


def _text(body, mode=None):
    head = {"format": FORMAT, "version": VERSION}
    if mode:
        head["mode"] = mode
    return json.dumps({**head, **body}, indent=1) + "\n"


def timing(meta, cells, failures, not_run, counted=None):
    """The timing run's summary (meta: its core.meta record); cells in the order of the
    tables. counted, when given: {(build, program, n): the cell's counted figures}, each
    cell's "counts" (null where it has none)."""
    return _text(Result(meta, cells, failures, not_run).to_dict(counted))


def counting(meta, cells, failures, not_countable, not_run, readings, loops=()):
    """The counting run's summary; cells in the order of the tables; loops: the inner loops
    read from the binaries."""
    body = {
        "meta": meta.to_dict(),
        "cells": [c.to_dict() for c in cells],
        "readings": readings,
        "not_countable": [{"build": b, "reason": r} for b, r in not_countable.items()],
        "failures": failures,
        "not_run": not_run,
        "loops": list(loops),
    }
    return _text(body, "count")


def scaling(view):
    """The scale study's summary: the timing cells (each with its regime), the cache
    boundaries and regimes, the slopes, and the counted cells."""
    regime = lambda n: next((r.index for r in view.regimes if r.holds(n)), None)
    body = {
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
    return _text(body, "scale")
