"""The one list of programs (programs/programs.json): names, kinds, limits, peers, baseline."""

import json
from pathlib import Path

LIST = Path(__file__).resolve().parents[2] / "programs" / "programs.json"

with open(LIST, encoding="utf-8") as _f:
    _DATA = json.load(_f)

ENTRIES = {p["name"]: p for p in _DATA["programs"]}
NAMES = [p["name"] for p in _DATA["programs"]]
BASELINE = _DATA["baseline"]
# A program above its static limit refuses the run: the suite skips it there.
LIMIT = {name: p["limit"] for name, p in ENTRIES.items() if p["limit"] is not None}
PEER = {name: p["peer"] for name, p in ENTRIES.items() if p.get("peer")}
TWIN = {name: p["twin"] for name, p in ENTRIES.items() if p.get("twin")}
