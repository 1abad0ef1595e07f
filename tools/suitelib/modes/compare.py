"""Compares two saved summaries per program, build and N: the ratio of the medians and
whether the difference is real (a Mann-Whitney U test over the rounds' figures, or, where a
summary keeps no rounds, non-overlapping intervals).

24 cells tested at 5% each flag one or two in two runs of identical code, so the tests are
corrected with Holm's step-down method: it keeps the chance of flagging any cell of identical
runs at 5% (the family-wise error rate) and is uniformly more powerful than Bonferroni's. It
is chosen over Benjamini-Hochberg's false discovery rate because the question compare answers
is usually "did anything change?", where one false "slower" is already a wrong answer."""

import math
import os
import statistics
from collections import Counter
from typing import NamedTuple

from ..core import meta as records, stats
from ..core.errors import Failure, WriteFailure, emit, read_json, print_failure, stdout_open
from ..output import console, markdown, table, view as v
from ..output.files import write_atomic
from ..output.header import header_lines
from ..output.jsonfile import FORMAT, VERSION
from . import resume

ALPHA = 0.05
BRIEF_OUT = ("limits ", "order: ")  # header lines the console's comparison leaves out
FASTER, SLOWER, SAME = "faster", "slower", "same within noise"
SHORT = {FASTER: "faster", SLOWER: "slower", SAME: "same"}
MOST = 20  # sentences of cells that differ in the answer; the table in --out has every cell
DESCRIPTION = (
    "Compares two suite summaries (summary.json): ratio new/old per program, build and N, "
    "and whether the difference is real."
)


def _number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


# What compare reads of a cell's figures: each a number, 0 or more, or null.
FIGURES = {"ns": " of ns", "ns_lo": " of ns", "ns_hi": " of ns", "ratio": ""}


def _check_cell(where, cell):
    if not isinstance(cell, dict):
        raise Failure(f"{where} is not an object")
    wrong = resume.key_error(cell)
    if wrong:
        raise Failure(f"{where}: {wrong}")
    for key, unit in FIGURES.items():
        value = cell.get(key)
        if value is not None and not (_number(value) and value >= 0):
            raise Failure(f"{where}: {key} is not a number{unit}: {value!r}")
    # a summary of the first version keeps no round_ratio
    lists = {"round_ns": cell.get("round_ns", []), "round_ratio": cell.get("round_ratio") or []}
    for key, figures in lists.items():
        if not isinstance(figures, list) or not all(_number(v) for v in figures):
            raise Failure(f"{where}: {key} is not a list of numbers")
    if not isinstance(cell.get("comparisons") or [], list):
        raise Failure(f"{where}: comparisons is not a list")


def load(path):
    """A saved summary, checked as far as the comparison reads it, its meta read into its
    record; Failure names the problem."""
    data = read_json(path)
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise Failure(f"{path}: not a suite summary")
    if data.get("mode") == "count":
        raise Failure(f"{path}: a summary of counts, not of times")
    version = data.get("version")
    if type(version) is not int or not 1 <= version <= VERSION:
        raise Failure(f"{path}: a summary of version {version!r}; this suite reads 1 to {VERSION}")
    for key, kind in (("meta", dict), ("cells", list)):
        if not isinstance(data.get(key), kind):
            raise Failure(f"{path}: a suite summary without its {key}")
    try:
        data["meta"] = records.from_summary(data)
        header_lines(data["meta"])
    except (KeyError, TypeError, ValueError, AttributeError):
        raise Failure(f"{path}: the summary's meta is not understood") from None
    for i, cell in enumerate(data["cells"]):
        _check_cell(f"{path}: cell {i + 1}", cell)
    return data


def _both_rounds(old, new, field="round_ns"):
    a, b = old.get(field) or [], new.get(field) or []
    return (a, b) if len(a) >= 2 and len(b) >= 2 else None


def test(old, new):
    """(p-value, by rank test): the Mann-Whitney U test of two cells' round figures where
    both have two or more; else (None, False)."""
    both = _both_rounds(old, new)
    return (stats.mann_whitney(*both), True) if both else (None, False)


def verdict(old, new, significant):
    """significant (the corrected test rejects) picks faster or slower by the medians;
    without round figures, the intervals decide."""
    both = _both_rounds(old, new)
    if both:
        return _direction(*both) if significant else SAME
    if None not in (old.get("ns_lo"), old.get("ns_hi"), new.get("ns_lo"), new.get("ns_hi")):
        if new["ns_hi"] < old["ns_lo"]:
            return FASTER
        if new["ns_lo"] > old["ns_hi"]:
            return SLOWER
        return SAME
    return "-"


def _direction(a, b):
    return FASTER if statistics.median(b) < statistics.median(a) else SLOWER


def _index(data):
    return {(c["build"], c["program"], c["n"]): c for c in data["cells"]}


class Compared(NamedTuple):
    key: tuple  # (build, program, n)
    old: dict | None  # its cell in each summary, None where it has none
    new: dict | None
    ratio: float | None  # new/old, where both have a figure
    p: float | None  # the rank test's p-value, where both have round figures
    adj: float | None  # that p-value corrected for the cells tested (Holm)
    verdict: str


def compared(old, new):
    a, b = _index(old), _index(new)
    keys = sorted(set(a) | set(b))
    both = lambda k: a.get(k) and b.get(k) and a[k].get("ns") and b[k].get("ns") is not None
    pvalues = [test(a[k], b[k])[0] if both(k) else None for k in keys]
    out = []
    for k, p, adj in zip(keys, pvalues, stats.holm_adjusted(pvalues)):
        ratio, call = None, "-"
        if both(k):
            ratio = b[k]["ns"] / a[k]["ns"]
            call = verdict(a[k], b[k], adj is not None and adj < ALPHA)
        out.append(Compared(k, a.get(k), b.get(k), ratio, p, adj, call))
    return out


def penalties(old, new):
    """{key: (penalty new/old, p, adjusted p, verdict)} of the cells whose penalties both
    summaries keep round by round. The machine's drift between two runs falls on a program and
    its baseline alike and cancels out of the penalty; a change that moves the baseline too
    moves the penalty less. The penalties are one more family, corrected among themselves."""
    a, b = _index(old), _index(new)
    has = lambda c: c is not None and len(c.get("round_ratio") or []) >= 2 and c.get("ratio")
    keys = sorted(k for k in a if has(a[k]) and has(b.get(k)))
    pvalues = [stats.mann_whitney(a[k]["round_ratio"], b[k]["round_ratio"]) for k in keys]
    out = {}
    for k, p, adj in zip(keys, pvalues, stats.holm_adjusted(pvalues)):
        call = _direction(a[k]["round_ratio"], b[k]["round_ratio"]) if adj < ALPHA else SAME
        out[k] = (b[k]["ratio"] / a[k]["ratio"], p, adj, call)
    return out


def penalty_line(found, sizes=()):
    """The penalties' family, and whether any could differ (sizes: the rounds of each test)."""
    flagged = sum(f[3] in (FASTER, SLOWER) for f in found.values())
    line = (
        f"penalties: {len(found)} tested against the baseline of their own run, where the "
        f"machine's drift between the runs cancels; corrected (Holm), {flagged} differ"
    )
    reach = out_of_reach(list(sizes), "penalty")
    return line + (f". {reach}" if reach else "")


def chance_line(found):
    """How many cells the rank test flags uncorrected, against what chance alone gives."""
    tested = [f for f in found if f.p is not None]
    raw = sum(f.p < ALPHA for f in tested)
    flagged = sum(f.verdict in (FASTER, SLOWER) for f in tested)
    return (
        f"tested: {len(tested)} cells; at p < {ALPHA} each, {raw} would differ, and chance "
        f"alone gives {len(tested) * ALPHA:.1f} such in two runs of identical code; corrected "
        f"for the {len(tested)} tests (Holm), {flagged} differ"
    )


def floor_p(m, n):
    """The rank test's smallest p-value for m and n rounds: exact (no ties, m * n <= 2500),
    2 over the orderings; past that far below any level a family of cells needs."""
    return min(1.0, 2 / math.comb(m + n, m)) if m * n <= 2500 else 0.0


def out_of_reach(sizes, what):
    """A sentence where no test of a family could reject however far apart its rounds lie:
    Holm's first step needs a p below ALPHA over the tests. sizes: (old, new rounds) per test."""
    if not sizes:
        return None
    m, n = min(sizes, key=lambda s: floor_p(*s))
    if floor_p(m, n) * len(sizes) < ALPHA:
        return None
    return (
        f"No {what} can differ here, however far apart: with {m} and {n} rounds the rank test "
        f"gives no p below {floor_p(m, n):.3g}, and Holm's correction for {len(sizes)} tests "
        f"needs one below {ALPHA / len(sizes):.3g}; time both with more rounds to compare "
        "them (a run's --rounds or a longer --max-time, a study's longer --budget)."
    )


def _figure(cell):
    if cell is None:
        return "-"
    if cell.get("ns") is None:
        return "FAIL"
    return table.ns(cell["ns"]) + ("*" if cell.get("batched") else "")


def _p(value):
    return "-" if value is None else f"{value:.3f}"


def rows(old, new):
    """One row per program, build and N in either summary: old, new, new / old, verdict,
    p-value, Holm's adjusted p-value, penalty new/old, notes."""
    # A build of one name may have been built anew by another compiler in between.
    compiler = lambda data, build: (data["meta"].builds.get(build) or {}).get("compiler")
    pen = penalties(old, new)
    out = []
    for key, ca, cb, ratio, p, adj, call in compared(old, new):
        notes = []
        if ca is None or cb is None:
            notes.append("only in " + ("new" if ca is None else "old"))
        else:
            if ratio is not None and p is None:
                notes.append("no round figures: intervals compared")
            if compiler(old, key[0]) != compiler(new, key[0]):
                notes.append(f"compiler: {compiler(old, key[0])} / {compiler(new, key[0])}")
        penalty = f"{table.num(pen[key][0])} {SHORT[pen[key][3]]}" if key in pen else "-"
        row = [key[1], key[0], key[2], _figure(ca), _figure(cb), table.num(ratio), call]
        out.append(row + [_p(p), _p(adj), penalty, "; ".join(notes)])
    return out


def geomean(values):
    values = [x for x in values if x and x > 0]
    return math.exp(sum(map(math.log, values)) / len(values)) if values else None


def only_line(found, side):
    """The cells of one run only, in one line, by build and N; where only some programs of a
    build and N are, which ones (a bare 'N=100' would say the others are not compared)."""
    mine = [f for f in found if (f.new if side == "new" else f.old)]
    keys = [f.key for f in mine if not (f.old and f.new)]
    if not keys:
        return None
    total, only = Counter((build, n) for build, _, n in (f.key for f in mine)), {}
    for build, program, n in keys:
        only.setdefault(build, {}).setdefault(n, []).append(program)
    parts = []
    for b, by_n in only.items():
        whole = [n for n in sorted(by_n) if len(by_n[n]) == total[(b, n)]]
        if whole:
            parts.append(f"{b} N={' '.join(map(str, whole))}")
        some = {}  # the same programs at several N: one entry
        for n in sorted(set(by_n) - set(whole)):
            some.setdefault(tuple(by_n[n]), []).append(n)
        for programs, ns in some.items():
            parts.append(f"{b} N={' '.join(map(str, ns))}: {' '.join(programs)}")
    where = ", ".join(parts)
    return (
        f"only in {side}: {len(keys)} cell{'s' if len(keys) != 1 else ''} ({where}), not compared"
    )


def baseline(data):
    """The program a summary's penalties are taken against, where its cells say; else None."""
    for c in data["cells"]:
        for k in c.get("comparisons") or []:
            if isinstance(k, dict) and k.get("kind") == "baseline":
                return k.get("against") if isinstance(k.get("against"), str) else None
    return None


def changed(found, pen=None, base=None, most=MOST):
    """The answer: how many cells differ and the geometric mean of new/old; where the baseline
    base itself moved, that the machine's speed did (or the baseline changed) and the
    penalties (pen) that differ, else a sentence per cell that differs; then the cells of one
    run only."""
    pen = pen or {}
    matched = [f for f in found if f.ratio is not None]
    flagged = [f for f in matched if f.verdict in (FASTER, SLOWER)]
    lines = []
    mean = geomean([f.ratio for f in matched])
    if mean is None:
        lines.append("No cell has a figure in both runs: nothing to compare.")
    else:
        lines.append(
            f"{len(flagged)} of {len(matched)} cells differ once corrected for the "
            f"{sum(f.p is not None for f in matched)} tests (Holm); the geometric mean of "
            f"new/old over the {len(matched)} cells in both runs is {mean:.3f}."
        )
        sizes = [
            (len(f.old["round_ns"]), len(f.new["round_ns"])) for f in matched if f.p is not None
        ]
        reach = out_of_reach(sizes, "cell")
        if reach:
            lines.append(reach)
    moved = [f for f in flagged if f.key[1] == base]
    if moved:
        lo, hi = min(f.ratio for f in moved), max(f.ratio for f in moved)
        took = f"{lo:.2f}" if f"{lo:.2f}" == f"{hi:.2f}" else f"{lo:.2f} to {hi:.2f}"
        differ = [(k, f) for k, f in pen.items() if f[3] in (FASTER, SLOWER)]
        lines.append(
            f"The baseline {base} itself took {took} times its old time in {len(moved)} of "
            f"{sum(f.key[1] == base for f in matched)} builds and N: the machine's speed "
            "moved between the runs (or the baseline's code changed), and a time that moved "
            "with it says nothing of its program. Against each run's own baseline, where "
            f"that cancels, {len(differ)} of {len(pen)} penalties differ (Holm)"
            + (":" if differ else ".")
        )
        said = [
            f"{program} {build} N={n}: its penalty {ratio:.2f} of its old one ({call}, "
            f"p holm {adj:.3f})"
            for (build, program, n), (ratio, _, adj, call) in differ
        ]
    else:
        said = [
            f"{program} {build} N={n}: {ratio:.2f} of its old time ({call}, p holm {adj:.3f})"
            for (build, program, n), _, _, ratio, _, adj, call in flagged
        ]
    lines += said[:most]
    if len(said) > most:
        lines.append(f"... and {len(said) - most} more (every cell: --out writes the table)")
    return lines + [x for x in (only_line(found, "old"), only_line(found, "new")) if x]


def by_build(found):
    groups = {}
    for f in found:
        if f.ratio is not None:
            groups.setdefault(f.key[0], {}).setdefault(f.key[2], []).append(f.ratio)
    dims = sorted({n for g in groups.values() for n in g})
    rows = [[b] + [table.num(geomean(g.get(n, []))) for n in dims] for b, g in groups.items()]
    return v.Table(
        ["build"] + [f"N={n}" for n in dims],
        rows,
        set(range(1, 1 + len(dims))),
        caption="new/old, geometric mean over the programs",
    )


def document(old, new, old_name, new_name):
    """The comparison as a report View: what changed, new/old per cell (in the files), then
    both runs' headers."""
    found, pen = compared(old, new), penalties(old, new)
    base = baseline(new) or baseline(old)
    a, b = _index(old), _index(new)
    sizes = [(len(a[k]["round_ratio"]), len(b[k]["round_ratio"])) for k in pen]
    runs, brief = [], []
    for side, name, data in (("old", old_name, old), ("new", new_name, new)):
        lines = header_lines(data["meta"])
        runs += [f"{side}: {name}"] + [f"  {l}" for l in lines]
        # the console leaves out what does not tell the two runs apart: limits, the order
        brief += [f"{side}: {name}"] + [f"  {l}" for l in lines if not l.startswith(BRIEF_OUT)]
    heads = ["program", "build", "N", "old ns/madd", "new ns/madd", "new/old", "verdict", "p"]
    heads += ["p holm", "penalty new/old", "notes"]
    matched = [r for r in rows(old, new) if not r[-1].startswith("only in")]
    legend = [
        v.Text(chance_line(found)),
        v.Text(penalty_line(pen, sizes)),
        v.Text("new/old below 1.00: the new run is faster. *: short runs batched."),
        v.Text(
            "verdict: a Mann-Whitney U test of the two runs' round figures, two-sided (p), its "
            f"p-value corrected for the number of cells tested by Holm's method (p holm); "
            f"faster or slower where that is below {ALPHA}, so that two runs of identical code "
            f"flag any cell in at most {ALPHA:.0%} of comparisons. Where a summary has no round "
            "figures: whether the 95% intervals overlap. Two runs at different times also "
            "differ by the machine's drift between them, which no test within a run removes; "
            "the penalty against the run's own baseline cancels it (penalty new/old: the "
            "penalties' ratio and the verdict of the same test on their rounds)."
        ),
    ]
    answer = [v.Lines(changed(found, pen, base))]
    if any(f.ratio is not None for f in found):
        answer.append(by_build(found))
        # where the baseline moved, the answer's own sentence has said it
        if not any(f.key[1] == base and f.verdict in (FASTER, SLOWER) for f in found):
            answer.append(v.Text(penalty_line(pen, sizes)))
    sections = [
        v.Section("changed", "What changed", answer),
        v.Section(
            "cells",
            "new/old per program, build and N",
            [v.Table(heads, matched, {2, 3, 4, 5, 7, 8}, keys=3)] + legend,
            on=v.FILES,
        ),
        v.Section("runs", "The two runs", [v.Lines(runs)], on=v.FILES),
        v.Section("runs-brief", "The two runs", [v.Lines(brief)], on=(v.CONSOLE,)),
    ]
    return v.View("autovec matrix suite: compare", "", [], sections)


def add_options(p):
    p.add_argument("old", help="summary.json of the reference run")
    p.add_argument("new", help="summary.json of the run to compare with it")
    p.add_argument("--out", help="also write the comparison to this Markdown file")


def _check_out(p, path, inputs):
    folder = os.path.dirname(path) or "."
    if not path:
        p.error("--out: an empty name: give the Markdown file")
    if os.path.isdir(path):
        p.error(f"--out: {path} is a folder")
    # A pipe or a device is not written to: opening a pipe no one reads waits for ever.
    if os.path.exists(path) and not os.path.isfile(path):
        p.error(f"--out: {path} is not a regular file")
    if not os.path.isdir(folder):
        p.error(f"--out: no folder {folder}")
    for given in inputs:
        if os.path.exists(path) and os.path.exists(given) and os.path.samefile(path, given):
            p.error(f"--out: {path} is the input {given}: it would be written over")


def main(p, a, host=None):  # host: what the modes that run programs use
    if a.out is not None:
        _check_out(p, a.out, (a.old, a.new))
    try:
        stdout_open()
        found = document(load(a.old), load(a.new), a.old, a.new)
        if a.out:
            try:
                write_atomic(a.out, markdown.render(found))
            except WriteFailure as e:
                raise Failure(str(e)) from None  # a usage problem here: exit code 2
        emit("\n".join(console.render(found)) + "\n")
    except Failure as e:
        return print_failure("compare", e)
    return 0
