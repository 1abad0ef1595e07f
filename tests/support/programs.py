"""The one list of programs (programs/programs.json), as the tests see it."""

import json
import os

LIST = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "programs", "programs.json"
)


def load(path=LIST):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def entries(path=LIST):
    return load(path)["programs"]


def by_name(path=LIST):
    return {p["name"]: p for p in entries(path)}
