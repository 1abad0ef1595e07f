"""One progress line on standard error: redrawn in place on a terminal (cut to its width, so
that redrawing never wraps), plain lines otherwise."""

import shutil
import sys
import textwrap

WIDTH = 100  # plain lines are wrapped to this


def wrapped(text):
    out = []
    for line in text.split("\n"):
        out += textwrap.wrap(line, WIDTH, subsequent_indent="  ", break_on_hyphens=False) or [""]
    return "\n".join(out) + "\n"


class Progress:
    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.drawn = False

    def show(self, text, minor=False):
        """The current state; minor updates are shown only on a terminal."""
        if self.tty:
            width = shutil.get_terminal_size((100, 24)).columns - 1
            self.stream.write("\r\x1b[K" + text[: max(width, 1)])
            self.drawn = True
        elif not minor:
            self.stream.write(wrapped(text))
        self.stream.flush()

    def round(self, round_no, done, total, spent, left, cap, detail="", minor=True):
        """Where the rounds are: the cells done, the seconds spent and left (None: unknown),
        under the stop rule's cap (None for fixed rounds, left then by their pace)."""
        if cap is not None:
            left = f"{left:.0f} s left under the {cap:g} s cap"
        else:
            left = "time left unknown" if left is None else f"about {left:.0f} s left"
        text = f"round {round_no}: {done}/{total} cells, {spent:.0f} s spent, {left}"
        self.show(text + (f"; {detail}" if detail else ""), minor)

    def note(self, text):
        """A line that stays: a failure, a warning."""
        self.clear()
        self.stream.write(wrapped(text))
        self.stream.flush()

    def clear(self):
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False
