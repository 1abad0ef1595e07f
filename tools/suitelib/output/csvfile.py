"""CSV exports: every run of a timing run (runs.csv), every counted cell (counts.csv) and
every figure of a scale study (scale.csv), each after the shared header as '# ' lines."""

import csv
import io
from dataclasses import asdict

from ..analysis import countcells, scaling
from ..core import madds
from ..core.errors import MAX_JSON, Failure, read_regular
from ..core.runs import Run

RUN_COLUMNS = (
    "build compiler program n round run ok reason exit_code ms elapsed_ns ops_exact "
    "ops_reported ns own_ns size nominal pad batch wall_s"
).split()

COUNT_COLUMNS = [
    *"build program n ops instr data_reads data_writes mem_refs d1_misses l2_misses".split(),
    "ll_misses",
    *countcells.PER_MADD,
    *countcells.VS_BASELINE,
    "repeat_identical",
    "seconds",
]


def _document(header_lines, columns, rows):
    buf = io.StringIO(newline="")
    for line in header_lines:
        buf.write(f"# {line}\n")
    out = csv.DictWriter(buf, columns, extrasaction="ignore", lineterminator="\r\n")
    out.writeheader()
    for row in rows:
        out.writerow({k: ("" if v is None else v) for k, v in row.items()})
    return buf.getvalue()


def runs_csv(header_lines, runs, builds):
    """builds: the run's {build: its facts} (meta.builds), for each run's compiler."""

    def row(run):
        return {
            **asdict(run),
            "compiler": (builds.get(run.build) or {}).get("compiler", ""),
            "ops_exact": madds.exact_ops(run.n),
            "ops_reported": run.ops,
            "ns": f"{madds.ns_per_op(run.time_ms, 1, run.n):.4f}" if run.ok else None,
            "nominal": madds.nominal(run.n),
            "ok": int(run.ok),
            "wall_s": f"{run.wall_s:.3f}",
        }

    return _document(header_lines, RUN_COLUMNS, (row(r) for r in runs))


LOOP_COLUMNS = (
    "build program function madds instructions loads stores modifies calls refs "
    "instructions_per_madd loads_per_madd stores_per_madd calls_per_madd refs_per_madd"
).split()


def loops_csv(header_lines, loops):
    return _document(header_lines, LOOP_COLUMNS, loops)


def counts_csv(header_lines, cells):
    def row(c):
        out = c.to_dict()
        out["seconds"] = f"{c.seconds:.1f}"
        return out

    return _document(header_lines, COUNT_COLUMNS, (row(c) for c in cells))


SCALE_COLUMNS = (
    "build program n regime ns ns_lo ns_hi rounds coverage peer peer_ratio peer_ratio_lo "
    "peer_ratio_hi ratio ratio_lo ratio_hi ops_exact ops_reported ops_wrap own_ns "
    "instr_per_madd d1_miss_per_madd l2_miss_per_madd ll_miss_per_madd notes"
).split()


def scale_csv(header_lines, view):
    """One row per build, program and N of a scale study: its figure, penalties and, where it
    was counted, its counts per multiply-add."""
    counted = view.count_of()

    def row(c):
        out = c.to_dict()
        regime = scaling.regime_of(view.regimes, c.n)
        out["regime"] = regime.index if regime else ""
        out["ops_wrap"] = int(c.ops_wrap)
        out["notes"] = "; ".join(c.notes)
        k = counted.get((c.build, c.program, c.n))
        for name in ("instr_per_madd", "d1_miss_per_madd", "l2_miss_per_madd", "ll_miss_per_madd"):
            out[name] = getattr(k, name) if k is not None else None
        return out

    return _document(header_lines, SCALE_COLUMNS, (row(c) for c in view.cells))


def read_runs(path):
    """The runs of a runs.csv this module wrote, as Run records (what a resumed run keeps).
    Raises ValueError naming the line that does not read, or the file where it is not one
    this module wrote: a regular file (no link, no FIFO) of at most MAX_JSON bytes."""
    try:
        text = read_regular(path, MAX_JSON, follow=False, what="a table of runs").decode("utf-8")
    except Failure as e:
        raise ValueError(str(e)) from None
    lines = [line for line in io.StringIO(text, newline="") if not line.startswith("#")]
    runs = []
    for i, row in enumerate(csv.DictReader(lines), 2):
        try:
            runs.append(
                Run(
                    build=row["build"],
                    program=row["program"],
                    n=int(row["n"]),
                    round=int(row["round"]),
                    run=int(row["run"]),
                    ok=row["ok"] == "1",
                    pad=int(row["pad"]),
                    batch=int(row.get("batch") or 1),
                    reason=row["reason"],
                    exit_code=_int(row["exit_code"]),
                    ms=_int(row["ms"]),
                    elapsed_ns=_int(row.get("elapsed_ns", "")),
                    size=_int(row["size"]),
                    own_ns=_int(row["own_ns"]),
                    ops=_int(row["ops_reported"]),
                    wall_s=float(row["wall_s"]),
                )
            )
        except (KeyError, TypeError, ValueError) as e:
            raise ValueError(f"{path}: line {i} is not a run: {e}") from None
    return runs


def _int(text):
    return int(text) if text != "" else None
