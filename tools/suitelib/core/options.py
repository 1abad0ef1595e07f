"""Command-line parsing shared by every mode: a parser whose every error is one line and exit
code 2, and converters that reject a bad value at parsing, with the option's name."""

import argparse
import math
import re

from .errors import USAGE

_DIGITS = re.compile(r"[0-9]+")  # ASCII digits only: str.isdigit() also takes "²"


class Parser(argparse.ArgumentParser):
    """argparse, but an error is one line: the problem, and where to read the options."""

    def error(self, message):
        self.exit(USAGE, f"{self.prog}: {message} (see --help)\n")


def whole(text):
    """A whole number in ASCII digits, or a ValueError naming the text."""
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


positive = bounded(1)


def seconds(text):
    """A finite number of seconds above zero."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value <= 0:
        raise argparse.ArgumentTypeError(f"not a finite positive number of seconds: {text!r}")
    return value


def seconds_or_zero(text):
    """A finite number of seconds, 0 or more."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"not a finite number of seconds, 0 or more: {text!r}")
    return value


def cpu(text):
    """A CPU number, or None for 'none'."""
    if text == "none":
        return None
    try:
        return whole(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a CPU number or 'none': {text!r}") from None


def seed(text):
    try:
        value = whole(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    if value >= 2**64:
        raise argparse.ArgumentTypeError(f"must be 0 to 2^64-1: {text!r}")
    return value


def dims(values, option="--dims"):
    """Dimensions from words and comma lists, sorted and without repeats; ValueError otherwise."""
    out = []
    for v in values:
        for part in v.replace(",", " ").split():
            try:
                n = whole(part)
            except ValueError:
                raise ValueError(f"{option}: not a whole number: {part!r}") from None
            if n < 1:
                raise ValueError(f"{option}: dimensions must be at least 1")
            out.append(n)
    if not out:
        raise ValueError(f"{option}: no dimension given")
    return sorted(set(out))


def names(values, option):
    """Names from words and comma lists, each once; ValueError otherwise."""
    out = [p for v in values for p in v.replace(",", " ").split()]
    if not out:
        raise ValueError(f"{option}: no name given")
    seen = set()
    for name in out:
        if name in seen:
            raise ValueError(f"{option}: {name} given twice")
        seen.add(name)
    return out


def plain_name(text):
    """True for a name that is one folder or file name, never a path."""
    return bool(text) and "/" not in text and "\0" not in text and text not in (".", "..")
