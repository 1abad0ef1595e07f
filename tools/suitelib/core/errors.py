"""Bad input ends in one line naming the problem and exit code 2, never in a traceback."""

import errno
import io
import json
import os
import re
import stat
import sys
import textwrap

USAGE = 2
WRITE = 1  # the exports could not be written


class Failure(Exception):
    """A problem with the input or the surroundings that ends the command with exit code 2."""

    code = USAGE


class RunFailure(Failure):
    """A command the suite ran that failed: exit code 1."""

    code = 1


class WriteFailure(Failure):
    """An export that could not be written: exit code 1, the previous file left whole."""

    code = WRITE


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP arrived: the command writes what it measured, then exits
    with 128 + the signal's number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP)."""

    def __init__(self, signum, name):
        super().__init__(f"interrupted by {name}")
        self.signum = signum
        self.name = name

    @property
    def code(self):
        return 128 + self.signum


MAX_JSON = 256 << 20  # bytes: a summary of the largest run is a few MB
MAX_SMALL = 1 << 20  # bytes: a marker or list of names the suite writes is a few hundred


class NotRegular(Failure):
    """A path that is a symbolic link where none was expected (link True), or a file of
    another kind than a regular one."""

    def __init__(self, text, link=False):
        super().__init__(text)
        self.link = link


def open_regular(path, flags=os.O_RDONLY, follow=True):
    """A descriptor of path opened with flags, never blocking (a FIFO that no one writes
    would wait for ever) and, with follow=False, never through a symbolic link; Failure
    naming the file unless it is a regular file. Every special file the suite reads or
    locks is opened here."""
    flags |= os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC | (0 if follow else os.O_NOFOLLOW)
    try:
        fd = os.open(path, flags, 0o644)
    except OSError as e:
        if e.errno == errno.ELOOP and not follow:
            raise NotRegular(
                f"{path}: a symbolic link where the suite keeps a file", True
            ) from None
        raise Failure(f"{path}: cannot read: {e.strerror}") from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise NotRegular(f"{path}: not a regular file")
    return fd


def read_regular(path, limit=MAX_SMALL, follow=True, what="a list of the suite's"):
    """The bytes of a regular file of at most limit bytes (open_regular), or Failure."""
    fd = open_regular(path, follow=follow)
    with open(fd, "rb") as f:
        size = os.fstat(fd).st_size
        if size > limit:
            raise Failure(f"{path}: {size} bytes, more than the {limit} of {what}")
        try:
            data = f.read(limit + 1)
        except OSError as e:
            raise Failure(f"{path}: cannot read: {e.strerror}") from None
    if len(data) > limit:  # it grew while it was read
        raise Failure(f"{path}: more than the {limit} bytes of {what}")
    return data


# A lone surrogate, which no UTF-8 text can hold, reaches a decoded JSON text only by an escape.
_SURROGATE = re.compile(r"\\u[dD][89a-fA-F]")


def read_json(path):
    """The content of a JSON file; a Failure names the file and what is wrong with it. Only
    a regular file of at most MAX_JSON bytes is read (a device or a pipe might never end),
    and only text that can be written again: a lone surrogate escape is refused."""
    data = read_regular(path, MAX_JSON, what="a summary")
    try:
        text = data.decode("utf-8")
        value = json.loads(text)
        if _SURROGATE.search(text):
            json.dumps(value, ensure_ascii=False).encode("utf-8")
        return value
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise Failure(f"{path}: not JSON: {e}") from None
    except UnicodeEncodeError:
        raise Failure(f"{path}: not JSON the suite reads: a lone surrogate escape") from None
    except RecursionError:
        raise Failure(f"{path}: not JSON the suite reads: nested too deeply") from None
    except ValueError as e:  # an integer of more digits than Python converts
        raise Failure(f"{path}: not JSON the suite reads: {e}") from None


class _Quiet:
    """Standard error that never fails: a message that cannot be written (the stream closed or
    on a full disk) is dropped, and the run goes on to its exports and its exit code."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, text):
        try:
            return self.stream.write(text)
        except (OSError, ValueError, AttributeError):
            return len(text)

    def flush(self):
        try:
            self.stream.flush()
        except (OSError, ValueError, AttributeError):
            pass

    def isatty(self):
        try:
            return self.stream.isatty()
        except (OSError, ValueError, AttributeError):
            return False

    def __getattr__(self, name):
        return getattr(self.stream, name)


def quiet_stderr():
    """Makes standard error safe to write to. Where descriptor 2 is closed, /dev/null takes
    it, so that no file the suite opens gets it and receives another program's messages."""
    try:
        os.fstat(2)
    except OSError:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            if fd != 2:
                os.dup2(fd, 2)
                os.close(fd)
            sys.stderr = open(2, "w", closefd=False)
        except OSError:
            sys.stderr = None
    if not isinstance(sys.stderr, _Quiet):
        sys.stderr = _Quiet(sys.stderr)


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


WIDTH = 100  # the console's columns


def message(text):
    """One message for the console: wrapped at spaces to WIDTH columns, its continuation lines
    indented (a word longer than that, a path, is kept whole)."""
    out = []
    for line in text.split("\n"):
        out += textwrap.wrap(
            line, WIDTH, subsequent_indent="  ", break_long_words=False, break_on_hyphens=False
        ) or [""]
    return "\n".join(out)


def print_failure(prog, failure):
    """Prints the failure's message on standard error; returns the exit code."""
    try:
        print(message(f"{prog}: {failure}"), file=sys.stderr)
    except (OSError, AttributeError):
        pass
    return getattr(failure, "code", USAGE)
