"""The machine's own limits from a build's bin/calibrate: scalar and vector 32-bit
multiply-adds per ns, so that each figure can also be read as a multiple of them."""

import math
import os

from .launch import spawn

FIELDS = {"scalar_madds_per_ns": float, "vector_madds_per_ns": float, "vector_isa": str}


def parse(text):
    """The three lines' values; raises ValueError on anything else."""
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) != 2 or parts[0] not in FIELDS or parts[0] in out:
            raise ValueError(f"unexpected line {line[:80]!r}")
        value = FIELDS[parts[0]](parts[1])
        if isinstance(value, float) and not (math.isfinite(value) and value > 0):
            raise ValueError(f"{parts[0]} is not a positive number: {parts[1]!r}")
        out[parts[0]] = value
    missing = [k for k in FIELDS if k not in out]
    if missing:
        raise ValueError("missing " + ", ".join(missing))
    return out


def run(exe, timeout, env=None):
    """{the limits} or {"note": why there are none}."""
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        return {"note": f"no calibrate in {os.path.dirname(exe)}"}
    done = spawn([exe], timeout, env)
    if done.code is None:
        return {"note": f"calibrate did not run: {done.error}"}
    if done.code != 0:
        return {"note": f"calibrate exited with {done.code}"}
    try:
        return parse(done.stdout.decode("utf-8", "replace"))
    except ValueError as e:
        return {"note": f"calibrate output not understood: {e}"}
