"""A change's answer as a report section: what changed, in one sentence a cell, then per
build each program's new/old time by N with its interval, coloured by what it shows, and the
geometric mean over the programs; the two trees' penalties follow in the timing answer."""

from ..analysis import change as changes
from ..core import record as records, sides, stats
from . import headline, timingview, view as v

WIDE = "wide"  # unchanged, but wider than the target: not "no measurable change"
KIND = {
    changes.SLOWER: headline.PENALTY,
    changes.FASTER: headline.GAIN,
    WIDE: headline.UNCLEAR,
}
TEXT = {
    changes.SLOWER: "slower than in the old tree",
    changes.FASTER: "faster than in the old tree",
    changes.SAME: "no measurable change",
    WIDE: "cannot be told apart from its old time at this run's width",
    changes.UNTESTED: "too few rounds to test",
}


def mark(record, n):
    """One new/old ratio: its median and interval, coloured by its status."""
    if record is None:
        return v.TableCell("\u2013", short="-", kind="none", attrs=(("data-n", n),))
    ratio, lo, hi = record["ratio"], record["ratio_lo"], record["ratio_hi"]
    status = record["status"]
    reach = max(hi / ratio - 1, 1 - lo / ratio)
    if status == changes.SAME and not stats.within(reach, records.TARGET):
        status = WIDE
    flagged = record["status"] in (changes.SLOWER, changes.FASTER)
    short = f"{ratio:.2f} [{lo:.2f}-{hi:.2f}]" + ("*" if flagged else "")
    said = (("data-status", record["status"]), ("title", TEXT[status]))
    kind = KIND.get(status, headline.NOISE)
    return timingview.ratio_cell(n, f"{ratio:.2f}", lo, hi, short, kind, said)


def build_table(build, cells, means, plist):
    """A build's new/old ratios: a row per program, a column per N, the mean last."""
    mine = [c for c in cells if c.build == build]
    dims = sorted({c.n for c in mine})
    by = {(c.program, c.n): c.change for c in mine}
    rows = [
        v.Row(
            [v.TableCell(p, header=True)] + [mark(by.get((p, n)), n) for n in dims],
            (("data-program", p),),
        )
        for p in sorted({c.program for c in mine}, key=plist.rank)
    ]
    at = {m["n"]: m for m in means if m["build"] == build}
    if at:
        mean = v.TableCell("geometric mean", header=True)
        rows.append(v.Row([mean] + [mark(at.get(n), n) for n in dims]))
    return v.Table(
        ["program"] + [f"N={n}" for n in dims],
        rows,
        set(range(1, len(dims) + 1)),
        caption=f"{sides.RATIO}: median and 95% interval (*: changed)",
        cls="headline change",
        attrs=(("data-build", build),),
    )


def section(meta, cells, plist):
    """The section a change's report opens with."""
    run = meta.run
    means = run.get("change_means") or []
    mine = [c for c in cells if c.change]
    said = changes.changed(sorted(mine, key=lambda c: (c.build, plist.rank(c.program), c.n)), means)
    blocks = [v.Lines(sides.lines(run.get("sides")))]
    for allowed in (run.get("sides") or {}).get("allowed") or []:
        blocks.append(
            v.Banner(f"{allowed}: its result differs between the trees (allowed)", "note")
        )
    if said:
        blocks.append(v.Lines(said, "lines sentences"))
    else:
        blocks.append(
            v.Text(
                f"No program's time changed measurably: none of the {len(mine)} new/old ratios "
                "lies clear of 1.00 once the tests are corrected together."
            )
        )
    blocks.append(
        v.Text(
            "Each figure is a program's time in this tree over its time in the old tree, in "
            "the same build, N and round (the two run side by side): the median over the "
            f"rounds and its 95% interval. A cell is marked changed where the t test of its "
            f"rounds rejects once corrected (Holm) over all {len(mine)} cells and its interval "
            "lies clear of 1.00; the geometric mean is that of each round over the programs."
        )
    )
    key = [
        (headline.PENALTY, TEXT[changes.SLOWER]),
        (headline.GAIN, TEXT[changes.FASTER]),
        (headline.NOISE, TEXT[changes.SAME] + " (within +-2%)"),
        (headline.UNCLEAR, TEXT[WIDE]),
    ]
    blocks.append(v.Key(key))
    present = {c.build for c in mine}
    for build in [b for b in meta.builds if b in present] + sorted(present - set(meta.builds)):
        flags = meta.builds.get(build, {}).get("flags")
        old = meta.builds.get(sides.old(build), {}).get("flags")
        head = timingview.build_name(meta, build)
        if old is not None and old != flags:
            head += f"; old tree: {old}"
        blocks += [v.Heading(head), build_table(build, cells, means, plist)]
    return v.Section("change", "What the change did", blocks)
