"""Command-line parsing shared by every mode: a parser whose every error is one line and exit
code 2, and converters that reject a bad value at parsing, with the option's name."""

import argparse
import functools
import math
import os
import re

from . import errors
from .errors import USAGE

_DIGITS = re.compile(r"[0-9]+")  # ASCII digits only: str.isdigit() also takes "²"


class Parser(argparse.ArgumentParser):
    """An error is one message: the problem, and where to read the options; the help is
    errors.WIDTH columns wide whatever the terminal, as docs/options.md shows it."""

    def __init__(self, *args, **kwargs):
        kwargs.setdefault(
            "formatter_class", lambda prog: argparse.HelpFormatter(prog, width=errors.WIDTH)
        )
        super().__init__(*args, **kwargs)

    def error(self, message):
        self.exit(USAGE, errors.message(f"{self.prog}: {message} (see --help)") + "\n")

    def print_help(self, file=None):
        """A help that cannot be written (a full disk) is one line and exit 2."""
        if file is not None:
            return super().print_help(file)
        try:
            errors.emit(self.format_help())
        except errors.Failure as e:
            self.exit(USAGE, errors.message(f"{self.prog}: {e}") + "\n")


def whole(text):
    if not isinstance(text, str) or not _DIGITS.fullmatch(text.strip()):
        raise ValueError(f"not a whole number: {text!r}")
    return int(text)


def bounded(low, high=None):
    """A converter for whole numbers from low to high (no upper bound when high is None)."""

    def convert(text):
        try:
            value = whole(text)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None
        if value < low or (high is not None and value > high):
            to = f"to {high}" if high is not None else "or more"
            raise argparse.ArgumentTypeError(f"not a whole number from {low} {to}: {text!r}")
        return value

    convert.__name__ = "whole number"
    return convert


jobs = bounded(1, 1024)  # threads, each running one program at a time
pairs = bounded(1, 100_000)
MAX_DIM = 100_000  # three matrices of N = 100000 are 120 GB: past any machine the suite runs on
dimension = bounded(1, MAX_DIM)


# The longest wait the suite takes: the kernel's waits count milliseconds in a signed 32-bit
# integer (about 24.8 days), and no run of the suite is meant to come near this.
MAX_SECONDS = 1_000_000


def _seconds(text, low_ok):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value < 0 or (value == 0 and not low_ok):
        kind = "number of seconds, 0 or more" if low_ok else "positive number of seconds"
        raise argparse.ArgumentTypeError(f"not a finite {kind}: {text!r}")
    if value > MAX_SECONDS:
        raise argparse.ArgumentTypeError(f"more than {MAX_SECONDS} seconds: {text!r}")
    return value


seconds = functools.partial(_seconds, low_ok=False)
seconds_or_zero = functools.partial(_seconds, low_ok=True)


def cpu(text):
    """A CPU this process may run on, or None for 'none'."""
    if text == "none":
        return None
    try:
        value = whole(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a CPU number or 'none': {text!r}") from None
    try:
        allowed = os.sched_getaffinity(0)
    except (OSError, AttributeError):
        return value  # not known here: pinning then says whether it worked
    if value not in allowed:
        raise argparse.ArgumentTypeError(
            f"CPU {text} is not one this process may run on (allowed: {cpu_ranges(allowed)})"
        )
    return value


def cpu_ranges(cpus):
    """{0, 1, 2, 5} -> "0-2,5"."""
    runs = []
    for c in sorted(cpus):
        if runs and c == runs[-1][1] + 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    return ",".join(f"{lo}-{hi}" if hi > lo else str(lo) for lo, hi in runs)


def seed(text):
    try:
        value = whole(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    if value >= 2**64:
        raise argparse.ArgumentTypeError(f"must be 0 to 2^64-1: {text!r}")
    return value


def _words(values):
    return [p for v in values for p in v.replace(",", " ").split()]


def dims(values, option="--dims"):
    """Dimensions from words and comma lists, sorted and without repeats."""
    out = []
    for part in _words(values):
        try:
            n = whole(part)
        except ValueError:
            raise ValueError(f"{option}: not a whole number: {part!r}") from None
        if not 1 <= n <= MAX_DIM:
            raise ValueError(f"{option}: dimensions must be from 1 to {MAX_DIM}: {part!r}")
        out.append(n)
    if not out:
        raise ValueError(f"{option}: no dimension given")
    return sorted(set(out))


def names(values, option):
    """Names from words and comma lists, each once."""
    out = _words(values)
    if not out:
        raise ValueError(f"{option}: no name given")
    for i, name in enumerate(out):
        if name in out[:i]:
            raise ValueError(f"{option}: {name} given twice")
    return out


def plain_name(text):
    """One folder or file name, never a path."""
    return bool(text) and "/" not in text and "\0" not in text and text not in (".", "..")


def printable(text):
    """No control character and nothing that UTF-8 cannot hold (a lone surrogate: a byte of a
    name that is not UTF-8): what every export can write as it is."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return not any(ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 for c in text)
