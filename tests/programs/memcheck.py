"""One program under valgrind memcheck over the edge files: a negative dimension, a word where the
dimension belongs (N stays 0, as a dimension of 0 leaves it), and a file that ends inside A. Every
run must exit 0 with no error and with nothing left on the heap at exit, not even reachable
blocks.

    python3 memcheck.py VALGRIND BIN_DIR --program NAME

Each run costs valgrind's start, about a second, and the short file 10^8 multiply-adds besides,
as any N > 0 does. Its N of 40 keeps the passes few (each pass costs its loop set-up again) and
still grows every row and column.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import programs  # noqa: E402

VALGRIND = BIN_DIR = NAME = None
EDGE_FILES = [
    ("N = -1", "-1 5 6\n"),
    ("a word", "word 2 1 2 3 4\n"),
    ("a short file", "40 1 2 3 4 5"),
]


class MemcheckTest(unittest.TestCase):
    def test_edge_files(self):
        with tempfile.TemporaryDirectory(prefix="bench-memcheck-") as tmp:
            matrix = os.path.join(tmp, "matrix.txt")
            for what, text in EDGE_FILES:
                with self.subTest(what):
                    with open(matrix, "w") as f:
                        f.write(text)
                    done = subprocess.run(
                        [
                            VALGRIND,
                            "--error-exitcode=99",
                            "--leak-check=full",
                            "--show-leak-kinds=all",
                            "--errors-for-leak-kinds=all",
                            os.path.join(BIN_DIR, NAME),
                            matrix,
                            os.path.join(tmp, "result.txt"),
                        ],
                        capture_output=True,
                        text=True,
                        timeout=600,
                    )
                    if "Fatal error at startup" in done.stderr:
                        self.fail(
                            "valgrind cannot run 32-bit programs here: install libc6-dbg:i386"
                        )
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("ERROR SUMMARY: 0 errors", done.stderr)
                    self.assertIn("in use at exit: 0 bytes in 0 blocks", done.stderr)


def main():
    global VALGRIND, BIN_DIR, NAME
    args = sys.argv[1:]
    if len(args) < 4 or args[2] != "--program":
        sys.exit("usage: memcheck.py VALGRIND BIN_DIR --program NAME")
    VALGRIND, BIN_DIR, NAME = args[0], os.path.abspath(args[1]), args[3]
    if NAME not in programs.by_name():
        sys.exit("not in the program list: %s" % NAME)
    unittest.main(argv=[sys.argv[0]] + args[4:], verbosity=2)


if __name__ == "__main__":
    main()
