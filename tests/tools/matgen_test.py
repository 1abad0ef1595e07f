"""The matrix generator: deterministic files, value range, reference product."""

import os
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracle  # noqa: E402

MATGEN = os.environ["MATGEN"]
STATIC500 = os.environ.get("STATIC500")
VALGRIND = os.environ.get(
    "VALGRIND"
)  # set where memcheck runs  # a real program to agree with, when it is built
INT_MIN, INT_MAX = -(2**31), 2**31 - 1


class MatgenTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def matgen(self, *args, ok=True):
        proc = subprocess.run([MATGEN, *map(str, args)], capture_output=True, text=True)
        if ok:
            self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc

    def generate(self, n, *options, name="m.txt"):
        self.matgen(*options, n, self.path(name))
        with open(self.path(name), "rb") as f:
            return f.read()

    def numbers(self, data):
        values = [int(t) for t in data.split()]
        n = values[0]
        self.assertEqual(len(values), 1 + 2 * n * n)
        return n, values[1 : 1 + n * n], values[1 + n * n :]

    def test_same_seed_same_file_other_seed_other_file(self):
        first = self.generate(20, "--seed", 42, name="a.txt")
        self.assertEqual(first, self.generate(20, "--seed", 42, name="b.txt"))
        self.assertNotEqual(first, self.generate(20, "--seed", 43, name="c.txt"))

    def test_values_follow_splitmix64_on_every_machine(self):
        # The generator is part of the file format: a seed names the same matrices everywhere.
        for n, seed, lo, hi in (
            (2, 1, INT_MIN, INT_MAX),
            (5, 99, -7, 1000),
            (3, 2**64 - 1, 0, 1),
        ):
            with self.subTest(seed=seed, lo=lo, hi=hi):
                _, a, b = self.numbers(self.generate(n, "--seed", seed, "--min", lo, "--max", hi))
                self.assertEqual(a + b, oracle.generator_values(seed, lo, hi, 2 * n * n))

    def test_layout_n_then_a_then_b_by_rows(self):
        lines = self.generate(3).decode().splitlines()
        self.assertEqual(lines[0], "3")
        self.assertEqual(len(lines), 1 + 2 * 3)
        self.assertTrue(all(len(line.split()) == 3 for line in lines[1:]))

    def test_values_stay_in_the_range_and_reach_both_ends(self):
        for lo, hi in ((-3, 3), (0, 0), (INT_MIN, INT_MIN + 1), (INT_MAX - 1, INT_MAX)):
            with self.subTest(lo=lo, hi=hi):
                _, a, b = self.numbers(self.generate(12, "--min", lo, "--max", hi))
                self.assertEqual(set(a + b), set(range(lo, hi + 1)))

    def test_default_range_is_the_whole_int32_range(self):
        _, a, b = self.numbers(self.generate(60))
        values = a + b
        self.assertTrue(all(INT_MIN <= v <= INT_MAX for v in values))
        # 7200 draws: both signs, and values within 1% of both extremes, are all but certain.
        self.assertLess(min(values), INT_MIN * 0.99)
        self.assertGreater(max(values), INT_MAX * 0.99)

    def test_reference_product_of_hand_checked_cases(self):
        cases = [
            ("2 1 2 3 4 5 6 7 8", "    19    22\n    43    50\n"),
            (
                "3  1 2 3  4 5 6  7 8 9   9 8 7  6 5 4  3 2 1",
                "    30    24    18\n    84    69    54\n   138   114    90\n",
            ),
            (
                "3  -1 0 2  0 3 0  5 0 -4   1 -2 0  0 1 7  3 0 -1",
                "     5     2    -2\n     0     3    21\n    -7   -10     4\n",
            ),
            ("1 123456 10", "1234560\n"),  # wider than six: no blank before it
            ("0", ""),
        ]
        for text, expected in cases:
            with self.subTest(matrix=text):
                with open(self.path("in.txt"), "w") as f:
                    f.write(text)
                self.matgen("--product", self.path("in.txt"), self.path("out.txt"))
                with open(self.path("out.txt")) as f:
                    self.assertEqual(f.read(), expected)

    def test_reference_product_wraps_to_32_bits_at_the_extremes(self):
        cases = [
            (1, [INT_MIN], [INT_MIN], [0]),  # 2^62
            (1, [INT_MAX], [INT_MAX], [1]),  # 2^62 - 2^32 + 1
            (1, [INT_MIN], [INT_MAX], [INT_MIN]),  # -2^62 + 2^31
            (3, [INT_MAX] * 9, [INT_MAX] * 9, [3] * 9),
            (2, [INT_MIN] * 4, [INT_MIN] * 4, [0] * 4),  # 2^63: overflows int64 too
            (
                2,
                [INT_MIN, INT_MAX, -1, 1],
                [INT_MAX, 1, INT_MIN, -1],
                oracle.product(2, [INT_MIN, INT_MAX, -1, 1], [INT_MAX, 1, INT_MIN, -1]),
            ),
        ]
        for n, a, b, c in cases:
            with self.subTest(a=a, b=b):
                with open(self.path("in.txt"), "w") as f:
                    f.write(" ".join(map(str, [n, *a, *b])))
                self.matgen("--product", self.path("in.txt"), self.path("out.txt"))
                with open(self.path("out.txt")) as f:
                    self.assertEqual(f.read(), oracle.result_text(n, c))

    def test_expected_file_matches_an_exact_product_of_the_generated_matrices(self):
        for n, options in ((9, ()), (16, ("--min", -1000, "--max", 1000)), (1, ())):
            with self.subTest(n=n, options=options):
                self.matgen(*options, "--expected", self.path("c.txt"), n, self.path("m.txt"))
                with open(self.path("m.txt")) as f:
                    _, a, b = self.numbers(f.read())
                with open(self.path("c.txt")) as f:
                    self.assertEqual(f.read(), oracle.result_text(n, oracle.product(n, a, b)))

    @unittest.skipUnless(STATIC500, "bench_static500 is not built")
    def test_expected_file_agrees_with_a_program(self):
        for n in (1, 2, 7, 33):
            with self.subTest(n=n):
                self.matgen("--seed", n, "--expected", self.path("c.txt"), n, self.path("m.txt"))
                proc = subprocess.run(
                    [STATIC500, self.path("m.txt"), self.path("r.txt")], capture_output=True
                )
                self.assertEqual(proc.returncode, 0)
                with open(self.path("c.txt"), "rb") as want, open(self.path("r.txt"), "rb") as got:
                    self.assertEqual(got.read(), want.read())

    def test_bad_input_is_an_error_not_a_silent_zero(self):
        element = "missing or malformed element"
        cases = [
            ("too few numbers", "2 1 2 3", element),
            # the largest N with three numbers: missing, not an allocation that fails
            ("a short file with a large N", "46340\n1 2 3\n", element),
            ("a word", "1 5 x", element),
            ("hexadecimal", "1 0x10 1", element),
            ("negative dimension", "-1", "dimension out of range"),
            ("empty", "", "missing or malformed dimension"),
        ]
        for what, text, message in cases:
            with self.subTest(what):
                with open(self.path("in.txt"), "w") as f:
                    f.write(text)
                proc = self.matgen("--product", self.path("in.txt"), self.path("out.txt"), ok=False)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, "matgen: %s: %s\n" % (self.path("in.txt"), message))

    def test_bad_arguments_are_refused(self):
        cases = [
            ("no arguments", []),
            ("one argument", [3]),
            ("dimension not a number", ["x", self.path("m.txt")]),
            ("negative dimension", [-2, self.path("m.txt")]),
            ("minimum above maximum", ["--min", 5, "--max", 4, 3, self.path("m.txt")]),
            ("value out of int32", ["--max", 2**31, 3, self.path("m.txt")]),
            ("unwritable file", [3, os.path.join(self.dir, "no", "such", "dir.txt")]),
            ("expected file unwritable", ["--expected", "/dev/full", 3, self.path("m.txt")]),
            (
                "expected file is the matrix file",
                ["--expected", self.path("m.txt"), 3, self.path("m.txt")],
            ),
            (
                "expected file is the matrix file, spelt otherwise",
                ["--expected", os.path.join(self.dir, ".", "m.txt"), 3, self.path("m.txt")],
            ),
        ]
        for what, args in cases:
            with self.subTest(what):
                proc = self.matgen(*args, ok=False)
                self.assertNotEqual(proc.returncode, 0)
                self.assertFalse(os.path.exists(self.path("m.txt")))

    def test_a_result_file_that_is_the_matrix_file_is_refused(self):
        # Under another name too: the product must never replace the matrices it belongs to.
        # The refusal comes before anything is written, so the matrix file stays as it was (or
        # stays absent, where a link points at where it is yet to be written).
        matrix = self.path("m.txt")
        os.mkdir(self.path("sub"))
        os.symlink("m.txt", self.path("link"))
        with open(matrix, "w") as f:
            f.write("2 1 2 3 4 5 6 7 8\n")
        os.link(matrix, self.path("hard"))
        os.symlink(self.dir, self.path("dirlink"))
        os.symlink("new.txt", self.path("dangling"))
        cases = [
            ("the same path", matrix, matrix),
            ("another spelling", matrix, os.path.join(self.dir, "sub", "..", "m.txt")),
            ("a symbolic link to it", matrix, self.path("link")),
            ("a hard link to it", matrix, self.path("hard")),
            ("through a linked directory", matrix, os.path.join(self.dir, "dirlink", "m.txt")),
            ("a link to where it is yet to go", self.path("new.txt"), self.path("dangling")),
            (
                "a linked directory, the file yet to go",
                self.path("fresh.txt"),
                os.path.join(self.dir, "dirlink", "fresh.txt"),
            ),
        ]
        for what, target, expected in cases:
            with self.subTest(what):
                existed = os.path.exists(target)
                proc = self.matgen("--expected", expected, 3, target, ok=False)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(
                    proc.stderr,
                    "matgen: --expected %s names the matrix file %s\n" % (expected, target),
                )
                if existed:
                    with open(target) as f:
                        self.assertEqual(f.read(), "2 1 2 3 4 5 6 7 8\n")
                else:
                    self.assertFalse(os.path.exists(target))
        # Nor does --product write over the file it reads, under any of the names that exist.
        for what, target, result in cases[:5]:
            with self.subTest("--product: " + what):
                proc = self.matgen("--product", target, result, ok=False)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(
                    proc.stderr,
                    "matgen: the result file %s names the matrix file %s\n" % (result, target),
                )
                with open(matrix) as f:
                    self.assertEqual(f.read(), "2 1 2 3 4 5 6 7 8\n")
        # The same name in another directory is another file.
        self.matgen("--expected", self.path("sub/m.txt"), 2, matrix)
        with open(matrix) as f:
            _, a, b = self.numbers(f.read())
        with open(self.path("sub/m.txt")) as f:
            self.assertEqual(f.read(), oracle.result_text(2, oracle.product(2, a, b)))

    @unittest.skipUnless(VALGRIND, "valgrind memcheck runs in the portable build")
    def test_error_paths_release_everything(self):
        # Every way out returns through main: nothing allocated is left, not even reachable.
        with open(self.path("m2.txt"), "w") as f:
            f.write("2 1 2 3 4 5 6 7 8\n")
        with open(self.path("short.txt"), "w") as f:
            f.write("46340 1 2\n")
        cases = [
            ("matrix file unwritable", [3, "/dev/full"], 1),
            ("product unwritable", ["--product", self.path("m2.txt"), "/dev/full"], 1),
            ("expected file unwritable", ["--expected", "/dev/full", 3, self.path("m.txt")], 1),
            (
                "expected file is the matrix file",
                ["--expected", self.path("m.txt"), 3, self.path("m.txt")],
                1,
            ),
            ("short file", ["--product", self.path("short.txt"), self.path("out.txt")], 1),
            ("bad number", ["--seed", "x", 3, self.path("m.txt")], 1),
            ("bad usage", ["--product", self.path("m2.txt")], 2),
        ]
        for what, args, code in cases:
            with self.subTest(what):
                proc = subprocess.run(
                    [
                        VALGRIND,
                        "--leak-check=full",
                        "--show-leak-kinds=all",
                        "--errors-for-leak-kinds=all",
                        "--error-exitcode=99",
                        MATGEN,
                        *map(str, args),
                    ],
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(proc.returncode, code, proc.stderr)
                self.assertIn("in use at exit: 0 bytes in 0 blocks", proc.stderr)


if __name__ == "__main__":
    unittest.main()
