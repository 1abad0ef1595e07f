"""The shared export header: what the figures were measured on and how, as plain lines; the
line under a page's title, and the options as a table."""

from ..core import sides
from ..core.meta import TimingMeta
from . import view as v

TITLE = "autovec matrix suite"  # every page's title starts with it

# What a build's times come from: each run's exact nanoseconds, or its report line's milliseconds.
CLOCKS = {"ns": "exact ns", "ms": "Time= ms", "ns+ms": "exact ns, some Time= ms"}

STOPS = {
    "converged": "every penalty within the target (outside the answer: within +-5%)",
    "time cap": "the time cap came first",
    "fixed": "as many as --rounds asked",
    "round limit": "the most rounds the suite runs",
    "interrupted": "a signal stopped the run",
}
# A stop by the rule where no cell has a penalty (the baseline not timed, say).
NO_PENALTY = "no penalty to settle, after the first rounds"


def bare(run):
    """A stop by the rule in a run where no cell has a penalty."""
    return run.get("reason") == "converged" and run.get("widest_of") == "ns"


def stop_text(run):
    return NO_PENALTY if bare(run) else STOPS.get(run.get("reason"), run.get("reason"))


def header_lines(meta):
    """The shared export header of a meta record (core.meta) as plain 'key: value' lines; a
    timing run's adds its limits, options and rounds (older summaries have fewer)."""
    m = meta.machine
    lines = [
        f"machine: {m.get('cpu', '?')}, {m.get('cores', '?')} cores, {m.get('os', '?')}, "
        f"host {m.get('host', '?')}",
        f"date: {m.get('date', '?')}",
    ]
    for name, b in meta.builds.items():
        clock = b.get("clock")
        lines.append(
            f"build {name}: {b.get('compiler', '?')}; flags: {b.get('flags') or '(none)'}"
            f" ({b.get('build_type') or 'no build type'})"
            + (f"; times: {CLOCKS.get(clock, clock)}" if clock else "")
        )
    timing = isinstance(meta, TimingMeta)
    lines += sides.lines(meta.run.get("sides")) if timing else []
    for name, c in meta.calibration.items() if timing else []:
        if "note" in c:
            lines.append(f"limits {name}: {c['note']}")
        else:
            lines.append(
                f"limits {name}: scalar {c['scalar_madds_per_ns']:.3g} and vector "
                f"{c['vector_madds_per_ns']:.3g} ({c['vector_isa']}) multiply-adds per ns"
            )
    o = meta.options if timing else None
    if o:
        count = o.get("rounds", o.get("reps"))  # version 1 called the rounds "reps"
        lines.append(
            f"options: dims {' '.join(map(str, o.get('dims', [])))}; rounds "
            f"{count if count is not None else 'by the stop rule'}"
            + (f", max-time {o['max_time']:g} s" if count is None and "max_time" in o else "")
            + f"; min-time {o.get('min_time', 0):g} s; seed {o.get('seed')}"
        )
    cut = meta.interrupted
    if cut:
        done = f" after {cut.done['rounds_done']} round(s)" if "rounds_done" in cut.done else ""
        resume = f"; continue it with: {cut.resume}" if cut.resume else ""
        lines.append(f"INTERRUPTED: {cut.reason}{done}; {cut.left_out}{resume}")
    r = meta.run if timing else None
    if r:
        # Settled for the stop rule, and still past the target: a penalty outside the answer
        # (held to +-5% only) or one whose rounds fall in two groups; or no penalty at all.
        held = r["reason"] == "converged" and r["widest"] > r["target"] + 1e-9 and not bare(r)
        lines.append(
            f"rounds: {r['rounds']} in {r['seconds']:g} s, stopped: "
            f"{stop_text(r)} (widest interval +-{r['widest']:.1%}"
            f"{' of ns per multiply-add' if bare(r) else ''}"
            f"{', ' + r['widest_cell'] if r['widest_cell'] else ''}"
            f"{': outside the answer, or in two groups' if held else ''}; target "
            f"+-{r['target']:.0%})"
        )
        lines.append(order_line(r["pad_var"], r["pad_max"], r["pinning"]))
    return lines


def order_line(pad_var, pad_max, pinning):
    """How the rounds were ordered, the environment padded and the process pinned."""
    return (
        "order: shuffled per round from the seed, side-by-side cells counterbalanced; "
        f"environment padded by {pad_var} of 0-{pad_max - 1} bytes per run; {pinning}"
    )


def lead(meta):
    """The line under a page's title."""
    m = meta.machine
    return f"{m.get('date', '')} on {m.get('cpu', '?')} ({m.get('host', '?')})"


def options_table(options):
    """The options as given, one a row ('not given' for an option left to its default);
    None for none. Its values wrap: a list of every program is longer than a wide screen."""
    shown = (
        lambda x: "not given" if x is None else " ".join(map(str, x)) if isinstance(x, list) else x
    )
    rows = [[k, shown(x)] for k, x in (options or {}).items()]
    return v.Table(["option", "value"], rows, caption="options", cls="options") if rows else None
