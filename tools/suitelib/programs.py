"""The one list of programs (programs/programs.json): names, kinds, limits, peers, twins and
the baseline. The suite knows programs only through this module: read its names at call time,
since load() may swap in another list (suite.py --list)."""

from pathlib import Path

from .errors import Failure, read_json

LIST = Path(__file__).resolve().parents[2] / "programs" / "programs.json"

ENTRIES = {}
NAMES = []
BASELINE = None
LIMIT = {}  # a program above its static limit refuses the run: the suite skips it there
PEER = {}  # program -> the program a user would write instead
TWIN = {}  # program -> the program it is built from under a second name (an A/A pair)
PEERS = []  # the programs of kind "peer", a group of their own in tables and plots


def load(path=LIST):
    """Reads a list of programs; raises ValueError naming what is wrong with it."""
    global BASELINE
    try:
        data = read_json(path)
    except Failure as e:
        raise ValueError(str(e)) from None
    entries = data.get("programs") if isinstance(data, dict) else None
    if not isinstance(entries, list) or not all(
        isinstance(p, dict) and isinstance(p.get("name"), str) for p in entries
    ):
        raise ValueError(f"{path}: no list of programs with names")
    names = [p["name"] for p in entries]
    if data.get("baseline") not in names:
        raise ValueError(f"{path}: the baseline {data.get('baseline')!r} is not in the list")
    for p in entries:
        for key in ("peer", "twin"):
            if p.get(key) is not None and p[key] not in names:
                raise ValueError(f"{path}: {p['name']}'s {key} {p[key]!r} is not in the list")
    ENTRIES.clear()
    ENTRIES.update((p["name"], p) for p in entries)
    NAMES[:] = names
    BASELINE = data["baseline"]
    LIMIT.clear()
    LIMIT.update((p["name"], p["limit"]) for p in entries if p.get("limit") is not None)
    PEER.clear()
    PEER.update((p["name"], p["peer"]) for p in entries if p.get("peer"))
    TWIN.clear()
    TWIN.update((p["name"], p["twin"]) for p in entries if p.get("twin"))
    PEERS[:] = [p["name"] for p in entries if p.get("kind") == "peer"]


def group(name):
    """0 for the suite's own programs, 1 for the peers: the order of the groups."""
    return 1 if name in PEERS else 0


load()
