"""End-to-end tests of the benchmark programs in one build: run each program on matrix files and
check its exit code, report line and result file.

    python3 end_to_end.py BIN_DIR [--program NAME] [--work W] [--sanitized] [unittest arguments]

With --program, only that program of the list is run: CTest runs one case per program, so that
the programs run in parallel. A method's name among the unittest arguments runs only that one
(ProgramTest.test_example). --sanitized says the programs are built with AddressSanitizer, under which no address-space
limit can be set. --work W gives the multiply-adds the build's runs aim at (10^8 unless the build
sets less).

Nothing here is timed: the milliseconds are read from the report line and the rest of the line
is checked against them.
"""

import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracle as matrices  # noqa: E402
import programs  # noqa: E402


class Size:
    """The list's size field: the value after "Size=" for a dimension, or None when it depends
    on where the heap put the blocks."""

    def __init__(self, field):
        self.field = field

    def __call__(self, n):
        if isinstance(self.field, int):
            return self.field
        if self.field == "elements":
            return 12 * n * n & matrices.MASK if n > 0 else 0
        return None  # "heap"

    def without_elements(self):
        """ "Size=" of a run that reads no element: an array program then obtains no block at all."""
        return self.field if isinstance(self.field, int) else 0


def program_table(only=None):
    """(name, largest dimension it runs or None for any, its Size) for every listed program, or
    for the one named."""
    out = [(p["name"], p["limit"], Size(p["size"])) for p in programs.entries()]
    return [p for p in out if only is None or p[0] == only]


PROGRAMS = program_table()

N40 = 40
LARGE = 200
SQUARE = N40 * N40


def full_a(seed):
    """A complete first matrix of the 40 x 40 files, values over the whole 32-bit range."""
    return matrices.random_matrices(N40, seed)[0]


def text_of(a, rest, space=" "):
    """A 40 x 40 file: N, all of A, then the text rest where B begins."""
    return space.join(["40", " ".join(map(str, a)), rest])


BIN_DIR = None
# Built with the sanitizers: no address-space limit applies (their shadow memory needs more).
SANITIZED = False
TIME = re.compile(r", Time= *(\d+) mls for ")
SIZE = re.compile(r", Size= *(-?\d+) for ")


class Run:
    def __init__(self, returncode, stdout, result):
        self.returncode = returncode
        self.stdout = stdout
        self.result = result  # the result file's text, None when it does not exist


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="bench-e2e-")
        self.dir = self.tmp.name
        self.matrix = os.path.join(self.dir, "matrix.txt")
        self.result = os.path.join(self.dir, "result.txt")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, text):
        with open(self.matrix, "w", newline="") as f:
            f.write(text)

    def run_program(self, name, args=None, stdout=subprocess.PIPE, address_space=None):
        if args is None:
            args = [self.matrix, self.result]
        if os.path.exists(self.result):
            os.remove(self.result)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

        done = subprocess.run(
            [os.path.join(BIN_DIR, name)] + args,
            stdout=stdout,
            stderr=subprocess.PIPE,
            cwd=self.dir,
            timeout=300,
            preexec_fn=limit if address_space else None,
        )
        self.assertEqual(done.stderr, b"", "the programs have no message texts")
        result = None
        if os.path.exists(self.result):
            with open(self.result, "rb") as f:
                result = f.read().decode()
        out = done.stdout.decode() if done.stdout is not None else None
        return Run(done.returncode, out, result)

    def check_report(self, line, n, span):
        """The whole line, literals and widths included, given its own milliseconds. span is a
        Size, or the value itself, or None for whatever the line says."""
        time = TIME.search(line)
        self.assertIsNotNone(time, line)
        if isinstance(span, Size):
            span = span(n)
        if span is None:
            size = SIZE.search(line)
            self.assertIsNotNone(size, line)
            span = int(size.group(1))
        self.assertEqual(line, matrices.report_line(n, span, int(time.group(1))))

    def check_run(self, text, n, a, b):
        """A complete run: exit code 0, the report line and the exact product."""
        self.write(text)
        expected = matrices.result_text(n, matrices.product(n, a, b))
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program(name)
                self.assertEqual(run.returncode, 0)
                self.check_report(run.stdout, n, span)
                self.assertEqual(run.result, expected)

    def test_example(self):
        self.write("2 1 2 3 4 5 6 7 8")
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program(name)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.result, "    19    22\n    43    50\n")
                self.assertTrue(run.stdout.startswith("Dim=   2, Size="), run.stdout)
                self.assertIn(" for       48, Time=", run.stdout)
                self.assertIn(" mls for %10d of " % matrices.op_count(2), run.stdout)
                self.check_report(run.stdout, 2, span)

    def test_no_dimension(self):
        # An empty file, only white space, a zero and a word all leave N at 0: an empty product.
        for text in ["", " \n\t", "0", "0 1 2 3", "word 2 1 2 3 4"]:
            with self.subTest(text=text):
                self.write(text)
                for name, limit, span in PROGRAMS:
                    with self.subTest(program=name):
                        run = self.run_program(name)
                        self.assertEqual(run.returncode, 0)
                        self.check_report(run.stdout, 0, span.without_elements())
                        self.assertEqual(run.result, "")

    def test_negative_dimension(self):
        self.write("-5 1 2 3 4")
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program(name)
                self.assertEqual(run.returncode, 0)
                self.assertTrue(run.stdout.startswith("Dim=  -5,"), run.stdout)
                self.assertIn(" for      300, ", run.stdout)
                self.assertIn(" for 4294967171 of ", run.stdout)
                self.check_report(run.stdout, -5, span.without_elements())
                self.assertEqual(run.result, "")

    # Where the size of the product does not matter, the files are 40 x 40 with A written out
    # in full: any N > 0 costs 10^8 multiply-adds, and a small N adds the cost of many passes.

    def test_input_ending_early(self):
        # A short file, and a word among the numbers: what is missing or follows the word is 0.
        a = full_a(3)
        ending = [10, 11] + [0] * (SQUARE - 2)
        self.check_run(text_of(a, "10 11"), N40, a, ending)
        self.check_run(text_of(a, "10 11 x 13 14"), N40, a, ending)
        self.check_run("40 1 2 3 4 5 0x", N40, [1, 2, 3, 4, 5] + [0] * (SQUARE - 5), [0] * SQUARE)

    def test_number_notations(self):
        # 010, 0x1F, -0x10 and 4294967297 read as 8, 31, -16 and 1; 08 as 0, then 8.
        a = full_a(4)
        b = [8, 31, -16, 1, 0, 8, 1, 2] + [0] * (SQUARE - 8)
        self.check_run(text_of(a, "010 0x1F\t-0x10\v4294967297\f08 +1\r\n2", "\r\n"), N40, a, b)
        a, b = matrices.random_matrices(9, 11)
        self.check_run(matrices.matrix_text(9, a, b, seed=12), 9, a, b)

    def test_wrap_around(self):
        # 65536 * 65536 wraps to 0, so C(0, 0) is A(0, 1) * B(1, 0) = 3; sums of full-range values
        # wrap as well.
        a, b = [0] * SQUARE, [0] * SQUARE
        a[0], a[1], b[0], b[N40] = 65536, 1, 65536, 3
        self.check_run(matrices.matrix_text(N40, a, b), N40, a, b)
        a, b = matrices.random_matrices(37, 1)
        self.check_run(matrices.matrix_text(37, a, b), 37, a, b)

    def test_result_file_is_replaced(self):
        self.write("0")
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                with open(self.result, "w") as f:
                    f.write("x" * 1000)
                done = subprocess.run(
                    [os.path.join(BIN_DIR, name), self.matrix, self.result],
                    stdout=subprocess.DEVNULL,
                    timeout=300,
                )
                self.assertEqual(done.returncode, 0)
                self.assertEqual(os.path.getsize(self.result), 0)

    def test_large_dimension(self):
        # A static program at the largest N its arrays hold. The others at N = LARGE, whose rows
        # take several steps of the block store's series more than N = 40's, in the sanitizer
        # build: agree.py runs every other build's programs at N = 64 to 512, but not that one.
        for name, limit, span in PROGRAMS:
            if limit is None and not SANITIZED:
                continue
            n = limit or LARGE
            with self.subTest(program=name, n=n):
                a, b = matrices.random_matrices(n, n)
                self.write(matrices.matrix_text(n, a, b))
                run = self.run_program(name)
                self.assertEqual(run.returncode, 0)
                self.check_report(run.stdout, n, span)
                self.assertEqual(run.result, matrices.result_text(n, matrices.product(n, a, b)))

    def test_dimension_above_the_arrays(self):
        # Refused right after N is read: exit code 1, no report line, no result file.
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                if limit is None:
                    continue
                for n in [limit + 1, 2147483647]:
                    self.write("%d 1 2 3" % n)
                    run = self.run_program(name)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stdout, "")
                    self.assertIsNone(run.result)

    def test_out_of_memory(self):
        # Storage for N = 20000 (1.6 GB a matrix) does not fit in a 256 MiB address space: the
        # run fails before any output, with no result file and no message. An array program ends
        # when a growth fails, a peer refuses N once its storage cannot be had.
        if SANITIZED:
            self.skipTest("no address-space limit for sanitized programs")
        self.write("20000 1 2 3")
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                if limit is not None:
                    continue
                run = self.run_program(name, address_space=256 << 20)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stdout, "")
                self.assertIsNone(run.result)

    def test_arguments_and_files(self):
        # Dimension 0 where the product does not matter: a run with N > 0 costs 10^8 multiply-adds.
        self.write("0")
        os.mkdir(os.path.join(self.dir, "subdir"))
        cases = [
            ("no arguments", [], 1, False, None),
            ("one argument", [self.matrix], 1, False, None),
            (
                "missing matrix file",
                [os.path.join(self.dir, "absent"), self.result],
                1,
                False,
                None,
            ),
            (
                "directory as matrix file",
                [os.path.join(self.dir, "subdir"), self.result],
                1,
                False,
                None,
            ),
            (
                "uncreatable result file",
                [self.matrix, os.path.join(self.dir, "absent", "r")],
                1,
                True,
                None,
            ),
            ("extra arguments", [self.matrix, self.result, "more", "still"], 0, True, ""),
        ]
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                for label, args, code, reports, result in cases:
                    with self.subTest(case=label):
                        run = self.run_program(name, args)
                        self.assertEqual(run.returncode, code)
                        if reports:
                            self.check_report(run.stdout, 0, span)
                        else:
                            self.assertEqual(run.stdout, "")
                        self.assertEqual(run.result, result)

    def test_full_device(self):
        # A failed write is not a success: exit code 1 when the result file cannot be written, and
        # when the report line cannot, though the result file is then complete. N = 40 keeps the
        # passes few: the size of the product does not matter here.
        a, b = matrices.random_matrices(40, 2)
        self.write(matrices.matrix_text(40, a, b))
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                run = self.run_program(name, [self.matrix, "/dev/full"])
                self.assertEqual(run.returncode, 1)
                self.check_report(run.stdout, 40, span)
        expected = matrices.result_text(40, matrices.product(40, a, b))
        for name, limit, span in PROGRAMS:
            with self.subTest(program=name):
                with open("/dev/full", "wb") as full:
                    run = self.run_program(name, stdout=full)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.result, expected)


def main():
    global BIN_DIR, PROGRAMS, SANITIZED
    args = sys.argv[1:]
    if not args:
        sys.exit(
            "usage: end_to_end.py BIN_DIR [--program NAME] [--work W] [--sanitized] "
            "[unittest arguments]"
        )
    BIN_DIR = os.path.abspath(args.pop(0))
    if "--sanitized" in args:
        args.remove("--sanitized")
        SANITIZED = True
    if "--work" in args:
        at = args.index("--work")
        matrices.WORK = int(args[at + 1])
        del args[at : at + 2]
    if args[:1] == ["--program"] and len(args) >= 2:
        PROGRAMS = program_table(args[1])
        if not PROGRAMS:
            sys.exit("not in the program list: %s" % args[1])
        args = args[2:]
    missing = [
        name for name, _, _ in PROGRAMS if not os.access(os.path.join(BIN_DIR, name), os.X_OK)
    ]
    if missing:
        sys.exit("not built in %s: %s" % (BIN_DIR, ", ".join(missing)))
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


if __name__ == "__main__":
    main()
