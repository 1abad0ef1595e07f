"""Comparing two saved summaries: ratios per program, build and N."""

import io
import json
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.environ.get("SUITE_TOOLS", os.path.join(os.path.dirname(__file__), "..", "..", "tools")))

from suitelib import compare, export, summary  # noqa: E402

META = {"machine": {"host": "h", "cpu": "cpu", "cores": 2, "os": "os", "date": "d"},
        "builds": {"portable": {"compiler": "cc 1", "flags": "-m32 -O2", "build_type": "Release"}}}


def saved(figures, cpu):
    """A summary holding cells with the given ns figures: {(program, build, n): ns or None}."""
    cells = [summary.Cell(program=p, build=b, n=n, ns=ns, noisy=(p == "bench_dot"))
             for (p, b, n), ns in figures.items()]
    meta = json.loads(json.dumps(META))
    meta["machine"]["cpu"] = cpu
    return export.to_json(meta, cells, [], [])


class CompareTest(unittest.TestCase):
    old = saved({("bench_indexed", "portable", 100): 2.0,
                 ("bench_static500", "portable", 100): 0.5,
                 ("bench_dot", "portable", 100): 1.0,
                 ("bench_rawread", "portable", 100): None,
                 ("bench_indexed", "portable", 200): 3.0}, "old cpu")
    new = saved({("bench_indexed", "portable", 100): 1.0,
                 ("bench_static500", "portable", 100): 0.5,
                 ("bench_dot", "portable", 100): 1.5,
                 ("bench_rawread", "portable", 100): 4.0,
                 ("bench_indexed", "native", 100): 1.0}, "new cpu")

    def test_ratio_new_over_old_per_program_build_and_n(self):
        rows = {(r[0], r[1], r[2]): r[3:] for r in compare.rows(self.old, self.new)}
        expected = {
            ("bench_indexed", "portable", 100): ["2.00", "1.00", "0.50", ""],
            ("bench_static500", "portable", 100): ["0.500", "0.500", "1.00", ""],
            ("bench_dot", "portable", 100): ["1.00", "1.50", "1.50", "noisy"],
            ("bench_rawread", "portable", 100): ["FAIL", "4.00", "-", ""],
            ("bench_indexed", "portable", 200): ["3.00", "-", "-", "only in old"],
            ("bench_indexed", "native", 100): ["-", "1.00", "-", "only in new"],
        }
        self.assertEqual(rows, expected)

    def test_command_prints_both_headers_and_writes_markdown(self):
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, data in (("old.json", self.old), ("new.json", self.new)):
                paths.append(os.path.join(tmp, name))
                with open(paths[-1], "w") as f:
                    json.dump(data, f)
            md = os.path.join(tmp, "cmp.md")
            out = io.StringIO()
            with redirect_stdout(out):
                self.assertEqual(compare.main([*paths, "--out", md]), 0)
            text = out.getvalue()
            self.assertIn("old cpu", text)
            self.assertIn("new cpu", text)
            self.assertIn("-m32 -O2", text)
            self.assertRegex(text, r"\| bench_indexed +\| portable +\| +100 \| +2\.00 \| +1\.00 \| +0\.50 \|")
            with open(md) as f:
                self.assertEqual(f.read(), text)

    def test_a_file_that_is_no_summary_of_times_is_refused(self):
        cases = {"not a suite summary": {"cells": []},
                 "a summary of counts": {"format": "autovec-suite-summary", "mode": "count",
                                         "cells": []}}
        for message, content in cases.items():
            with self.subTest(message), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "x.json")
                with open(path, "w") as f:
                    json.dump(content, f)
                err = io.StringIO()
                with redirect_stdout(io.StringIO()), redirect_stderr(err):
                    self.assertEqual(compare.main([path, path]), 2)
                self.assertIn(message, err.getvalue())


if __name__ == "__main__":
    unittest.main()
