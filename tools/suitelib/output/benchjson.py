"""benchmark.json: a timing run in Google Benchmark's JSON output format, so that its tools
(compare.py) and the dashboards that read that format take the suite's runs.

One benchmark per program, build and N, named PROGRAM/BUILD/N:N, whose every round is a
repetition, followed by the aggregates Google Benchmark writes for repetitions (mean, median,
stddev, cv). The time unit is ns and one iteration is one multiply-add, so every time is ns per
multiply-add. The programs time wall-clock only: cpu_time repeats real_time. The context holds
what Google Benchmark's does (date, host, CPUs, caches, load) and the suite's own as strings."""

import json
import math
import statistics
from collections import Counter

from ..core import madds, sides

LABEL = "ns per multiply-add"
OPTIMISED = ("release", "relwithdebinfo", "minsizerel")


def context(meta, facts):
    m, run, noise = meta.machine, meta.run, meta.noise
    kinds = [(b.get("build_type") or "").lower() for b in meta.builds.values()]
    verdict = "reliable"
    if not noise.get("reliable", True):
        verdict = f"{noise.get('verdict', 'unreliable').upper()}: " + "; ".join(
            noise.get("reasons", [])
        )
    out = {
        "date": m.get("date", ""),
        "host_name": m.get("host", ""),
        "executable": "tools/suite.py",
        "num_cpus": m.get("cores") or 0,
        **facts,
        "library_build_type": "release"
        if kinds and all(k in OPTIMISED for k in kinds)
        else "debug",
        # the suite's own, as Google Benchmark's custom context: strings
        "cpu": str(m.get("cpu", "")),
        "os": str(m.get("os", "")),
        "seed": str(meta.options.get("seed", "")),
        "rounds": f"{run.get('rounds', '')} ({run.get('reason', '')})",
        "pinning": str(run.get("pinning", "")),
        "noise": verdict,  # as the analysis gave it, with its reasons
        "time_unit": "ns per multiply-add; real_time is the programs' own wall-clock time of "
        "their timed passes, cpu_time repeats it",
    }
    for name, b in meta.builds.items():
        out[f"build {name}"] = f"{b.get('compiler', '')}; {b.get('flags', '')}"
    for line in sides.lines(run.get("sides")):
        key, _, value = line.partition(": ")
        out[key] = value
    if meta.interrupted:
        out["interrupted"] = str(meta.interrupted.to_dict())
    return out


def _aggregates(values):
    """Google Benchmark's statistics over repetitions: mean, median, sample stddev and cv."""
    mean = statistics.fmean(values)
    sd = statistics.stdev(values) if len(values) > 1 else 0.0
    return {
        "mean": mean,
        "median": statistics.median(values),
        "stddev": sd,
        "cv": sd / mean if mean else 0.0,
    }


def entries(cells, runs_per_round, baseline):
    """The benchmarks list: cells in the order given, a family per program and build. Each
    repetition's counters are its round's ratios, one per comparison of the cell (vs_baseline,
    vs_peer, vs_gcc, vs_twin), the baseline's own ratio to itself left out."""
    out, families = [], {}
    for cell in cells:
        by_round = cell.by_round
        if not by_round:
            continue
        family = families.setdefault((cell.program, cell.build), [len(families), 0])
        name = f"{cell.program}/{cell.build}/N:{cell.n}"
        rounds = sorted(by_round)
        index = {"family_index": family[0], "per_family_instance_index": family[1]}
        family[1] += 1

        def entry(title, kind, head, iterations, time, tail):
            """One benchmark of the instance, its members in Google Benchmark's order."""
            return {
                "name": title,
                **index,
                "run_name": name,
                "run_type": kind,
                "repetitions": len(rounds),
                **head,
                "iterations": iterations,
                "real_time": time,
                "cpu_time": time,
                "time_unit": "ns",
                "label": LABEL,
                **tail,
            }

        ratios = [(f"vs_{c.kind}", c.by_round) for c in cell.penalties(baseline)]
        counters = [{k: by[r] for k, by in ratios if by.get(r) is not None} for r in rounds]
        for i, r in enumerate(rounds):
            ops = madds.exact_ops(cell.n) * runs_per_round.get((cell.cell, r), 1)
            head = {"repetition_index": i, "threads": 1}
            out.append(entry(name, "iteration", head, ops, by_round[r], counters[i]))
        if len(rounds) < 2:
            continue
        names = sorted({k for c in counters for k in c})
        stats = {k: _aggregates([c[k] for c in counters if k in c]) for k in names}
        for agg, value in _aggregates([by_round[r] for r in rounds]).items():
            unit = "percentage" if agg == "cv" else "time"
            head = {"threads": 1, "aggregate_name": agg, "aggregate_unit": unit}
            tail = {k: x[agg] for k, x in stats.items()}
            out.append(entry(f"{name}_{agg}", "aggregate", head, len(rounds), value, tail))
    return out


def document(meta, cells, runs, baseline, facts):
    """The whole file: facts are the machine's (running.machine.context()), given so that a test
    fixes them."""
    per_round = Counter((r.cell, r.round) for r in runs if r.ok)  # the runs behind a figure
    data = {"context": context(meta, facts), "benchmarks": entries(cells, per_round, baseline)}
    for entry in data["benchmarks"]:
        for k, v in entry.items():
            if isinstance(v, float) and not math.isfinite(v):
                entry[k] = None
    return json.dumps(data, indent=2) + "\n"
