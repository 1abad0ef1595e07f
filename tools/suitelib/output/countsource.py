"""A counting run's figures for a report: from the count run's summary.json, or from the
counts.csv it leaves in its folder (where a timing run has since written its own summary.json
there)."""

import csv
import os
from dataclasses import dataclass

from ..analysis import countcells
from ..core.errors import MAX_JSON, Failure, read_json, read_regular
from ..core.meta import CountMeta
from .header import header_lines as shared_header
from .jsonfile import FORMAT

TEXT = ("build", "program")  # the CSV's columns that are not numbers


@dataclass(frozen=True)
class CountRun:
    cells: list  # of CountCell
    readings: list
    header: list  # the run's header lines
    plots: list  # counts.svg and counts.png where they are
    not_countable: dict  # {build: reason}
    failures: list  # [{build, program, n, reason}]
    source: str  # the file the counts were read from
    loops: list = ()  # the inner loops read from the binaries (analysis.loops' figures)


def _value(text):
    if text == "":
        return None
    if text in ("True", "False"):
        return text == "True"
    try:
        return int(text)
    except ValueError:
        return float(text)


def from_summary(path, data, folder):
    try:
        cells = [countcells.CountCell.from_dict(c) for c in data["cells"]]
        meta = CountMeta.from_dict(data.get("meta") or {})
        model = [f"{level} {c['text']} ({c['source']})" for level, c in meta.cache_model.items()]
        model = "cache model: " + ("; ".join(model) if model else "valgrind's own detection")
        header = shared_header(meta) + [model]
    except (KeyError, TypeError, ValueError, AttributeError):
        raise Failure(f"{path}: a count summary that is not understood") from None
    not_countable = {x["build"]: x["reason"] for x in data.get("not_countable", [])}
    readings, failures = list(data.get("readings", [])), list(data.get("failures", []))
    loops = list(data.get("loops", []))
    return CountRun(
        cells, readings, header, plots(folder), not_countable, failures, str(path), loops
    )


def from_csv(path, folder, plist):
    try:
        text = read_regular(path, MAX_JSON, what="a table of counts").decode("utf-8").splitlines()
        header = [line[2:] for line in text if line.startswith("# ")]
        rows = csv.DictReader(line for line in text if not line.startswith("#"))
        cells = [
            countcells.CountCell.from_dict(
                {k: v if k in TEXT else _value(v) for k, v in row.items()}
            )
            for row in rows
        ]
    except OSError as e:
        raise Failure(f"{path}: cannot read: {e.strerror}") from None
    except (TypeError, ValueError):  # UnicodeDecodeError too
        raise Failure(f"{path}: not the counts of a count run") from None
    return CountRun(
        cells, countcells.readings(cells, plist), header, plots(folder), {}, [], str(path)
    )


def plots(folder):
    found = [os.path.join(folder, f"counts.{x}") for x in ("svg", "png")]
    return [p for p in found if os.path.exists(p)]


def find(folder):
    """The file a folder's counted run can be read from, or None."""
    summary = os.path.join(folder, "summary.json")
    try:
        data = read_json(summary) if os.path.isfile(summary) else None
    except Failure:
        data = None
    if isinstance(data, dict) and data.get("format") == FORMAT and data.get("mode") == "count":
        return summary
    table = os.path.join(folder, "counts.csv")
    return table if os.path.isfile(table) else None


def load(folder, plist):
    """The counted run in a folder, or None where it holds none; a Failure where a cell's
    counts are not sound (a file edited by hand), which its tables could not show."""
    path = find(folder)
    if path is None:
        return None
    if path.endswith(".json"):
        run = from_summary(path, read_json(path), folder)
    else:
        run = from_csv(path, folder, plist)
    unsound = [c for c in run.cells if not c.sound()]
    if unsound:
        c = unsound[0]
        raise Failure(f"{path}: the counts of {c.build} {c.program} N={c.n} are not sound")
    return run
