"""What a change did (suite.py change): the programs of this tree and of another one (a git
revision, by default HEAD, or a folder) timed in one run, each next to the same program of
the other tree in every round, with both trees' baselines and A/A pairs as a timing run has
them. The answer is each program's new/old time with its interval, corrected for the number
of cells, then both trees' penalties."""

import dataclasses
import sys
from pathlib import Path
from types import SimpleNamespace

from ..analysis import change as changes
from ..core import sides
from ..core.errors import Failure
from ..output import changeview
from ..output.progress import Progress
from ..running import machine, sameresult, trees, workspace
from . import common, resume, run as timing

DESCRIPTION = (
    "Times the programs of this tree against those of another (a git revision, default "
    "HEAD, or a folder) in one run of interleaved rounds: both trees built with the presets, "
    "their results checked to be the same, each program next to its old self in every "
    "round; prints each program's new/old time with its 95% interval, then both trees' "
    "penalties."
)
# Twice the cells of a timing run: its caps doubled keep its rounds.
QUICK = {**timing.QUICK, "max_time": 2 * timing.QUICK["max_time"]}
MAX_TIME = 2 * timing.MAX_TIME
OUT = common.REPO / "out" / "change"
CAPS = timing.Caps(QUICK, MAX_TIME, OUT)


def _stored_options(meta):
    """The interrupted change's options under the parser's names: its builds without the old
    side's, which it was given without."""
    was = dict(meta.options)
    if isinstance(was.get("builds"), list):
        was["builds"] = [b for b in was["builds"] if not sides.is_old(str(b))]
    return was


RESUME = dataclasses.replace(
    timing.RESUME,
    noun="change",
    title="a change's timing run",
    kept=timing.RESUME.kept + ("against", "allow_different"),
    options=_stored_options,
)
WORK = "change"  # the work area's folder of the other tree, its builds and the result check


def add_options(p):
    p.add_argument(
        "--against",
        metavar="REV|DIR",
        help="the old side: a git revision of this repository (checked out as a worktree, "
        "removed after the run) or a source folder (default HEAD: an uncommitted change "
        "against its base)",
    )
    p.add_argument(
        "--allow-different",
        action="store_true",
        default=None,
        help="time the programs whose results differ between the trees (default: refuse "
        "them), each held to its own first result",
    )
    p.add_argument(
        "--no-build",
        action="store_true",
        help="take this tree's builds as they are in the build root (default: build them "
        "with the presets first)",
    )
    timing.add_options(p, CAPS)


def check(p, a):
    """The defaults, as a timing run fills them in (its caps doubled); the old side's name
    checked. A timed mode's Checked options."""
    summary, was, given = resume.begin(p, a, RESUME)
    if summary and not isinstance(summary.meta.run.get("sides"), dict):
        p.error(f"--resume: {a.resume} holds a timing run, not a change's: suite.py --resume")
    a.allow_different = bool(a.allow_different)
    plist = timing.defaults(p, a, CAPS)
    if any(sides.is_old(b) for b in a.builds):
        p.error(f"--builds: a build name ending in {sides.OLD} is the old side's")
    if a.against is None:
        a.against = "HEAD"
    resume.agree(p, a, was, given, "change")
    return timing.Checked(plist, summary, timing.counts_given(p, a, plist))


def main(p, a, host):
    return timing.timed(a, check(p, a), change_suite, host)


def other_tree(a, work, was, launch):
    """(source folder, its record, worktree to remove or None) of the old side: a folder
    given as such, else the revision's commit checked out (a resumed run's stored commit)."""
    folder = Path(a.against).expanduser()
    if folder.is_dir():
        source = folder.resolve()
        record = {"against": a.against, "tree": str(source), **trees.state(launch, source)}
        return source, record, None
    sha = trees.revision(launch, common.REPO, a.against)
    if was and was.get("revision") not in (None, sha):
        raise Failure(
            f"--resume: {a.against} is now {sha[:12]}, the interrupted change measured "
            f"{was['revision'][:12]} (start a new change)"
        )
    tree = trees.checkout(launch, common.REPO, sha, work / "tree")
    return tree, {"against": a.against, "tree": None, "revision": sha, "dirty": False}, tree


def prepare(a, out_dir, progress, was, launch):
    """Builds both trees (this one unless --no-build) and returns ({build of either side: its
    build folder, the new tree's first, each before its old}, the sides' record). The old
    tree's worktree is removed once it is built."""
    work = Path(out_dir) / "work" / WORK
    work.mkdir(parents=True, exist_ok=True)
    log = work / "build.log"
    log.write_text("", encoding="utf-8")
    new = {"tree": str(common.REPO), **trees.state(launch, common.REPO)}
    source, old, worktree = other_tree(a, work, (was or {}).get("old"), launch)
    try:
        if not a.no_build:
            trees.build(launch, common.REPO, a.build_root, a.builds, log, progress, "this tree")
        trees.build(
            launch, source, work / "build", a.builds, log, progress, f"the old tree ({a.against})"
        )
    finally:
        if worktree is not None:
            trees.remove(launch, common.REPO, worktree)
    folders = {}
    for b in a.builds:
        folders[b] = Path(a.build_root) / b
        folders[sides.old(b)] = work / "build" / b
    return folders, {"new": new, "old": old}


def programs(folders, a):
    """(found, missing) over both trees' builds, the old tree's under their old names."""
    found, missing = {}, []
    for build, folder in folders.items():
        got, lost = workspace.find_programs(folder.parent, [folder.name], a.programs)
        found.update({(build, p): exe for (_, p), exe in got.items()})
        missing += [f"{build}{m[len(folder.name):]}" for m in lost]
    return found, missing


def change_suite(a, out_dir, checked, guard, host):
    progress = Progress()
    was_sides = checked.was.meta.run.get("sides") if checked.was else None
    folders, record_sides = prepare(a, out_dir, progress, was_sides, host.launch)
    builds = list(folders)
    found, missing = programs(folders, a)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(builds, a.dims, a.programs, found, checked.plist)
    planned = set(cells)
    if not any((sides.old(b), p, n) in planned for b, p, n in cells):
        raise Failure("nothing to compare: no program found in both trees' builds")
    matgen = workspace.find_matgen(a.build_root, a.builds, a.matgen)
    if not matgen:
        raise Failure("no matgen found in this tree's builds (give --matgen)")
    info = {b: machine.build_info(str(f), host.launch) for b, f in folders.items()}
    scope = SimpleNamespace(builds=builds, programs=a.programs, dims=a.dims)
    not_run = missing + skipped
    plan = timing.Plan(RESUME, cells, found, not_run, matgen, info, folders, scope, progress)
    own = {}  # the cells allowed to differ: {cell: (matrix, its own result as reference)}

    def same(files):  # each program's results against the old tree's, once generated
        check_dir = out_dir / "work" / WORK / "results"
        check_dir.mkdir(parents=True, exist_ok=True)
        pairs = sameresult.pairs(cells, found)
        allow = a.allow_different
        own.update(
            sameresult.check(pairs, files, check_dir, a.timeout, allow, progress, host.launch)
        )
        return own

    got, meta, shown = timing.time_cells(a, out_dir, plan, checked, guard, host, same)
    record_sides["allowed"] = sorted(f"{c[1]} {c[0]} N={c[2]}" for c in own)
    meta.options["builds"] = builds
    meta.run["sides"] = record_sides
    meta.run["change_means"] = changes.means(got.result.cells)
    first = changeview.section(meta, got.result.cells, checked.plist)
    return timing.published(a, out_dir, plan, checked.plist, got, meta, shown, host.launch, first)
