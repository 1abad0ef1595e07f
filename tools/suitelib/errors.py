"""Bad input ends in one line naming the problem and exit code 2, never in a traceback."""

import argparse
import io
import json
import os
import sys

USAGE = 2


class Parser(argparse.ArgumentParser):
    """argparse, but an error is one line: the problem, and where to read the options."""

    def error(self, message):
        self.exit(USAGE, f"{self.prog}: {message} (see --help)\n")


class Failure(Exception):
    """A problem with the input or the surroundings that ends the command with exit code 2."""


def read_json(path):
    """The content of a JSON file; a Failure names the file and what is wrong with it."""
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise Failure(f"{path}: cannot read: {e.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise Failure(f"{path}: not JSON: {e}") from None


def stdout_open():
    """Raises Failure when there is no standard output to write the results to."""
    if sys.stdout is None:
        raise Failure("standard output is closed")
    try:
        fd = sys.stdout.fileno()
    except io.UnsupportedOperation:
        return  # an in-memory stream
    except ValueError:
        raise Failure("standard output is closed") from None
    try:
        os.fstat(fd)
    except OSError:
        raise Failure("standard output is closed") from None


def emit(text):
    """Writes text to standard output and flushes it; a failed write becomes a Failure.
    Whatever could not be written is dropped, so that the exit does not fail again."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        _drop_stdout()
        raise Failure(f"cannot write to standard output: {e.strerror or e}") from None


def _drop_stdout():
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError):
        pass


def report(prog, failure):
    """Prints the failure's line on standard error; returns the exit code."""
    try:
        print(f"{prog}: {failure}", file=sys.stderr)
    except (OSError, AttributeError):
        pass
    return USAGE
