"""A small list of programs in the shape of programs/programs.json, for the suite's tests:
a baseline, a program with a peer, an A/A pair, a static program with a tiny limit, a peer."""

import json

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath
from suitelib.core.programs import ProgramList

BASE, CHECKED, DOT, DOT_ALT, SMALL, PEER = "base", "checked", "dot", "dot_alt", "small", "std_at"

LIST = {
    "baseline": BASE,
    "programs": [
        {"name": CHECKED, "kind": "array", "limit": None, "peer": PEER, "twin": None},
        {"name": DOT, "kind": "array", "limit": None, "peer": None, "twin": None},
        {"name": DOT_ALT, "kind": "array", "limit": None, "peer": None, "twin": DOT},
        {"name": BASE, "kind": "static", "limit": 500, "peer": None, "twin": None},
        {"name": SMALL, "kind": "static", "limit": 1, "peer": None, "twin": None},
        {"name": PEER, "kind": "peer", "limit": None, "peer": None, "twin": None},
    ],
}


def write(path):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(LIST, f)
    return path


PLIST = ProgramList.from_data(LIST)
