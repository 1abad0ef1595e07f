"""Totals from valgrind's output files, as the tests read them: the "events:" names and the
"summary:" totals, and callgrind's dump closed by a client request with a given label."""

import glob


def totals(path):
    """{event: total} of one callgrind or cachegrind output file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    names = next(l.split()[1:] for l in lines if l.startswith("events:"))
    values = next(l.split()[1:] for l in lines if l.startswith("summary:"))
    return {name: int(v) for name, v in zip(names, values + ["0"] * len(names))}


def dump_paths(stem):
    """Every dump of one callgrind run with --callgrind-out-file=STEM."""
    return glob.glob(glob.escape(stem)) + glob.glob(glob.escape(stem) + ".*")


def labelled(stem, label):
    """Totals of the dump requested with this label, or None when the run wrote none."""
    for path in dump_paths(stem):
        with open(path, encoding="utf-8", errors="replace") as f:
            if f"desc: Trigger: Client Request: {label}\n" in f.read():
                return totals(path)
    return None


def whole(stem):
    """Totals of the whole run: the sum of all its dumps."""
    out = {}
    for path in dump_paths(stem):
        for name, value in totals(path).items():
            out[name] = out.get(name, 0) + value
    return out
