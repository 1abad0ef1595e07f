"""The tests' own model of the programs: matrix files, exact products, the report line and
the generator's value stream, computed in Python.

Shared by every Python test and kept apart from tools/suitelib, so that the tests stay an
independent check of the suite's code.
"""

MASK = 0xFFFFFFFF


def wrap32(value):
    """The signed 32-bit value of an integer taken modulo 2^32."""
    value &= MASK
    return value - (1 << 32) if value & 0x80000000 else value


class Sequence:
    """A deterministic stream of 32-bit words (splitmix64), the same on every machine."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def word(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return (z ^ (z >> 31)) >> 32

    def below(self, lo, hi):
        """A value in [lo, hi]: the word scaled to the range, as matgen does."""
        return lo + ((self.word() * (hi - lo + 1)) >> 32)

    def signed(self):
        """A value over the whole signed 32-bit range."""
        return wrap32(self.word())


def generator_values(seed, lo, hi, count):
    """The first count values matgen writes for a seed and a value range."""
    seq = Sequence(seed)
    return [seq.below(lo, hi) for _ in range(count)]


def random_matrices(n, seed):
    """Two n x n matrices (flat lists, row order) with values over the whole 32-bit range."""
    seq = Sequence(seed)
    return [seq.signed() for _ in range(n * n)], [seq.signed() for _ in range(n * n)]


def matrix_text(n, a, b, seed=None):
    """The matrix file: n, then a and b. With a seed, the numbers are written in every notation
    the syntax allows (decimal with and without '+', octal, hexadecimal in both cases) and
    separated by every kind of white space; without one, in decimal, one row to a line."""
    if seed is None:
        rows = [" ".join(map(str, m[r * n : (r + 1) * n])) for m in (a, b) for r in range(n)]
        return "\n".join([str(n)] + rows) + "\n"
    seq = Sequence(seed)
    spaces = [" ", "\t", "\n", "\v", "\f", "\r", "\r\n", "  \t "]
    parts = [str(n)]
    for v in a + b:
        sign = "-" if v < 0 else ("+" if seq.word() & 1 else "")
        form = seq.word() % 4
        if form == 0 or v == 0:
            digits = str(abs(v))
        elif form == 1:
            digits = "0%o" % abs(v)
        elif form == 2:
            digits = "0x%x" % abs(v)
        else:
            digits = "0X%X" % abs(v)
        parts.append(spaces[seq.word() % len(spaces)])
        parts.append(sign + digits)
    return "".join(parts) + "\n"


def product(n, a, b):
    """C = A x B (flat, row order) from the exact sums of products, wrapped to 32 bits."""
    if n <= 64:
        return [
            wrap32(sum(a[j * n + l] * b[l * n + k] for l in range(n)))
            for j in range(n)
            for k in range(n)
        ]
    # Larger: each row of B as one big integer with a field of `width` bits per column, so that
    # one big multiply-add handles a whole row of C. The values are taken modulo 2^32 (which
    # leaves the wrapped result the same) so that every field is non-negative and never carries
    # into its neighbour: a sum of n products below 2^64 needs fewer than 64 + n.bit_length() bits.
    width = 8 * ((64 + n.bit_length() + 7) // 8)
    step = width // 8
    packed = []
    for l in range(n):
        row = 0
        for k in reversed(range(n)):
            row = (row << width) | (b[l * n + k] & MASK)
        packed.append(row)
    c = []
    for j in range(n):
        acc = 0
        for l in range(n):
            acc += (a[j * n + l] & MASK) * packed[l]
        data = acc.to_bytes(step * n, "little")
        c.extend(wrap32(int.from_bytes(data[k * step : k * step + 4], "little")) for k in range(n))
    return c


def result_text(n, c):
    """The result file: each value right-justified in six characters, a line break per row."""
    return "".join(
        "".join("%6d" % v for v in c[r * n : (r + 1) * n]) + "\n" for r in range(max(n, 0))
    )


WORK = 100000000  # the multiply-adds a run aims at; a test build may set less (BENCH_WORK)


def pass_count(n):
    return max(1, WORK // n // n // n) if n > 0 else 1


def op_count(n):
    return (n * n * n * pass_count(n)) & MASK


def report_line(n, span, ms):
    """The report line for dimension n, the given span and measured milliseconds."""
    ops = op_count(n)
    kops = ops // 1000
    ns = 0 if kops == 0 else ((ms * 1000 + kops // 2) & MASK) // kops  # wraps as the programs do
    return "Dim=%4d, Size=%8d for %8d, Time=%6d mls for %10d of %4d ns\n" % (
        n,
        span,
        (n * n * 12) & MASK,
        ms,
        ops,
        ns,
    )
