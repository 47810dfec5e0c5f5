#!/usr/bin/python3
"""examples/python/nf_sweep.py run as a user runs it, against rxsim.

    nf_sweep_test.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim

The noise source rxsim plays has 14 dB of ENR, which only the ENR file given
to the example tells the meter (it assumes 15 dB otherwise): the CSV must
hold the configured amplifier to within the wire's resolution, the PNG must
be a picture. Exit status 77 (skipped) when PyVISA or matplotlib is missing.
"""
import argparse
import csv
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "nf_sweep.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import pyvisa  # noqa: F401
except ImportError as error:
    print(f"SKIPPED: {error} for {sys.executable}; scripts/deps.sh installs python3-pyvisa and python3-matplotlib")
    sys.exit(77)

ARGS = None

SCENARIO = {
    "enr_db": [[10e6, 14.0], [40e9, 14.0]],
    "dut_noise_figure_db": [[2e9, 1.5], [6e9, 3.5]],
    "dut_gain_db": [[2e9, 25.0], [6e9, 17.0]],
    "scatter": False,
}
# The ENR file in the ENR form, frequencies in MHz.
ENR_FILE = "[Filetype ENR]\n[Version 1.0]\n10 MHz 14.0\n40000 MHz 14.0\n"
TOLERANCE_DB = 0.01


def truth(table, frequency_hz):
    (f0, v0), (f1, v1) = table
    return v0 + (v1 - v0) * (frequency_hz - f0) / (f1 - f0)


class NfSweepExampleTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="nf-sweep-")
        self.enr = os.path.join(self.folder.name, "source.enr")
        with open(self.enr, "w", encoding="utf-8") as f:
            f.write(ENR_FILE)

    def tearDown(self):
        self.folder.cleanup()

    def run_example(self, port, *options):
        csv_path = os.path.join(self.folder.name, "amp.csv")
        png_path = os.path.join(self.folder.name, "amp.png")
        result = subprocess.run([sys.executable, EXAMPLE, "--library", ARGS.library, "--address", "127.0.0.1",
                                 "--port", str(port), "--csv", csv_path, "--png", png_path, *options],
                                capture_output=True, text=True, timeout=120)
        return result, csv_path, png_path

    def test_the_csv_holds_the_configured_amplifier_and_the_plot_is_drawn(self):
        with Rxsim(ARGS.rxsim, scenario=SCENARIO) as sim:
            result, csv_path, png_path = self.run_example(sim.port, "--start", "2GHz", "--stop", "6 GHz", "--points",
                                                          "41", "--bandwidth", "1MHz", "--enr", self.enr)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(csv_path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["frequency_hz", "noise_figure_db", "gain_db"])
        self.assertEqual(len(rows), 42)
        for i, row in enumerate(rows[1:]):
            f_hz, nf_db, gain_db = map(float, row)
            self.assertAlmostEqual(f_hz, 2e9 + i * 1e8, delta=0.1)
            self.assertAlmostEqual(nf_db, truth(SCENARIO["dut_noise_figure_db"], f_hz), delta=TOLERANCE_DB, msg=row)
            self.assertAlmostEqual(gain_db, truth(SCENARIO["dut_gain_db"], f_hz), delta=TOLERANCE_DB, msg=row)
        with open(png_path, "rb") as f:
            picture = f.read()
        self.assertTrue(picture.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertGreater(len(picture), 10000)
        # One line: the range of both curves and where the files went.
        self.assertEqual(len(result.stdout.strip().splitlines()), 1, result.stdout)
        self.assertRegex(result.stdout, r"^41 points 2000-6000 MHz: NF 1\.\d\d to 3\.\d\d dB, gain 1[67]\.\d\d to "
                         r"2[45]\.\d\d dB -> .*amp\.csv, .*amp\.png$")

    def test_an_error_of_the_meter_is_reported_and_nothing_is_written(self):
        with Rxsim(ARGS.rxsim, scenario=SCENARIO) as sim:
            # An ENR file without a data line: the meter refuses it.
            broken = os.path.join(self.folder.name, "broken.enr")
            with open(broken, "w", encoding="utf-8") as f:
                f.write("[Filetype ENR]\nno numbers here\n")
            result, csv_path, png_path = self.run_example(sim.port, "--start", "2GHz", "--stop", "6GHz", "--enr",
                                                          broken)
        self.assertEqual(result.returncode, 1)
        self.assertIn("nf_sweep: loading", result.stderr)
        self.assertFalse(os.path.exists(csv_path))
        self.assertFalse(os.path.exists(png_path))

    def test_options_are_checked_before_anything_is_opened(self):
        for options in (["--points", "1"], ["--start", "6GHz", "--stop", "2GHz"], ["--start", "two GHz"],
                        ["--enr", os.path.join(self.folder.name, "missing.enr")]):
            with self.subTest(options=options):
                result, _, _ = self.run_example(1, *options)
                self.assertEqual(result.returncode, 2, result.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True, help="libinstlink.so")
    parser.add_argument("--rxsim", required=True, help="the rxsim program")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
