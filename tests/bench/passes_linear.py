#!/usr/bin/env python3
"""The frame's timed loop neither merges nor drops passes: under callgrind, the instructions
between the pass marks grow by exactly the same amount for every further pass.

    passes_linear.py VALGRIND PASSBENCH

For each dimension, passbench runs 1, 2 and 4 times a base pass count. The counts must be
a + b*passes exactly, with b at least two instructions per multiply-add (a multiply and an
add) and a, the marks and the loop's set-up, below one pass's cost plus a small constant.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import valgrind_out  # noqa: E402

VALGRIND, PASSBENCH = sys.argv[1], sys.argv[2]
SERIES = [(1, 1000), (2, 500), (8, 40)]  # (dimension, base pass count)
SETUP_LIMIT = 200  # instructions outside the passes: the marks' calls and the loop's set-up


def passes_instructions(dim, passes):
    """Ir of the part callgrind dumped at the closing mark."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        proc = subprocess.run(
            [
                VALGRIND,
                "--tool=callgrind",
                f"--callgrind-out-file={out}",
                PASSBENCH,
                str(dim),
                str(passes),
            ],
            capture_output=True,
            text=True,
            timeout=120,
        )
        if proc.returncode != 0:
            raise AssertionError(
                f"passbench {dim} {passes} under callgrind: exit "
                f"{proc.returncode}\n{proc.stderr[-2000:]}"
            )
        passes_part = valgrind_out.labelled(out, "passes")
    if passes_part is None:
        raise AssertionError(f"passbench {dim} {passes}: no part closed by the passes mark")
    return passes_part["Ir"]


class PassesLinear(unittest.TestCase):
    def test_each_further_pass_costs_the_same(self):
        for dim, base in SERIES:
            with self.subTest(dim=dim):
                one, two, four = (passes_instructions(dim, base * f) for f in (1, 2, 4))
                per_pass, rest = divmod(two - one, base)
                self.assertEqual(rest, 0, f"{two - one} instructions for {base} more passes")
                self.assertEqual(four - two, 2 * (two - one), (one, two, four))
                self.assertGreaterEqual(per_pass, 2 * dim**3)
                setup = one - per_pass * base
                self.assertGreaterEqual(setup, 0)
                self.assertLess(setup, SETUP_LIMIT, (one, per_pass))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
