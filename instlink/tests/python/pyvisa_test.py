#!/usr/bin/python3
"""PyVISA (Debian's python3-pyvisa) drives the instruments through libinstlink.so.

    pyvisa_test.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim

A noise-figure sweep against rxsim, read back with query_binary_values and
checked against the noise figure and gain the simulator was configured with;
the resource-manager calls PyVISA makes; a plain socket resource to a raw
peer. Exit status 77 (skipped) when PyVISA is not installed.
"""
import argparse
import os
import socket
import sys
import tempfile
import threading
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

try:
    import pyvisa
    from pyvisa import constants
except ImportError as error:
    print(f"SKIPPED: PyVISA is not installed for {sys.executable} ({error}); scripts/deps.sh installs python3-pyvisa")
    sys.exit(77)

ARGS = None
# The tests see no resources file but the ones they write.
NO_RESOURCES_FILE = "/nonexistent/instlink/resources"

# The amplifier rxsim plays: noise figure and gain linear in frequency (dB),
# behind the noise source of 15 dB ENR the meter assumes by default, before
# a noiseless receiver, without scatter: the meter's uncorrected Y-factor
# result is then the amplifier's own.
SCENARIO = {
    "dut_noise_figure_db": [[1e9, 2.0], [3e9, 4.0]],
    "dut_gain_db": [[1e9, 20.0], [3e9, 14.0]],
    "scatter": False,
}
START_HZ, STOP_HZ, POINTS = 1e9, 3e9, 21
# The run's powers travel as 1/65536 dB steps: far below this.
TOLERANCE_DB = 0.01


def truth(table, frequency_hz):
    (f0, v0), (f1, v1) = table
    return v0 + (v1 - v0) * (frequency_hz - f0) / (f1 - f0)


class RawPeer:
    """A TCP peer on a free port that answers every line "x" with "PEER:x",
    or with answers[x] when given."""

    def __init__(self, answers=None):
        self.answers = answers or {}
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        with connection:
            pending = b""
            while True:
                data = connection.recv(4096)
                if not data:
                    return
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    line = line.rstrip(b"\r").decode()
                    connection.sendall((self.answers.get(line, "PEER:" + line) + "\n").encode())

    def close(self):
        self.listener.close()
        self.thread.join(timeout=5)


class PyvisaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rxsim = Rxsim(ARGS.rxsim, scenario=SCENARIO).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.rxsim.__exit__(None, None, None)

    def setUp(self):
        # A VISA warning (a status PyVISA reports as one) fails the test.
        warnings.simplefilter("error")
        # PyVISA keeps one resource manager per library: the one a test
        # closes is made anew for the next.
        self.rm = pyvisa.ResourceManager(ARGS.library)

    def tearDown(self):
        try:
            self.rm.close()
        except pyvisa.errors.InvalidSession:
            pass  # the test closed it

    def open_meter(self):
        resource = f"TCPIP::127.0.0.1::{self.rxsim.port}::SOCKET::NFM"
        return self.rm.open_resource(resource, read_termination="\n", timeout=20000)

    def assert_no_error(self, inst):
        self.assertRegex(inst.query("SYSTem:ERRor?"), r'^\+?0,"No error"$')

    def test_a_noise_figure_sweep_reads_back_the_configured_amplifier(self):
        inst = self.open_meter()
        self.assertTrue(inst.query("*IDN?").startswith("Velmar,VA7-Sim,"))
        inst.write("*RST")
        inst.write("*CLS")
        inst.write(':CALCulate:PARameter:DEFine "Noise",NOISe')
        inst.write(':CALCulate:PARameter:DEFine "Gain",TRANsmit')
        inst.write(":SENSe:BANDwidth 1000000")
        inst.write(f"SENSe:FREQuency:STARt {START_HZ:.0f};STOP {STOP_HZ:.0f}")
        inst.write(f"SENSe:SWEEp:POINts {POINTS}")
        inst.write("INITiate:CONTinuous OFF")
        self.assert_no_error(inst)
        inst.write(":INITiate:IMMediate")
        self.assertEqual(int(inst.query("*OPC?")), 1)

        frequencies = [START_HZ + i * (STOP_HZ - START_HZ) / (POINTS - 1) for i in range(POINTS)]
        for name, table in (("Noise", SCENARIO["dut_noise_figure_db"]), ("Gain", SCENARIO["dut_gain_db"])):
            inst.write(f':CALCulate:PARameter:SELect "{name}"')
            inst.write(":CALCulate:FORMat MLOGarithmic")
            inst.write(":FORMat REAL,64")
            values = inst.query_binary_values(":CALC:DATA? FDATA", datatype="d")
            self.assertEqual(len(values), POINTS, name)
            for f, value in zip(frequencies, values):
                self.assertAlmostEqual(value, truth(table, f), delta=TOLERANCE_DB, msg=f"{name} at {f} Hz")
        # The block's one terminator was read with it: the next answer is clean.
        self.assert_no_error(inst)
        self.assertEqual(inst.read_stb(), 0)

        # What PyVISA keeps in the session reads back as it was set.
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TERMCHAR), ord("\n"))
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TERMCHAR_EN), constants.VI_TRUE)
        self.assertEqual(inst.timeout, 20000)
        self.assertEqual(inst.resource_name, f"TCPIP0::127.0.0.1::{self.rxsim.port}::SOCKET::NFM")
        self.assertEqual(inst.interface_type, constants.InterfaceType.tcpip)
        inst.close()
        with self.assertRaises(pyvisa.errors.InvalidSession):
            inst.session

    def test_a_meter_closed_with_its_resource_manager_is_closed_cleanly(self):
        rm = pyvisa.ResourceManager(ARGS.library)
        inst = rm.open_resource(f"TCPIP::127.0.0.1::{self.rxsim.port}::SOCKET::NFM", read_termination="\n")
        self.assertTrue(inst.query("*IDN?").startswith("Velmar,"))
        rm.close()
        with self.assertRaises(pyvisa.errors.InvalidSession):
            inst.session

    def test_a_plain_socket_resource_talks_to_a_raw_peer(self):
        peer = RawPeer()
        try:
            inst = self.rm.open_resource(f"TCPIP::127.0.0.1::{peer.port}::SOCKET", read_termination="\n",
                                         write_termination="\n", timeout=2000)
            self.assertEqual(inst.query("hello"), "PEER:hello")
            self.assertEqual(inst.query("*IDN?"), "PEER:*IDN?")
            # A raw peer is no IEEE 488.2 instrument.
            with self.assertRaises(pyvisa.VisaIOError) as raised:
                inst.read_stb()
            self.assertEqual(raised.exception.error_code, constants.StatusCode.error_nonsupported_operation)
            inst.close()
        finally:
            peer.close()

    def test_a_clear_discards_a_reply_still_in_flight(self):
        peer = RawPeer()
        try:
            inst = self.rm.open_resource(f"TCPIP::127.0.0.1::{peer.port}::SOCKET", read_termination="\n",
                                         write_termination="\n", timeout=300)
            inst.write("SEND")
            inst.clear()
            with self.assertRaises(pyvisa.VisaIOError) as raised:
                inst.read()
            self.assertEqual(raised.exception.error_code, constants.StatusCode.error_timeout)
            self.assertEqual(inst.query("next"), "PEER:next")
            inst.close()
        finally:
            peer.close()

    def test_a_488_2_socket_instrument_answers_its_status_byte(self):
        peer = RawPeer({"*STB?": "+68"})
        try:
            inst = self.rm.open_resource(f"TCPIP::127.0.0.1::{peer.port}::SOCKET", read_termination="\n",
                                         write_termination="\n", timeout=2000)
            self.assertEqual(inst.io_protocol, constants.IOProtocol.normal)
            inst.io_protocol = constants.IOProtocol.protocol4882_strs
            self.assertEqual(inst.io_protocol, constants.IOProtocol.protocol4882_strs)
            self.assertEqual(inst.read_stb(), 68)
            # The answer was taken whole: the next query reads its own.
            self.assertEqual(inst.query("hello"), "PEER:hello")
            inst.close()
        finally:
            peer.close()

    def test_an_unreachable_resource_is_a_visa_error(self):
        with socket.create_server(("127.0.0.1", 0)) as taken:
            port = taken.getsockname()[1]
        with self.assertRaises(pyvisa.VisaIOError) as raised:
            self.rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET")
        self.assertEqual(raised.exception.error_code, constants.StatusCode.error_resource_not_found)

    def test_resource_names_parse_as_tcpip_sockets(self):
        rows = [
            ("TCPIP::127.0.0.1::5025::SOCKET::NFM", 0, "TCPIP0::127.0.0.1::5025::SOCKET::NFM"),
            ("tcpip3::bench-7.lab::8888::socket::SAM", 3, "TCPIP3::bench-7.lab::8888::SOCKET::SAM"),
            ("TCPIP0::10.0.0.9::1::SOCKET", 0, "TCPIP0::10.0.0.9::1::SOCKET"),
        ]
        for name, board, expanded in rows:
            with self.subTest(name=name):
                info = self.rm.resource_info(name)
                self.assertEqual(info.interface_type, constants.InterfaceType.tcpip)
                self.assertEqual(info.interface_board_number, board)
                self.assertEqual(info.resource_class, "SOCKET")
                self.assertEqual(info.resource_name, expanded)
                self.assertIsNone(info.alias)
                self.assertEqual(self.rm.resource_info(name, extended=False).interface_board_number, board)
        for name in ("TCPIP::host::SOCKET", "TCPIP::host::0::SOCKET", "TCPIP::h::1::SOCKET::XYZ",
                     "TCPIP::" + "h" * 240 + "::1::SOCKET::NFM"):
            with self.subTest(name=name):
                with self.assertRaises(pyvisa.VisaIOError) as raised:
                    self.rm.resource_info(name)
                self.assertEqual(raised.exception.error_code, constants.StatusCode.error_invalid_resource_name)

    def test_well_formed_names_instlink_does_not_serve_are_not_found(self):
        for name, interface, resource_class in (("TCPIP::192.168.0.1::INSTR", constants.InterfaceType.tcpip, "INSTR"),
                                                ("GPIB0::12::INSTR", constants.InterfaceType.gpib, "INSTR"),
                                                ("ASRL1::INSTR", constants.InterfaceType.asrl, "INSTR")):
            with self.subTest(name=name):
                info = self.rm.resource_info(name)
                self.assertEqual(info.interface_type, interface)
                self.assertEqual(info.resource_class, resource_class)
                with self.assertRaises(pyvisa.VisaIOError) as raised:
                    self.rm.open_resource(name)
                self.assertEqual(raised.exception.error_code, constants.StatusCode.error_resource_not_found)

    def test_configured_resources_are_listed_and_opened_by_alias(self):
        peer = RawPeer()
        with tempfile.NamedTemporaryFile("w", suffix=".resources", delete=False) as file:
            file.write("# the bench\n"
                       f"spectrum = TCPIP::127.0.0.1::{peer.port}::SOCKET\n"
                       "meter = TCPIP::10.0.0.5::8888::SOCKET::NFM\n"
                       "GPIB0::12::INSTR\n")
        os.environ["INSTLINK_RESOURCES"] = file.name
        try:
            socket_name = f"TCPIP0::127.0.0.1::{peer.port}::SOCKET"
            self.assertEqual(self.rm.list_resources("?*"),
                             (socket_name, "TCPIP0::10.0.0.5::8888::SOCKET::NFM", "GPIB0::12::INSTR"))
            # PyVISA's own default pattern asks for INSTR resources only.
            self.assertEqual(self.rm.list_resources(), ("GPIB0::12::INSTR",))
            self.assertEqual(self.rm.list_resources("TCPIP?*SOCKET"), (socket_name,))
            info = self.rm.list_resources_info("?*::NFM")
            self.assertEqual(info["TCPIP0::10.0.0.5::8888::SOCKET::NFM"].alias, "meter")
            self.assertEqual(self.rm.resource_info("spectrum").resource_name, socket_name)
            inst = self.rm.open_resource("spectrum", read_termination="\n", write_termination="\n", timeout=2000)
            self.assertEqual(inst.resource_name, socket_name)
            self.assertEqual(inst.query("by alias"), "PEER:by alias")
            inst.close()
        finally:
            os.environ["INSTLINK_RESOURCES"] = NO_RESOURCES_FILE
            os.unlink(file.name)
            peer.close()

    def test_the_resource_manager_lists_nothing_and_names_its_library(self):
        self.assertEqual(self.rm.list_resources(), ())
        self.assertEqual(self.rm.list_resources("?*"), ())
        visalib = self.rm.visalib
        self.assertEqual(visalib.get_attribute(self.rm.session, constants.VI_ATTR_RSRC_MANF_NAME)[0], "Velmar")
        self.assertEqual(visalib.get_attribute(self.rm.session, constants.VI_ATTR_RSRC_SPEC_VERSION)[0], 0x00500800)
        self.assertGreater(visalib.get_attribute(self.rm.session, constants.VI_ATTR_RSRC_IMPL_VERSION)[0], 0)

    def test_a_second_exclusive_open_is_refused_while_the_first_holds_its_lock(self):
        peer = RawPeer()
        try:
            resource = f"TCPIP::127.0.0.1::{peer.port}::SOCKET"
            first = self.rm.open_resource(resource, access_mode=constants.AccessModes.exclusive_lock,
                                          read_termination="\n", write_termination="\n")
            self.assertEqual(first.lock_state, constants.AccessModes.exclusive_lock)
            with self.assertRaises(pyvisa.VisaIOError) as raised:
                self.rm.open_resource(resource, access_mode=constants.AccessModes.exclusive_lock)
            self.assertEqual(raised.exception.error_code, constants.StatusCode.error_resource_locked)
            self.assertEqual(first.query("still mine"), "PEER:still mine")
            first.unlock()
            self.assertEqual(first.lock_state, constants.AccessModes.no_lock)
            first.close()
        finally:
            peer.close()

    def test_a_meter_session_locks_and_unlocks(self):
        inst = self.open_meter()
        try:
            inst.lock_excl(timeout=0)
            self.assertEqual(inst.lock_state, constants.AccessModes.exclusive_lock)
            self.assertTrue(inst.query("*IDN?").startswith("Velmar,"))
            inst.unlock()
            key = inst.lock(timeout=0)
            self.assertTrue(key)
            self.assertEqual(inst.lock_state, constants.AccessModes.shared_lock)
            inst.unlock()
        finally:
            inst.close()

    def test_calls_without_a_use_here_are_visa_errors(self):
        inst = self.open_meter()
        try:
            with self.assertRaises(pyvisa.VisaIOError) as raised:
                inst.wait_on_event(constants.EventType.service_request, 0)
            self.assertEqual(raised.exception.error_code, constants.StatusCode.error_not_enabled)
        finally:
            inst.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True, help="libinstlink.so")
    parser.add_argument("--rxsim", required=True, help="the rxsim program")
    ARGS, rest = parser.parse_known_args()
    os.environ["INSTLINK_RESOURCES"] = NO_RESOURCES_FILE
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
