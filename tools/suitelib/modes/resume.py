"""Resuming an interrupted mode in its own folder: the summary.json it wrote, checked to be an
interrupted one of that mode; the options it stored, taken where none are given again; and
those given again, which must agree with them (one line and exit code 2 otherwise)."""

import argparse
import contextlib
from dataclasses import dataclass
from pathlib import Path

from ..core import meta as records
from ..core.errors import Failure, read_json
from ..output import jsonfile
from . import stored


@dataclass(frozen=True)
class Stored:
    """An interrupted run's summary.json: as read (its cells, counts and failures), and its
    meta as the mode's record."""

    data: dict
    meta: object


@dataclass(frozen=True)
class Kind:
    """What a mode resumes: its noun in messages ("run"), the summary it writes in words
    ("a timing run"), its summary's "mode" (None for a timing run), and the meta records a
    summary needs to be resumed, its options first."""

    noun: str
    title: str
    mode: object
    records: tuple


def interrupted(p, a, kind):
    """The Stored summary of the interrupted run in --resume's folder, which becomes a.out; a
    parser error otherwise."""
    folder = Path(a.resume)
    if a.out is not None and Path(a.out).resolve() != folder.resolve():
        p.error(f"--resume: a resumed {kind.noun} writes to its own folder: leave out --out")
    a.out = str(folder)
    path = folder / "summary.json"
    try:
        data = read_json(path)
    except Failure as e:
        p.error(f"--resume: {e}")
    meta = data.get("meta") if isinstance(data, dict) else None
    if not (
        isinstance(meta, dict)
        and data.get("format") == jsonfile.FORMAT
        and data.get("mode") == kind.mode
    ):
        p.error(f"--resume: {path} is not the summary of {kind.title}")
    stored.version(p, path, data)
    if not isinstance(meta.get("interrupted"), dict):
        p.error(
            f"--resume: the {kind.noun} in {folder} was not interrupted: there is nothing to resume"
        )
    if not all(isinstance(meta.get(r), dict) for r in kind.records):
        p.error(f"--resume: {path} holds no options to resume with")
    try:
        return Stored(data, records.from_summary(data))
    except (ValueError, TypeError, AttributeError) as e:
        p.error(f"--resume: {path} holds a value this suite did not write ({e})")


@contextlib.contextmanager
def reading(folder):
    """Around code that takes over what an interrupted run stored: a value of a kind it never
    wrote (a summary edited by hand) ends in one line and exit code 2, not in a traceback."""
    try:
        yield
    except (KeyError, TypeError, ValueError, AttributeError, IndexError) as e:
        raise Failure(
            f"--resume: {Path(folder) / 'summary.json'} holds a value this suite did not write "
            f"({type(e).__name__}: {e})"
        ) from None


def take_stored(p, a, was, kept, unset=lambda key: None):
    """Sets each option of kept that was not given (its value is unset(key)) to the stored
    one in was, read by the option's own converter; returns the names of those given, for
    agree()."""
    given = [key for key in kept if getattr(a, key) != unset(key)]
    for key in kept:
        if key not in given and key in was:
            value = stored_value(p, key, was[key])
            # The dimensions go through the parser's check again, as given ones do.
            setattr(a, key, list(map(str, value)) if key == "dims" else value)
    return given


def stored_value(p, key, value):
    """A stored option as its converter reads it from the command line, so that a summary
    edited by hand ends in the one line a bad option gets, not in a failure later. None is an
    option left to its default."""
    action = next((x for x in p._actions if x.dest == key), None)
    if action is None or value is None:
        return value
    convert = action.type or str
    try:
        if action.nargs in ("+", "*"):
            if not isinstance(value, list) or not all(isinstance(v, (str, int)) for v in value):
                raise TypeError("not a list of names or numbers")
            return [convert(str(v)) for v in value]
        if action.const is True:  # a flag
            if not isinstance(value, bool):
                raise TypeError("not true or false")
            return value
        return convert(str(value))
    except (argparse.ArgumentTypeError, TypeError, ValueError) as e:
        p.error(f"--resume: the stored {_flag(p, key)} {value!r} is not valid: {e}")


def agree(p, a, was, given, noun):
    """A parser error naming the first option given whose value, defaults filled in, is not
    the stored one."""
    for key in given:
        if getattr(a, key) != was.get(key):
            p.error(
                f"--resume: {_flag(p, key)} {_show(getattr(a, key))} differs from "
                f"the interrupted {noun}'s {_show(was.get(key))}"
            )


def _flag(p, key):
    """The option's name on the command line (--from for n_from)."""
    action = next((x for x in p._actions if x.dest == key and x.option_strings), None)
    return action.option_strings[0] if action else f"--{key.replace('_', '-')}"


def _show(value):
    return " ".join(map(str, value)) if isinstance(value, list) else str(value)
