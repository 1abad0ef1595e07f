"""The builds of one set of flags under two compilers: a build named NAME-clang is the build
NAME (GCC) with Clang in place of GCC, the same flags otherwise. The suite runs the two side
by side and sets the Clang figure against the GCC one. The old tree's builds of a change
(sides.py) pair the same way among themselves."""

from . import sides

SUFFIX = "-clang"
RATIO = "clang/gcc"  # how the tables name the Clang figure over the GCC one
GCC = "gcc"  # whom a Clang build's cell is set against, in the headline's words


def gcc_twin(build):
    """The GCC build of a Clang build's flags, on the same side; None for no Clang build."""
    name, side = sides.new_of(build), build[len(sides.new_of(build)) :]
    return name.removesuffix(SUFFIX) + side if name.endswith(SUFFIX) and name != SUFFIX else None


def flags_of(build):
    """Named as the new tree's GCC build of them: what both compilers and sides share."""
    return sides.new_of(gcc_twin(build) or build)


def other(build):
    name = sides.new_of(build)
    return gcc_twin(build) or name + SUFFIX + build[len(name) :]
