"""The two sides of a change: the tree being measured (new) and the one it is set against
(old). Both trees' programs run in one set of rounds; the old tree's builds carry the suffix
OLD, so that every cell keeps its place as (build, program, N) and the old tree's build of
the same preset is a build of its own, with its own baseline and A/A pairs."""

OLD = "@old"
RATIO = "new/old"  # how the tables name a program's time over the old tree's


def old(build):
    return build + OLD


def is_old(build):
    return build.endswith(OLD) and build != OLD


def new_of(build):
    """The new tree's name of a build of either side."""
    return build.removesuffix(OLD) if is_old(build) else build


def counterpart(build):
    return new_of(build) if is_old(build) else old(build)


def describe(record):
    """A side's record (meta.run["sides"][side]) in words: its tree and commit."""
    rev = record.get("revision")
    where = record.get("tree")
    against = record.get("against")
    text = f"{against} ({rev[:12]})" if against and not where and rev else where or "?"
    if where and rev:
        text += f" at {rev[:12]}"
    if record.get("dirty"):
        text += " with uncommitted changes"
    if against and where and against != where:
        text = f"{against}: {text}"
    return text


def lines(record):
    """'key: value' lines of the two sides (none for a run that is no change)."""
    if not isinstance(record, dict):
        return []
    return [f"{side} tree: {describe(record[side])}" for side in ("new", "old") if side in record]
