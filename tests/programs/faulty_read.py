"""The programs over a failing disk and over short reads: read() is replaced by a preloaded shim
(read_shim.cpp) that fails with EIO after K bytes, or hands out the file in short pieces.

    python3 faulty_read.py BIN_DIR SHIM --program NAME [--sanitized] [unittest arguments]

A read error is not the end of the data: the run ends with exit code 1 before anything is printed
or written, wherever the error strikes, and nothing after the error is read or made to exist.
Short reads change nothing: the product is exact. Where the size of the product does not matter,
N is 40: any N > 0 costs 10^8 multiply-adds, and a small N adds the cost of many passes.
--sanitized says the programs are built with AddressSanitizer, whose shadow memory rules out an
address-space limit: a limit on the resident size, kept by the sanitizer runtime, stands in for it.
"""

import os
import resource
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracle  # noqa: E402
import programs  # noqa: E402

BIN_DIR = SHIM = NAME = None
SANITIZED = False


class FaultyReadTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="bench-shim-")
        self.matrix = os.path.join(self.tmp.name, "matrix.txt")
        self.result = os.path.join(self.tmp.name, "result.txt")

    def tearDown(self):
        self.tmp.cleanup()

    def run_with(self, text, memory=None, **settings):
        """Runs the program on text with the shim set up by settings; memory, when given, is the
        most memory in bytes the run may take: its address space without the sanitizers, its
        resident size (checked by the sanitizer runtime, which then ends it) with them."""
        with open(self.matrix, "w", newline="") as f:
            f.write(text)
        if os.path.exists(self.result):
            os.remove(self.result)
        # the sanitizer runtime otherwise insists on coming first
        asan = "verify_asan_link_order=0:"
        if memory and SANITIZED:
            asan += "hard_rss_limit_mb=%d:" % (memory >> 20)
        env = dict(
            os.environ, LD_PRELOAD=SHIM, ASAN_OPTIONS=asan + os.environ.get("ASAN_OPTIONS", "")
        )
        env.update({"READ_SHIM_" + k.upper(): str(v) for k, v in settings.items()})

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

        done = subprocess.run(
            [os.path.join(BIN_DIR, NAME), self.matrix, self.result],
            capture_output=True,
            env=env,
            timeout=300,
            preexec_fn=limit if memory and not SANITIZED else None,
        )
        result = None
        if os.path.exists(self.result):
            with open(self.result) as f:
                result = f.read()
        return done, result

    def test_read_error_ends_the_run(self):
        # K = 1 leaves only the "4" of "40"; the others strike inside A, inside B, inside the
        # last number, and with one or more pieces before the error.
        a, b = oracle.random_matrices(40, 3)
        text = oracle.matrix_text(40, a, b).rstrip("\n")
        for pieces in [None, 7]:
            for k in [0, 1, 2, len(text) // 3, 2 * len(text) // 3, len(text) - 1, len(text)]:
                with self.subTest(fail_after=k, pieces=pieces):
                    settings = {"fail_after": k}
                    if pieces:
                        settings["pieces"] = pieces
                    done, result = self.run_with(text, **settings)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, b"")
                    self.assertIsNone(result)

    def test_read_error_ends_a_large_reading_at_once(self):
        # A file that claims N = 20000 (1.6 GB a matrix) and fails early: with nothing made to
        # exist after the error, the run ends with exit code 1 in 64 MiB. Growing the elements
        # not read would end an array program abnormally there instead. A static program refuses
        # N above its arrays, a peer refuses N when its storage cannot be had. Under the
        # sanitizers a peer is not run: its storage is taken when N is read, and the runtime ends
        # it with a message at the limit instead of letting it refuse N.
        if SANITIZED and programs.by_name()[NAME]["kind"] == "peer":
            self.skipTest("a peer's storage for N exceeds the limit before any element is read")
        text = "20000\n" + " ".join(str(v) for v in range(-300, 300)) + "\n"
        for k, pieces in [(10, None), (1000, 7)]:
            with self.subTest(fail_after=k, pieces=pieces):
                settings = {"fail_after": k}
                if pieces:
                    settings["pieces"] = pieces
                done, result = self.run_with(text, memory=64 << 20, **settings)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(done.stdout, b"")
                self.assertIsNone(result)

    def test_error_after_the_last_number_is_not_seen(self):
        # The line break ends the last number: the reading never asks for more.
        a, b = oracle.random_matrices(40, 4)
        text = oracle.matrix_text(40, a, b)
        done, result = self.run_with(text, fail_after=len(text))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(result, oracle.result_text(40, oracle.product(40, a, b)))

    def test_malformed_input_is_not_an_error(self):
        # A word stops the reading as it always does, also when the disk would fail later.
        done, result = self.run_with("40 1 2 x " + "9 " * 5000, fail_after=4000)
        self.assertEqual(done.returncode, 0, done.stderr)
        a = [1, 2] + [0] * (40 * 40 - 2)
        self.assertEqual(result, oracle.result_text(40, oracle.product(40, a, [0] * (40 * 40))))

    def test_short_reads(self):
        # Every notation and kind of white space, cut at random places into pieces of 1 to M
        # bytes: numbers, prefixes and signs split across reads. M = 1 splits every number at
        # every place; M = 9 mixes pieces inside a number with pieces that span several.
        a, b = oracle.random_matrices(9, 5)
        text = oracle.matrix_text(9, a, b, seed=6)
        expected = oracle.result_text(9, oracle.product(9, a, b))
        for pieces in [1, 9]:
            with self.subTest(pieces=pieces):
                done, result = self.run_with(text, pieces=pieces)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(result, expected)


def main():
    global BIN_DIR, SHIM, NAME, SANITIZED
    args = sys.argv[1:]
    if len(args) < 4 or args[2] != "--program":
        sys.exit(
            "usage: faulty_read.py BIN_DIR SHIM --program NAME [--sanitized] [unittest arguments]"
        )
    if "--sanitized" in args[4:]:
        args.remove("--sanitized")
        SANITIZED = True
    BIN_DIR, SHIM, NAME = os.path.abspath(args[0]), os.path.abspath(args[1]), args[3]
    if NAME not in programs.by_name():
        sys.exit("not in the program list: %s" % NAME)
    unittest.main(argv=[sys.argv[0]] + args[4:], verbosity=2)


if __name__ == "__main__":
    main()
