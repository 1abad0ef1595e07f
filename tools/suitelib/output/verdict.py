"""The A/A pairs and the run's verdict as the analysis gave it (meta.noise, from noise.assess).
Every mode and writer shows the verdict through this module and none judges a pair itself, so
that summary.json, the Markdown, the page and the console say the same."""

from ..core import stats
from . import view as v

# The reasons an answer's banner lists before it points to the noise section.
SHOWN = 3
NO_PAIR = (
    "No A/A pair in this run (a program with a twin, and the twin): the noise floor is unknown."
)

HEADS = {  # verdict: (the banner's first line, its kind)
    "reliable": (
        "Reliable: no A/A pair timed the same program differently, and every penalty is "
        "within +-5%",
        "ok",
    ),
    "partly reliable": (
        "PARTLY RELIABLE: no A/A pair timed the same program differently, but some penalties "
        "are wider than +-5%: each figure's own interval says how sure it is",
        "note",
    ),
    "unreliable": (
        "UNRELIABLE RUN: an A/A pair, one program under two names, timed differently",
        "bad",
    ),
    "inconclusive": ("INCONCLUSIVE: the run's noise cannot be judged", "note"),
}


def verdict_of(noise):
    """The verdict as the analysis wrote it (a summary from before verdicts: from reliable)."""
    return noise.get("verdict") or ("reliable" if noise.get("reliable") else "unreliable")


def banner(noise, most=None):
    """The verdict, its reasons under it (at most `most`, then how many more the noise section
    lists); None where the run judged no noise."""
    if not noise:
        return None
    if not noise.get("aa") and "verdict" not in noise:  # a summary from before verdicts
        return v.Banner(NO_PAIR, "note")
    if noise.get("unmeasured"):  # no round finished: nothing was measured to judge
        return v.Banner(f"UNRELIABLE RUN: {noise['unmeasured']}.", "bad")
    verdict = verdict_of(noise)
    head, kind = HEADS.get(verdict, (verdict.upper(), "note"))
    reasons = [] if verdict == "reliable" else list(noise.get("reasons") or [])
    if most is not None and len(reasons) > most:
        more = len(reasons) - most
        reasons = reasons[:most] + [f"and {more} more, listed under Noise floor in the report"]
    return v.Banner(head + ".", kind, reasons + list(noise.get("notes") or []) + floor_line(noise))


def floor_line(noise):
    """What the A/A pairs can exclude: a bias of the method beyond their widest floor."""
    w = noise.get("widest_floor")
    if not w or verdict_of(noise) in ("unreliable", "inconclusive"):
        return []
    return [
        f"the A/A pairs exclude a bias of the method beyond +-{w['floor']:.1%} "
        f"(the widest, {w['cell']}); a penalty finer than that is the figure's own"
    ]


def note(pair, target):
    if not stats.full_coverage(pair.get("coverage", 1.0)):
        return "too few rounds"
    if pair["off"]:
        return "clear of 1.00"
    if target is not None and not stats.within(pair.get("floor", 0), target):
        return f"floor wider than +-{target:.0%}"
    return ""


def _few(pair):
    return "" if stats.full_coverage(pair.get("coverage", 1.0)) else "~"


def pairs_table(noise):
    """Every A/A pair: its ratio, interval, rounds and their coverage, and its note."""
    rows = []
    for p in noise["aa"]:
        iv, ratio = f"{p['lo']:.3f}-{p['hi']:.3f}", f"{p['ratio']:.3f}{_few(p)}"
        cover, said = f"{p.get('coverage', 1.0):.0%}", note(p, noise.get("target"))
        rows.append([pair_name(p), p["build"], p["n"], ratio, iv, p["rounds"], cover, said])
    heads = ["A/A pair", "build", "N", "ratio", "95% CI", "rounds", "coverage", "note"]
    return v.Table(heads, rows, {2, 3, 4, 5, 6}, cls="pairs")


def pair_name(p):
    return f"{p['program']} / {p['twin']}"


def build_table(noise, build):
    """A build's A/A pairs by N, to stand beside its penalties (None for none): those of one N
    in the same order at every N, as the cells come in no fixed order."""
    mine = sorted(
        (p for p in (noise or {}).get("aa", []) if p["build"] == build),
        key=lambda p: (p["n"], p["program"]),
    )
    if not mine:
        return None
    # the coverage only where some interval holds less than 95%: the range of a few rounds
    few = any(_few(p) for p in mine)
    rows = []
    for p in mine:
        kind = "penalty" if p["off"] else "noise"
        floor = max(abs(p["lo"] - 1), abs(p["hi"] - 1))
        ratio = v.TableCell(f"{p['ratio']:.3f}", kind=kind, attrs=(("data-n", p["n"]),))
        iv = f"{p['lo']:.3f}\u2013{p['hi']:.3f}"
        row = [p["n"], pair_name(p), ratio, iv, f"\u00b1{floor:.1%}"]
        rows.append(row + ([f"{p.get('coverage', 1.0):.0%}"] if few else []))
    return v.Table(
        ["N", "A/A pair", "ratio", "95% CI", "floor"] + (["coverage"] if few else []),
        rows,
        {0, 2, 3, 4, 5},
        caption="noise floor: the same program under two names",
        cls="aa",
        attrs=(("data-build", build),),
    )


INTRO = (
    "The same program under two names: their ratio should be 1.00, and how far its interval "
    "strays from 1.00 is the least difference the run tells apart. ~: fewer rounds than a 95% "
    "interval needs (the coverage says what it holds)."
)


def section(noise, on=v.FILES):
    """The pairs and the verdict; a note where the run has no pair."""
    found = banner(noise)
    if found is None:
        return None
    measured = noise.get("aa") and not noise.get("unmeasured")
    blocks = [v.Text(INTRO), pairs_table(noise)] if measured else []
    return v.Section("noise", "Noise floor", blocks + [found], on=on)
