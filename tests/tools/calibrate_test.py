"""The calibration program: its three lines, as the suite reads them."""

import os
import re
import subprocess
import unittest

CALIBRATE = os.environ["CALIBRATE"]
LINE = re.compile(r"^(scalar_madds_per_ns|vector_madds_per_ns) (\d+\.\d{3})$")


class CalibrateTest(unittest.TestCase):
    def test_output(self):
        proc = subprocess.run([CALIBRATE], capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, "")
        lines = proc.stdout.split("\n")
        self.assertEqual(len(lines), 4, proc.stdout)
        self.assertEqual(lines[3], "")
        rates = {}
        for line, key in zip(lines[:2], ["scalar_madds_per_ns", "vector_madds_per_ns"]):
            m = LINE.match(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(1), key)
            rates[key] = float(m.group(2))
            self.assertGreater(rates[key], 0)
        isa = re.match(r"^vector_isa (avx512|avx2|sse4\.1|sse2|none)$", lines[2])
        self.assertIsNotNone(isa, lines[2])
        if isa.group(1) == "none":
            # Without a vector unit the vector figure is the scalar one, not a second measurement.
            self.assertEqual(rates["vector_madds_per_ns"], rates["scalar_madds_per_ns"])


if __name__ == "__main__":
    unittest.main()
