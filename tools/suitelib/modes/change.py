"""What a change did (suite.py change): the programs of this tree and of another one (a git
revision, by default HEAD, or a folder) timed in one run, each next to the same program of
the other tree in every round, with both trees' baselines and A/A pairs as a timing run has
them. The answer is each program's new/old time with its interval, corrected for the number
of cells, then both trees' penalties."""

import sys
from pathlib import Path
from types import SimpleNamespace

from ..analysis import change as changes
from ..core import sides
from ..core.errors import Failure
from ..core.meta import TimingMeta
from ..output import changeview
from ..output.progress import Progress
from ..running import machine, pin, rounds, sameresult, trees, workspace
from . import common, resume, run as timing, runcounts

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
KEPT = timing.RESUME.kept + ("against", "allow_different")


def _stored_options(meta):
    """The interrupted change's options under the parser's names: its builds without the old
    side's, which it was given without."""
    was = dict(meta.options)
    if isinstance(was.get("builds"), list):
        was["builds"] = [b for b in was["builds"] if not sides.is_old(str(b))]
    return was


RESUME = resume.Kind(
    "change",
    "a change's timing run",
    None,
    ("options", "run"),
    KEPT,
    lambda key: common.UNSET if key == "cpu" else None,
    _stored_options,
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
    timing.add_options(p)
    for action in p._actions:
        if action.dest == "out":
            action.help = f"output folder (default: {common._short(OUT)})"
        if action.dest in ("quick", "max_time"):
            caps = ((timing.MAX_TIME, MAX_TIME), (timing.QUICK["max_time"], QUICK["max_time"]))
            for was, now in caps:
                for form in ("default {}", "--quick {}", "max-time {} s"):
                    action.help = action.help.replace(form.format(was), form.format(now))


def check(p, a):
    """The defaults, as a timing run fills them in (the quick run's cap doubled); the old
    side's revision verified. Returns the list of programs and, for --resume, the
    interrupted run's summary."""
    summary, was, given = resume.begin(p, a, RESUME)
    if summary and not isinstance(summary.meta.run.get("sides"), dict):
        p.error(f"--resume: {a.resume} holds a timing run, not a change's: suite.py --resume")
    if a.cpu == common.UNSET:
        a.cpu = pin.default()
    a.quick = bool(a.quick)
    a.allow_different = bool(a.allow_different)
    quick = QUICK if a.quick else {}
    if a.builds is None and quick:
        a.builds = list(quick["builds"])
    plist = common.select(
        p, a, quick.get("dims", timing.DIMS), OUT, quick.get("peers", True), studies=False
    )
    if any(sides.is_old(b) for b in a.builds):
        p.error(f"--builds: a build name ending in {sides.OLD} is the old side's")
    if a.max_time is None:
        a.max_time = quick.get("max_time", MAX_TIME)
    if a.min_time is None:
        a.min_time = timing.MIN_TIME
    if a.against is None:
        a.against = "HEAD"
    resume.agree(p, a, was, given, "change")
    return plist, summary


def main(p, a, host):
    plist, summary = check(p, a)
    return common.guarded(
        a.out,
        lambda out_dir, guard: change_suite(a, out_dir, plist, summary, guard, host),
        "the rounds began: nothing was measured",
        host,
    )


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


def change_suite(a, out_dir, plist, was, guard, host):
    progress = Progress()
    was_sides = was.meta.run.get("sides") if was else None
    folders, record_sides = prepare(a, out_dir, progress, was_sides, host.launch)
    builds = list(folders)
    found, missing = programs(folders, a)
    for m in missing:
        print(f"missing: {m}", file=sys.stderr)
    cells, skipped = workspace.plan(builds, a.dims, a.programs, found, plist)
    planned = set(cells)
    if not any((sides.old(b), p, n) in planned for b, p, n in cells):
        raise Failure("nothing to compare: no program found in both trees' builds")
    matgen = workspace.find_matgen(a.build_root, a.builds, a.matgen)
    if not matgen:
        raise Failure("no matgen found in this tree's builds (give --matgen)")
    info = {b: machine.build_info(str(f), host.launch) for b, f in folders.items()}
    bins = resume.binaries(found)
    scope = SimpleNamespace(builds=builds, programs=a.programs, dims=a.dims)
    runs, spent, resumed = timing.taken_over(was, out_dir, scope, info, bins, a.rounds, "change")
    everywhere, cpu, pin_line, files = timing.start(
        a, out_dir, cells, matgen, progress, not was, host.launch
    )
    check_dir = out_dir / "work" / WORK / "results"
    check_dir.mkdir(parents=True, exist_ok=True)
    own = sameresult.check(
        sameresult.pairs(cells, found),
        files,
        check_dir,
        a.timeout,
        a.allow_different,
        progress,
        host.launch,
    )
    files.update(own)
    counts = runcounts.Counts(a, out_dir, found, bins, plist, cells, host)
    counts.start(files, cpu, everywhere)
    limits = timing.calibration(a, was, folders, host.launch)
    work = rounds.Work(cells, found, files, a, out_dir, plist, host)
    stop, tally = rounds.Stop(a.rounds, a.max_time), rounds.Tally(runs, spent)
    got = timing.measure(work, stop, tally, limits, guard, progress, counts)
    kept, result = got.kept, got.result
    record_sides["allowed"] = sorted(f"{c[1]} {c[0]} N={c[2]}" for c in own)
    meta = TimingMeta(
        machine=machine.machine(),
        builds=common.builds_meta(info, kept),
        binaries=bins,
        options={**{key: getattr(a, key) for key in KEPT}, "builds": builds},
        run={
            **timing.run_record(got.record, pin_line, cpu, counts, resumed if was else None),
            "sides": record_sides,
            "change_means": changes.means(result.cells),
        },
        noise=result.noise,
        calibration=limits,
    )
    meta.interrupted = got.interruption(common.resume_command("change", out_dir))
    failures = [r for r in kept if not r.ok]
    view = {
        "details": a.details,
        "counts": a.counts,
        "first": changeview.section(meta, result.cells, plist),
        "reasons": runcounts.reasons_of(result.cells, got.counted, plist),
    }
    not_run = missing + skipped
    code = timing.publish(
        out_dir, meta, result.cells, kept, failures, not_run, a.gnuplot, plist, host.launch, view
    )
    return got.interrupted.code if got.interrupted else code
