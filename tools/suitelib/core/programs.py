"""The list of programs (programs/programs.json), one immutable value a mode loads once."""

import re
from dataclasses import dataclass
from pathlib import Path
from types import MappingProxyType

from .errors import Failure, read_json

DEFAULT = Path(__file__).resolve().parents[3] / "programs" / "programs.json"

# A program is a file in a build's bin/: a plain file name, never a path.
_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*")
_NONE = type(None)
_FIELDS = {"name": (str,), "kind": (str,), "limit": (int, _NONE), "peer": (str, _NONE)}
_FIELDS["twin"] = (str, _NONE)


class ListError(ValueError):
    pass


@dataclass(frozen=True)
class ProgramList:
    names: tuple  # in the list's order
    baseline: str
    limit: MappingProxyType  # a program above its static limit refuses the run
    peer: MappingProxyType  # program -> the program a user would write instead
    twin: MappingProxyType  # program -> the program it is built from under a second name
    peers: frozenset  # the programs of kind "peer", a group of their own in tables and plots
    studies: frozenset = frozenset()  # programs a timing run leaves out unless named

    def group(self, name):
        """0 for the suite's own programs, 1 for the peers, in the order of the groups."""
        return 1 if name in self.peers else 0

    def rank(self, name):
        return self.names.index(name) if name in self.names else len(self.names)

    @classmethod
    def from_data(cls, data, where="list"):
        """ListError naming the first bad field."""
        if not isinstance(data, dict) or not isinstance(data.get("programs"), list):
            raise ListError(f"{where}: no list of programs")
        entries = data["programs"]
        for i, p in enumerate(entries, 1):
            at = f"{where}: program {i}"
            if not isinstance(p, dict):
                raise ListError(f"{at} is not an object")
            for key, kinds in _FIELDS.items():
                value = p.get(key)
                if key in ("name", "kind") and key not in p:
                    raise ListError(f"{at} has no {key}")
                if not isinstance(value, kinds) or isinstance(value, bool):
                    raise ListError(f"{at}: {key} has the wrong type: {_clip(value)}")
            if not _NAME.fullmatch(p["name"]):
                raise ListError(f"{at}: name is not a plain file name: {_clip(p['name'])}")
            if not isinstance(p.get("study", False), bool):
                raise ListError(f"{at}: study has the wrong type: {_clip(p['study'])}")
            if p.get("limit") is not None and p["limit"] < 1:
                raise ListError(f"{where}: {p['name']}: limit must be at least 1")
        names = tuple(p["name"] for p in entries)
        if len(set(names)) != len(names):
            raise ListError(f"{where}: a program is named twice")
        baseline = data.get("baseline")
        if not isinstance(baseline, str) or baseline not in names:
            raise ListError(f"{where}: baseline {_clip(baseline)} is not in the list")
        for p in entries:
            for key in ("peer", "twin"):
                if p.get(key) is not None and p[key] not in names:
                    raise ListError(f"{where}: {p['name']}'s {key} {_clip(p[key])} is not listed")
        pick = lambda key: MappingProxyType(
            {p["name"]: p[key] for p in entries if p.get(key) is not None}
        )
        return cls(
            names=names,
            baseline=baseline,
            limit=pick("limit"),
            peer=pick("peer"),
            twin=pick("twin"),
            peers=frozenset(p["name"] for p in entries if p["kind"] == "peer"),
            studies=frozenset(p["name"] for p in entries if p.get("study")),
        )

    @classmethod
    def load(cls, path=DEFAULT):
        try:
            return cls.from_data(read_json(path), str(path))
        except ListError as e:
            raise Failure(str(e)) from None


def _clip(value, limit=60):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."
