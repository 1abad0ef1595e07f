"""Build names: the two sides of a change and the two compilers of one set of flags.

The tree being measured is the new side, the one it is set against the old. Both trees'
programs run in one set of rounds; the old tree's builds carry the suffix OLD, so that every
cell keeps its place as (build, program, N) and the old tree's build of the same preset is a
build of its own, with its own baseline and A/A pairs.

A build named NAME-clang is the build NAME (GCC) with Clang in place of GCC, the same flags
otherwise. The suite runs the two side by side and sets the Clang figure against the GCC one.
The old tree's builds pair the same way among themselves."""

OLD = "@old"
RATIO = "new/old"  # how the tables name a program's time over the old tree's
CLANG = "-clang"
CLANG_RATIO = "clang/gcc"  # how the tables name the Clang figure over the GCC one
GCC = "gcc"  # whom a Clang build's cell is set against, in the headline's words


def old(build):
    return build + OLD


def is_old(build):
    return build.endswith(OLD) and build != OLD


def new_of(build):
    """The new tree's name of a build of either side."""
    return build.removesuffix(OLD) if is_old(build) else build


def counterpart(build):
    return new_of(build) if is_old(build) else old(build)


def gcc_twin(build):
    """The GCC build of a Clang build's flags, on the same side; None for no Clang build."""
    name, side = new_of(build), build[len(new_of(build)) :]
    return name.removesuffix(CLANG) + side if name.endswith(CLANG) and name != CLANG else None


def flags_of(build):
    """Named as the new tree's GCC build of them: what both compilers and sides share."""
    return new_of(gcc_twin(build) or build)


def other_compiler(build):
    """The build of the same flags and side under the other compiler."""
    name = new_of(build)
    return gcc_twin(build) or name + CLANG + build[len(name) :]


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
