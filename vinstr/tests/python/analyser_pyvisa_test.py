#!/usr/bin/python3
"""The analyser ("::SAM") as a PyVISA user meets it, against rxsim.

    analyser_pyvisa_test.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim

A -20 dBm tone reads 86.99 dBuV (50 ohm reference) where the receiver sweeps;
a tone above the receiver's full scale, measured on the host from clipped
samples, queues 109 "ADC overload"; read_stb() after *OPC gives 32 (bit 5,
the event status summary). On the spectrum demo's scenario: a peak search
finds the -20 dBm tone at 997 MHz and MAX:NEXT walks to the -30 and -50 dBm
tones; AVER:COUN 16 narrows the floor's spread fourfold; *WAI holds a search
until the sweep before it is in. Exit status 77 (skipped) when PyVISA is
missing.
"""
import argparse
import math
import os
import sys
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

try:
    import pyvisa
except ImportError as error:
    print(f"SKIPPED: PyVISA is not installed for {sys.executable} ({error}); scripts/deps.sh installs python3-pyvisa")
    sys.exit(77)

ARGS = None
SPECTRUM_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sim", "scenarios",
                                 "spectrum.json")
CENTRE_HZ = 1e9
# Host path: RBW 300 Hz at 781250 samples/s gives bins of Fs / 8192; a tone
# 21 bins above the centre lies on trace point 12 of 17 over 8 kHz.
HOST_TONE_HZ = CENTRE_HZ + 21 * 781250 / 8192


def scenario(tone_hz, tone_dbm):
    return {"tones": [{"frequency_hz": tone_hz, "power_dbm": tone_dbm}], "noise_floor_dbm_per_hz": -140,
            "scatter": False}


class AnalyserPyvisaTest(unittest.TestCase):
    def setUp(self):
        warnings.simplefilter("error")
        self.rm = pyvisa.ResourceManager(ARGS.library)

    def tearDown(self):
        self.rm.close()

    def open_analyser(self, sim):
        inst = self.rm.open_resource(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::SAM", read_termination="\n",
                                     timeout=20000)
        inst.write('*CLS;:CALC:PAR:DEF "P",POW;:CALC:PAR:SEL "P";:INIT:CONT OFF;:FORM REAL,64')
        return inst

    def sweep(self, inst, rbw_hz, vbw_hz, span_hz, points):
        inst.write(f":SENS:BAND {rbw_hz};:SENS:BAND:VID {vbw_hz};:SENS:FREQ:CENT {CENTRE_HZ:.0f};SPAN {span_hz};"
                   f":SENS:SWE:POIN {points};:SENS:DET SAMP")
        self.assertEqual(inst.query("SYST:ERR?"), '+0,"No error"')
        inst.write(":INIT")
        self.assertEqual(inst.query("*OPC?"), "+1")

    def test_a_minus_20_dbm_tone_reads_86_99_dbuv(self):
        with Rxsim(ARGS.rxsim, scenario=scenario(CENTRE_HZ, -20)) as sim:
            inst = self.open_analyser(sim)
            self.sweep(inst, 10000, 10000, 1e6, 11)  # the receiver sweeps 10 kHz itself
            inst.write(":CALC:FORM DBUV")
            self.assertEqual(inst.query(":CALC:FORM?"), "DBUV")
            values = inst.query_binary_values(":CALC:DATA? FDATA", datatype="d")
            self.assertEqual(len(values), 11)
            self.assertAlmostEqual(values[5], 86.99, delta=0.1)
            self.assertEqual(inst.query("SYST:ERR?"), '+0,"No error"')
            inst.close()

    def test_a_clipped_tone_queues_adc_overload(self):
        with Rxsim(ARGS.rxsim, scenario=scenario(HOST_TONE_HZ, 20)) as sim:
            inst = self.open_analyser(sim)
            self.sweep(inst, 300, 300, 8000, 17)  # finer than the receiver sweeps: the host computes
            inst.write(":CALC:FORM DBM")
            values = inst.query_binary_values(":CALC:DATA? FDATA", datatype="d")
            self.assertEqual(len(values), 17)  # the data are delivered all the same
            self.assertEqual(inst.query("SYST:ERR?"), '109,"ADC overload"')
            self.assertEqual(inst.query("SYST:ERR?"), '+0,"No error"')
            inst.close()

    def test_read_stb_after_opc_is_32(self):
        with Rxsim(ARGS.rxsim, scenario=scenario(CENTRE_HZ, -20)) as sim:
            inst = self.open_analyser(sim)
            self.assertEqual(inst.read_stb(), 0)
            inst.write("*OPC")
            self.assertEqual(inst.read_stb(), 32)
            self.assertEqual(inst.query("*STB?"), "00000100")  # the bit string itself, bit 0 first
            self.assertEqual(inst.query("*ESR?"), "1")
            self.assertEqual(inst.read_stb(), 0)
            inst.close()


def spread(values):
    """Standard deviation over the points / their mean (linear powers)."""
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / (len(values) - 1)) / mean


class SpectrumDemoPyvisaTest(unittest.TestCase):
    """The spectrum demo's scenario: -20 dBm at 997 MHz, -30 dBm at 1000 MHz,
    -50 dBm at 1002.4 MHz on a -140 dBm/Hz floor."""

    def setUp(self):
        warnings.simplefilter("error")
        self.rm = pyvisa.ResourceManager(ARGS.library)
        self.sim = Rxsim(ARGS.rxsim, scenario=SPECTRUM_SCENARIO).__enter__()
        self.inst = self.rm.open_resource(f"TCPIP::127.0.0.1::{self.sim.port}::SOCKET::SAM", read_termination="\n",
                                          timeout=20000)
        self.inst.write('*CLS;:CALC:PAR:DEF "P",POW;:CALC:PAR:SEL "P";:INIT:CONT OFF')

    def tearDown(self):
        self.inst.close()
        self.rm.close()
        self.sim.__exit__(None, None, None)

    def no_error(self):
        self.assertEqual(self.inst.query("SYST:ERR?"), '+0,"No error"')

    def test_peak_search_walks_the_tones(self):
        # RBW 10 kHz (the host path), 101 points over 10 MHz: each tone within
        # 0.8 kHz of a point.
        self.inst.write(":SENS:BAND 10000;:SENS:BAND:VID 3000;:SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;"
                        ":SENS:SWE:POIN 101;:SENS:DET SAMP")
        self.inst.write(":INIT")
        self.assertEqual(self.inst.query("*OPC?"), "+1")
        self.inst.write(":CALC:MARK1:FUNC MAX")
        self.assertEqual(float(self.inst.query(":CALC:MARK1:X?")), 997e6)
        self.assertAlmostEqual(float(self.inst.query(":CALC:MARK1:Y?")), -20.0, delta=0.1)
        # The -30 and -50 dBm tones lie between two bins of the host's
        # spectrum (0.17 dB low): 0.2 dB.
        for x_hz, y_dbm in ((1000e6, -30.0), (1002.4e6, -50.0)):
            self.inst.write(":CALC:MARK1:MAX:NEXT")
            self.assertEqual(float(self.inst.query(":CALC:MARK1:X?")), x_hz)
            self.assertAlmostEqual(float(self.inst.query(":CALC:MARK1:Y?")), y_dbm, delta=0.2)
        self.no_error()

    def test_sixteen_averages_quarter_the_floors_spread(self):
        # The floor alone (far from the tones), one FFT bin per point (sample
        # detector, VBW = RBW: one record per band), in mW: an exponential
        # power whose spread is 1 in one sweep and 1/4 over 16.
        self.inst.write(":SENS:BAND 1000;:SENS:BAND:VID 1000;:SENS:FREQ:CENT 1010MHZ;SPAN 500KHZ;"
                        ":SENS:SWE:POIN 1001;:SENS:DET SAMP;:CALC:FORM MW;:FORM REAL,64")
        spreads = []
        for setting in (":AVER OFF", ":AVER:COUN 16;:AVER ON"):
            self.inst.write(setting)
            self.inst.write(":INIT")
            self.assertEqual(self.inst.query("*OPC?"), "+1")
            values = self.inst.query_binary_values(":CALC:DATA? FDATA", datatype="d")
            self.assertEqual(len(values), 1001)
            spreads.append(spread(values))
        self.assertAlmostEqual(spreads[0] / spreads[1], 4, delta=4 * 0.2)
        self.assertEqual(self.inst.query(":AVER:COUN?;:TRAC:TYPE?"), "16;AVERage")
        self.no_error()

    def test_wai_orders_the_sweep_before_the_search(self):
        # No trace yet: without *WAI the search would run first and queue -303.
        self.inst.write(":SENS:BAND 10000;:SENS:BAND:VID 3000;:SENS:FREQ:CENT 1000MHZ;SPAN 10MHZ;"
                        ":SENS:SWE:POIN 101;:SENS:DET SAMP")
        self.assertAlmostEqual(float(self.inst.query(":INIT;*WAI;:CALC:MARK1:FUNC MAX;:CALC:MARK1:Y?")), -20.0,
                               delta=0.1)
        self.no_error()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True, help="libinstlink.so")
    parser.add_argument("--rxsim", required=True, help="the rxsim program")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
