"""Parses and checks a program's report line."""

import re
from dataclasses import dataclass

from . import madds

_LINE = re.compile(
    r"Dim=(?P<dim> *-?\d+), Size=(?P<size> *-?\d+) for (?P<nominal> *\d+), "
    r"Time=(?P<ms> *\d+) mls for (?P<ops> *\d+) of (?P<ns> *\d+) ns"
)

_WIDTH = {"dim": 4, "size": 8, "nominal": 8, "ms": 6, "ops": 10, "ns": 4}


class ReportError(ValueError):
    """Not one well-formed report line, or one that does not describe the run."""


@dataclass
class Report:
    dim: int
    size: int
    nominal: int
    ms: int
    ops: int
    ns: int


def _field(name, text):
    # Right-justified in at least the width: shorter means bad padding, longer means no padding.
    width = _WIDTH[name]
    if len(text) < width or (len(text) > width and text[0] == " "):
        raise ReportError(f"{name} is not right-justified in width {width}: {text!r}")
    return int(text)


def parse(output):
    """The report from a program's whole standard output: exactly one line."""
    if not output:
        raise ReportError("no report line")
    if not output.endswith("\n") or output.count("\n") != 1:
        raise ReportError(f"not exactly one line: {_clip(output)!r}")
    match = _LINE.fullmatch(output[:-1])
    if not match:
        raise ReportError(f"report line does not parse: {_clip(output)!r}")
    return Report(**{name: _field(name, text) for name, text in match.groupdict().items()})


def check(report, n):
    """Raises when the line's derived items disagree with dimension n and its own time."""
    expected = {
        "dim": n,
        "nominal": madds.nominal(n) % madds.WORD,
        "ops": madds.reported_ops(n),
        "ns": madds.program_ns(report.ms, madds.reported_ops(n)),
    }
    for name, value in expected.items():
        if getattr(report, name) != value:
            raise ReportError(f"report line has {name} {getattr(report, name)}, expected {value}")


def _clip(text, limit=120):
    return text if len(text) <= limit else text[:limit] + "..."
