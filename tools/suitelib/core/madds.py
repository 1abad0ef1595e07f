"""The programs' own arithmetic: passes, multiply-adds (exact, and as printed: wrapped to 32
bits), nominal size, ns figure."""

WORK = 100_000_000  # multiply-adds a run aims at
WORD = 1 << 32


def iterations(n):
    """Passes for dimension n: about WORK multiply-adds, at least one."""
    if n <= 0:
        return 1
    return max(1, WORK // n // n // n)


def exact_ops(n):
    return n * n * n * iterations(n)


def reported_ops(n):
    return exact_ops(n) % WORD


def ops_wrap(n):
    """The printed operation count (and so the program's own figure) is wrong."""
    return exact_ops(n) >= WORD


def nominal(n):
    """Bytes of three n x n matrices of 4-byte integers."""
    return 12 * n * n


def program_ns(ms, ops):
    """The rounded ns per multiply-add a program prints, in its 32-bit arithmetic."""
    kops = ops // 1000
    if kops == 0:
        return 0
    return ((ms * 1000 % WORD) + kops // 2) % WORD // kops


def ns_per_op(ms, runs, n):
    """From measured milliseconds of `runs` runs and the exact count."""
    return ms * 1e6 / (runs * exact_ops(n))


# The first N whose printed count wraps, from WORK.
FIRST_WRAP = next(n for n in range(1, WORD) if ops_wrap(n))
