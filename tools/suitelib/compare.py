"""Ratios of two saved summaries, per program, build and N."""

import argparse
import json
import sys

from . import export, machine, table


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if data.get("format") != export.FORMAT:
        raise ValueError(f"{path}: not a suite summary")
    if data.get("mode") == "count":
        raise ValueError(f"{path}: a summary of counts, not of times")
    return data


def _figure(cell):
    if cell is None:
        return "-"
    if cell.get("ns") is None:
        return "FAIL"
    return table.ns(cell["ns"]) + ("*" if cell.get("batched") else "")


def rows(old, new):
    """One row per program, build and N in either summary: old, new, new / old, notes."""
    index = lambda data: {(c["program"], c["build"], c["n"]): c for c in data["cells"]}
    a, b = index(old), index(new)
    out = []
    for key in sorted(set(a) | set(b), key=lambda k: (k[1], k[0], k[2])):
        ca, cb = a.get(key), b.get(key)
        ratio = None
        if ca and cb and ca.get("ns") and cb.get("ns") is not None:
            ratio = cb["ns"] / ca["ns"]
        notes = []
        if ca is None or cb is None:
            notes.append("only in " + ("new" if ca is None else "old"))
        if any(c and c.get("noisy") for c in (ca, cb)):
            notes.append("noisy")
        out.append([key[0], key[1], key[2], _figure(ca), _figure(cb), table.num(ratio),
                    "; ".join(notes)])
    return out


def render(old, new, old_name, new_name):
    lines = [f"old: {old_name}"] + [f"  {l}" for l in machine.header_lines(old["meta"])]
    lines += [f"new: {new_name}"] + [f"  {l}" for l in machine.header_lines(new["meta"])]
    lines += ["", table.render(["program", "build", "N", "old ns/madd", "new ns/madd",
                                "new/old", "notes"], rows(old, new), {2, 3, 4, 5}),
              "", "new/old below 1.00: the new run is faster. *: mean of repeated short runs."]
    return "\n".join(lines) + "\n"


def main(argv=None):
    p = argparse.ArgumentParser(prog="compare.py",
                                description="Compares two suite summaries (summary.json): "
                                            "ratio new/old per program, build and N.")
    p.add_argument("old", help="summary.json of the reference run")
    p.add_argument("new", help="summary.json of the run to compare with it")
    p.add_argument("--out", help="also write the comparison to this Markdown file")
    a = p.parse_args(argv)
    try:
        old, new = load(a.old), load(a.new)
    except (OSError, ValueError, KeyError) as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    text = render(old, new, a.old, a.new)
    sys.stdout.write(text)
    if a.out:
        with open(a.out, "w", encoding="utf-8") as f:
            f.write(text)
    return 0
