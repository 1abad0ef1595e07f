"""The report line as the runner reads it, and the passes and multiply-adds it checks it against."""

import unittest

import toolpath  # puts suitelib on the path, which is all it is imported for

del toolpath

from suitelib.core import madds, report  # noqa: E402

GOOD = "Dim= 100, Size= 3000000 for   120000, Time=  1234 mls for  100000000 of   12 ns\n"


class CountsTest(unittest.TestCase):
    def test_passes_and_multiply_adds(self):
        # N, passes, printed (wrapped) count
        cases = [
            (1, 100000000, 100000000),
            (2, 12500000, 100000000),
            (3, 3703703, 99999981),
            (100, 100, 100000000),
            (200, 12, 96000000),
            (464, 1, 99897344),
            (465, 1, 100544625),
            (500, 1, 125000000),
            (512, 1, 134217728),
            (2000, 1, 3705032704),
        ]
        for n, passes, ops in cases:
            with self.subTest(n=n):
                self.assertEqual(madds.iterations(n), passes)
                self.assertEqual(madds.reported_ops(n), ops)
                self.assertEqual(madds.exact_ops(n), n**3 * passes)

    def test_the_printed_count_wraps_from_1626_on(self):
        self.assertFalse(madds.ops_wrap(1625))
        self.assertTrue(madds.ops_wrap(1626))
        self.assertEqual(madds.FIRST_WRAP, 1626)
        self.assertEqual(madds.exact_ops(2000), 8000000000)

    def test_program_figure_rounds_halves_up(self):
        for ms, ops, ns in (
            (1234, 100000000, 12),
            (1250, 100000000, 13),
            (1249, 100000000, 12),
            (5, 999, 0),
            (0, 100000000, 0),
        ):
            with self.subTest(ms=ms, ops=ops):
                self.assertEqual(madds.program_ns(ms, ops), ns)


class ParseTest(unittest.TestCase):
    def test_reads_every_item(self):
        r = report.parse(GOOD)
        self.assertEqual(
            (r.dim, r.size, r.nominal, r.ms, r.ops, r.ns),
            (100, 3000000, 120000, 1234, 100000000, 12),
        )

    def test_numbers_longer_than_their_width_are_written_in_full(self):
        line = (
            "Dim=2000, Size=-123456789 for 48000000, Time=1234567 mls for 3705032704 of 12345 ns\n"
        )
        r = report.parse(line)
        self.assertEqual((r.dim, r.size, r.ms, r.ns), (2000, -123456789, 1234567, 12345))

    def test_malformed_output_is_refused(self):
        cases = [
            ("nothing", ""),
            ("no line end", GOOD[:-1]),
            ("two lines", GOOD + GOOD),
            ("missing padding", GOOD.replace("Dim= 100", "Dim=100")),
            ("extra padding", GOOD.replace("Dim= 100", "Dim=  100")),
            ("padding after a long number", GOOD.replace("Time=  1234", "Time= 1234567")),
            ("wrong literal", GOOD.replace(" mls", " ms")),
            ("negative time", GOOD.replace("Time=  1234", "Time= -1234")),
            ("text after the line", GOOD[:-1] + " x\n"),
            ("crlf", GOOD[:-1] + "\r\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                with self.assertRaises(report.ReportError):
                    report.parse(text)

    def test_items_must_describe_the_run(self):
        good = report.parse(GOOD)
        report.check(good, 100)
        cases = [
            ("other dimension", {"dim": 99}),
            ("other nominal size", {"nominal": 120001}),
            ("other operation count", {"ops": 99999999}),
            ("figure not from the time", {"ns": 13}),
        ]
        for what, change in cases:
            with self.subTest(what):
                bad = report.Report(**{**good.__dict__, **change})
                with self.assertRaises(report.ReportError):
                    report.check(bad, 100)


if __name__ == "__main__":
    unittest.main()
