"""Totals from valgrind's output files: callgrind's dumps and cachegrind's output.

Both formats name their events on an "events:" line (in different orders) and give the totals
on a "summary:" line (callgrind also repeats them, summed over its lines, as "totals:").
callgrind writes one file per dump; a dump requested by the program carries its label in
"desc: Trigger: Client Request: LABEL".
"""

import glob
from dataclasses import dataclass, field

TRIGGER = "desc: Trigger: "
CLIENT = "Client Request: "


class OutputError(ValueError):
    """A file that is not a readable valgrind output."""


@dataclass
class Dump:
    events: dict  # event name -> total
    trigger: str = ""  # what closed the dump ("Client Request: passes", ...)
    part: int | None = None  # callgrind's dump number
    desc: list = field(default_factory=list)

    @property
    def label(self):
        """The label a client request gave, or ''."""
        return self.trigger[len(CLIENT) :] if self.trigger.startswith(CLIENT) else ""

    def get(self, *names):
        """The sum of the named events; None when the output lacks any of them."""
        if any(n not in self.events for n in names):
            return None
        return sum(self.events[n] for n in names)


def parse(text):
    names, summary, totals, trigger, part, desc = None, None, None, "", None, []
    for line in text.splitlines():
        if line.startswith("events:"):
            names = line.split()[1:]
        elif line.startswith("summary:"):
            summary = line.split()[1:]
        elif line.startswith("totals:"):
            totals = line.split()[1:]
        elif line.startswith(TRIGGER):
            trigger = line[len(TRIGGER) :].strip()
        elif line.startswith("desc:"):
            desc.append(line[len("desc:") :].strip())
        elif line.startswith("part:"):
            try:
                part = int(line.split()[1])
            except (IndexError, ValueError):
                raise OutputError(f"bad part line: {line!r}") from None
    if names is None:
        raise OutputError("no events line")
    values = summary if summary is not None else totals
    if values is None:
        raise OutputError("no summary or totals line")
    if len(values) > len(names):
        raise OutputError(f"{len(values)} totals for {len(names)} events")
    try:
        # A total left out at the end is zero.
        counts = [int(v) for v in values] + [0] * (len(names) - len(values))
    except ValueError:
        raise OutputError(f"totals are not integers: {' '.join(values)}") from None
    return Dump(dict(zip(names, counts)), trigger, part, desc)


def parse_file(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return parse(f.read())
    except OSError as e:
        raise OutputError(f"cannot read {path}: {e.strerror}") from None


def dumps(stem):
    """Every callgrind dump written for --callgrind-out-file=STEM: STEM.1, STEM.2, ... for
    the requested dumps and STEM for the one at exit, in the order they were written."""
    found = [
        parse_file(p) for p in glob.glob(glob.escape(stem)) + glob.glob(glob.escape(stem) + ".*")
    ]
    return sorted(found, key=lambda d: d.part if d.part is not None else 0)


def by_label(found, label):
    """The dump a client request with this label closed, or None."""
    return next((d for d in found if d.label == label), None)
