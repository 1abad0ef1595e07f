"""One progress line on standard error: redrawn in place on a terminal, plain lines otherwise."""

import sys


class Progress:
    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.drawn = False

    def show(self, text, minor=False):
        """The current state; minor updates are shown only on a terminal."""
        if self.tty:
            self.stream.write("\r\x1b[K" + text)
            self.drawn = True
        elif not minor:
            self.stream.write(text + "\n")
        self.stream.flush()

    def note(self, text):
        """A line that stays: a failure, a warning."""
        self.clear()
        self.stream.write(text + "\n")
        self.stream.flush()

    def clear(self):
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False
