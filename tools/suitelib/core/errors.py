"""Bad input ends in one line naming the problem and exit code 2, never in a traceback; a
failed run or export in exit code 1; a signal in 128 + its number."""

import errno
import io
import json
import os
import re
import stat
import sys
import textwrap

USAGE = 2


class Failure(Exception):
    code = USAGE


class RunFailure(Failure):
    code = 1  # a command the suite ran failed


class WriteFailure(Failure):
    code = 1  # an export could not be written; the previous file is left whole


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP: the command writes what it measured, then exits."""

    def __init__(self, signum, name):
        super().__init__(f"interrupted by {name}")
        self.signum = signum
        self.name = name
        self.code = 128 + signum


MAX_JSON = 256 << 20  # bytes: a summary of the largest run is a few MB
MAX_SMALL = 1 << 20  # bytes: a marker or list of names the suite writes is a few hundred


class NotRegular(Failure):
    """A symbolic link where none was expected (link True), or not a regular file."""

    def __init__(self, text, link=False):
        super().__init__(text)
        self.link = link


def open_regular(path, flags=os.O_RDONLY, follow=True):
    """A descriptor of the regular file path, opened without blocking (a FIFO that no one
    writes would wait for ever) and, with follow=False, never through a symbolic link. Every
    special file the suite reads or locks is opened here."""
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
    """The bytes of a regular file of at most limit bytes."""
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
    """A JSON file's content, refusing text that cannot be written again (a lone surrogate)."""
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

    def _call(self, name, fallback, *args):
        try:
            return getattr(self.stream, name)(*args)
        except (OSError, ValueError, AttributeError):
            return fallback

    def write(self, text):
        return self._call("write", len(text), text)

    def flush(self):
        self._call("flush", None)

    def isatty(self):
        return self._call("isatty", False)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def quiet_stderr():
    """Where descriptor 2 is closed, /dev/null takes it, so that no file the suite opens gets
    it and receives another program's messages."""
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
    """Failure when there is no standard output to write the results to."""
    if sys.stdout is None:
        raise Failure("standard output is closed")
    try:
        os.fstat(sys.stdout.fileno())
    except io.UnsupportedOperation:
        return  # an in-memory stream
    except (ValueError, OSError):
        raise Failure("standard output is closed") from None


def emit(text):
    """Writes and flushes text; on a failed write, whatever is left is dropped (so that the
    exit does not fail again) and the write becomes a Failure."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as e:
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        raise Failure(f"cannot write to standard output: {e.strerror or e}") from None


WIDTH = 100  # the console's columns


def message(text):
    """Wrapped at spaces to WIDTH columns, continuation lines indented; a word longer than
    that (a path) is kept whole."""
    out = []
    for line in text.split("\n"):
        out += textwrap.wrap(
            line, WIDTH, subsequent_indent="  ", break_long_words=False, break_on_hyphens=False
        ) or [""]
    return "\n".join(out)


def print_failure(prog, failure):
    """Prints the failure on standard error; returns the exit code."""
    try:
        print(message(f"{prog}: {failure}"), file=sys.stderr)
    except (OSError, AttributeError):
        pass
    return getattr(failure, "code", USAGE)
