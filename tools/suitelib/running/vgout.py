"""Totals from valgrind's output files: callgrind's dumps and cachegrind's output.

Both name their events on an "events:" line (in different orders) and give the totals on a
"summary:" line (callgrind also repeats them, summed over its lines, as "totals:"). callgrind
writes one file per dump; a dump the program requests carries its label in
"desc: Trigger: Client Request: LABEL".
"""

import glob
from dataclasses import dataclass, field

TRIGGER = " Trigger: "  # after "desc:"
CLIENT = "Client Request: "


class OutputError(ValueError):
    """A file that is not a readable valgrind output."""


@dataclass
class Dump:
    events: dict  # event name -> total
    trigger: str = ""  # what closed the dump ("Client Request: passes", ...)
    part: int = 0  # callgrind's dump number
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
    lines, dump = {}, Dump({})
    for line in text.splitlines():
        key, colon, rest = line.partition(":")
        if not colon:
            continue
        if key == "desc" and rest.startswith(TRIGGER):
            dump.trigger = rest[len(TRIGGER) :].strip()
        elif key == "desc":
            dump.desc.append(rest.strip())
        elif key == "part":
            try:
                dump.part = int(rest.split()[0])
            except (IndexError, ValueError):
                raise OutputError(f"bad part line: {line!r}") from None
        elif key in ("events", "summary", "totals"):
            lines[key] = rest.split()
    names, values = lines.get("events"), lines.get("summary", lines.get("totals"))
    if names is None:
        raise OutputError("no events line")
    if values is None:
        raise OutputError("no summary or totals line")
    if len(values) > len(names):
        raise OutputError(f"{len(values)} totals for {len(names)} events")
    try:
        # A total left out at the end is zero.
        counts = [int(v) for v in values] + [0] * (len(names) - len(values))
    except ValueError:
        raise OutputError(f"totals are not integers: {' '.join(values)}") from None
    dump.events = dict(zip(names, counts))
    return dump


def parse_file(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return parse(f.read())
    except OSError as e:
        raise OutputError(f"cannot read {path}: {e.strerror}") from None


def dumps(stem):
    """Every callgrind dump written for --callgrind-out-file=STEM: STEM.1, STEM.2, ... for
    the requested dumps and STEM for the one at exit, in the order they were written."""
    paths = glob.glob(glob.escape(stem)) + glob.glob(glob.escape(stem) + ".*")
    return sorted((parse_file(p) for p in paths), key=lambda d: d.part)


def by_label(found, label):
    """The dump a client request with this label closed, or None."""
    return next((d for d in found if d.label == label), None)
