"""The example of docs/python.md on a still module of known white rate noise: its overlapping
Allan deviation follows N / sqrt(tau). Run by ctest: example_test.py SIM EXAMPLE."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SIM, EXAMPLE = sys.argv[1:3]
DENSITY = 0.05  # deg/s/sqrt(Hz)


class AllanExample(unittest.TestCase):
    def test_white_noise_follows_its_density(self):
        folder = tempfile.mkdtemp(prefix="tolvane-py-")
        try:
            capture = os.path.join(folder, "still.bin")
            subprocess.run([SIM, "--still", "--gyro-noise", str(DENSITY),
                            "--gyro-bias-instability", "0", "--gyro-random-walk", "0",
                            "--out", capture, "--duration", "60"], check=True,
                           capture_output=True)
            with open(capture + ".markers", "w") as f:
                f.write("tolvane-markers 1\n30000000000\thalf way\n")
            out = subprocess.run([sys.executable, EXAMPLE, capture], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        self.assertIn("6000 gyro frames, period 10.000 ms", out[0])
        self.assertEqual(out[1], "tau_s,adev_x_dps,adev_y_dps,adev_z_dps")
        self.assertEqual(out[-1], "# marker 30.000 s half way")
        rows = [[float(v) for v in line.split(",")] for line in out[2:] if not line.startswith("#")]
        self.assertGreater(len(rows), 15)
        checked = 0
        for tau, *adev in rows:
            if tau > 1.0:
                continue  # few clusters: the estimate scatters
            for value in adev:
                self.assertAlmostEqual(value / (DENSITY / math.sqrt(tau)), 1.0, delta=0.12,
                                       msg=f"tau {tau}")
            checked += 1
        self.assertGreater(checked, 10)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
