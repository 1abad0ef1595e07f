"""The builds of one set of flags under two compilers: a build named NAME-clang is the build
NAME (GCC) with Clang in place of GCC, the same flags otherwise. The suite runs the two side
by side and sets the Clang figure against the GCC one."""

SUFFIX = "-clang"
RATIO = "clang/gcc"  # how the tables name the Clang figure over the GCC one
GCC = "gcc"  # whom a Clang build's cell is set against, in the headline's words


def gcc_twin(build):
    """The GCC build of a Clang build's flags, or None for a build that is not a Clang one."""
    return build.removesuffix(SUFFIX) if build.endswith(SUFFIX) and build != SUFFIX else None


def flags_of(build):
    """The build's flags, named as the GCC build of them: what the two compilers share."""
    return gcc_twin(build) or build


def other(build):
    """The same flags under the other compiler."""
    return gcc_twin(build) or build + SUFFIX
