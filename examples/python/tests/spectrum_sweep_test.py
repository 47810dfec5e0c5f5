#!/usr/bin/python3
"""examples/python/spectrum_sweep.py run as a user runs it, against rxsim.

    spectrum_sweep_test.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim \\
                           --scenario sim/scenarios/spectrum.json

The demo's spectrum scenario: three tones over a floor of -140 dBm/Hz, a
receiver that sweeps no finer than 30 kHz, so the 10 kHz trace is computed on
the host by the relay. The CSV must hold each tone's level within 0.1 dB at
the point of its frequency, the PNG must be a picture, the summary must list
the three peaks. Exit status 77 (skipped) when PyVISA or matplotlib is missing.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "spectrum_sweep.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import pyvisa  # noqa: F401
except ImportError as error:
    print(f"SKIPPED: {error} for {sys.executable}; scripts/deps.sh installs python3-pyvisa and python3-matplotlib")
    sys.exit(77)

ARGS = None

CENTER_HZ = 1000e6
SPAN_HZ = 10e6
POINTS = 101
STEP_HZ = SPAN_HZ / (POINTS - 1)
# A tone on a bin of the relay's transform reads its level to a few
# thousandths of a dB (the floor lies 50 dB and more below); one between two
# bins reads up to 0.9 dB low. The scenario's tones lie on bins of their
# tunings (tunings 600 kHz apart, bins 781250 / 256 Hz apart), but for the
# middle one, 0.39 bin off: the test moves it onto the bin 1196.29 Hz below.
BIN_HZ = 781250 / 256
TOLERANCE_DB = 0.1


def scenario():
    with open(ARGS.scenario, encoding="utf-8") as f:
        s = json.load(f)
    first = s["tones"][0]["frequency_hz"]
    for tone in s["tones"]:
        bins = (tone["frequency_hz"] - first) % 600000 / BIN_HZ
        tone["frequency_hz"] -= (bins - round(bins)) * BIN_HZ
    return s


class SpectrumSweepExampleTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="spectrum-sweep-")

    def tearDown(self):
        self.folder.cleanup()

    def run_example(self, port, *options):
        csv_path = os.path.join(self.folder.name, "trace.csv")
        png_path = os.path.join(self.folder.name, "trace.png")
        result = subprocess.run([sys.executable, EXAMPLE, "--library", ARGS.library, "--address", "127.0.0.1",
                                 "--port", str(port), "--csv", csv_path, "--png", png_path, *options],
                                capture_output=True, text=True, timeout=120)
        return result, csv_path, png_path

    def test_the_csv_holds_the_three_tones_and_the_plot_is_drawn(self):
        s = scenario()
        with Rxsim(ARGS.rxsim, scenario=s) as sim:
            result, csv_path, png_path = self.run_example(sim.port, "--center", "1000MHz", "--span", "10 MHz",
                                                          "--rbw", "10kHz", "--vbw", "3kHz", "--points",
                                                          str(POINTS), "--detector", "normal")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(csv_path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        self.assertEqual(rows[0], ["frequency_hz", "level_dbm"])
        self.assertEqual(len(rows), POINTS + 1)
        trace = [tuple(map(float, row)) for row in rows[1:]]
        for i, (f_hz, _) in enumerate(trace):
            self.assertAlmostEqual(f_hz, CENTER_HZ - SPAN_HZ / 2 + i * STEP_HZ, delta=0.1)
        for tone in s["tones"]:
            # The point whose interval holds the tone.
            f_hz, level_dbm = min(trace, key=lambda row: abs(row[0] - tone["frequency_hz"]))
            self.assertLessEqual(abs(f_hz - tone["frequency_hz"]), STEP_HZ / 2)
            self.assertAlmostEqual(level_dbm, tone["power_dbm"], delta=TOLERANCE_DB, msg=(f_hz, tone))
        with open(png_path, "rb") as f:
            picture = f.read()
        self.assertTrue(picture.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertGreater(len(picture), 10000)
        # The summary line, then the three peaks, highest first, at the tones' points.
        lines = result.stdout.strip().splitlines()
        self.assertRegex(lines[0], r"^101 points 995-1005 MHz, median -\d+\.\d\d dBm, 3 peaks -> .*trace\.csv, "
                         r".*trace\.png$")
        self.assertEqual(len(lines), 4, result.stdout)
        for line, tone in zip(lines[1:], sorted(s["tones"], key=lambda t: -t["power_dbm"])):
            _, mhz, _, dbm, _ = line.split()
            self.assertLessEqual(abs(float(mhz) * 1e6 - tone["frequency_hz"]), STEP_HZ / 2, line)
            self.assertAlmostEqual(float(dbm), tone["power_dbm"], delta=TOLERANCE_DB, msg=line)

    def test_a_setting_the_analyser_refuses_is_reported_and_nothing_is_written(self):
        with Rxsim(ARGS.rxsim, scenario=scenario()) as sim:
            # 20 MHz lies beyond the widest resolution bandwidth (10 MHz).
            result, csv_path, png_path = self.run_example(sim.port, "--rbw", "20MHz")
        self.assertEqual(result.returncode, 1)
        self.assertIn("spectrum_sweep: setting up the sweep: -222", result.stderr)
        self.assertFalse(os.path.exists(csv_path))
        self.assertFalse(os.path.exists(png_path))

    def test_options_are_checked_before_anything_is_opened(self):
        for options in (["--points", "1"], ["--detector", "peak"], ["--rbw", "ten kHz"],
                        ["--center", "1MHz", "--span", "10MHz"], ["--peaks", "-1"]):
            with self.subTest(options=options):
                result, _, _ = self.run_example(1, *options)
                self.assertEqual(result.returncode, 2, result.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True, help="libinstlink.so")
    parser.add_argument("--rxsim", required=True, help="the rxsim program")
    parser.add_argument("--scenario", required=True, help="sim/scenarios/spectrum.json")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
