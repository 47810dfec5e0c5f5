#!/usr/bin/python3
"""velmar-panel against rxsim: its HTTP surface, and its page in a real browser.

    panel_test.py server  --panel build/bin/velmar-panel --rxsim build/bin/rxsim \\
                          --scenarios sim/scenarios --out build
    panel_test.py browser (the same options)

server: the requests the panel refuses (400) and that a refused request
changes nothing; the end of a panel on Ctrl-C and when its receiver goes away
(the page's stream says so). browser: headless Chromium through selenium
loads the page of a "::SAM" panel over the demo's spectrum scenario, reads the
peak marker (the -20 dBm tone at 997 MHz), changes the span through the page's
control and sees the axis follow, then loads the page of a "::NFM" panel over
the amplifier scenario and sees both traces; screenshots of both pages land in
--out (panel_sam.png, panel_nfm.png). Exit status 77 (skipped) when Chromium,
its driver or selenium is missing.
"""
import argparse
import http.client
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

ARGS = None
SERVING = re.compile(r"velmar-panel serving http://([^:/]+):(\d+)/")
# Every wait of these tests is for a state; this bounds it when the state
# never comes (a sweep over the spectrum scenario takes about 0.4 s).
WAIT_S = 20
# The demo's analyser settings: 101 points 100 kHz apart, so the -20 dBm
# tone at 996.9993 MHz lies on the point at 997 MHz.
SAM_SETTINGS = ["center=1e9", "span=10e6", "rbw=10e3", "vbw=3e3", "points=101", "detector=NORMal", "reflevel=0"]
NFM_SETTINGS = ["start=1e9", "stop=18e9", "points=35", "bandwidth=1e6"]
TOLERANCE_DB = 0.1
NFM_TOLERANCE_DB = 0.4
# The same at a bandwidth the receiver sweeps itself: sweeps of a few
# milliseconds, for the tests that only need sweeps to come.
FAST_SAM_SETTINGS = [s for s in SAM_SETTINGS if not s.startswith("rbw=")] + ["rbw=100e3"]


def interpolate(table, hz):
    """A scenario table's [[frequency, value], ...] value at `hz`, linearly."""
    for (f0, v0), (f1, v1) in zip(table, table[1:]):
        if f0 <= hz <= f1:
            return v0 + (v1 - v0) * (hz - f0) / (f1 - f0)
    raise ValueError(f"{hz} Hz outside the table")


def scenario(name):
    with open(os.path.join(ARGS.scenarios, name), encoding="utf-8") as f:
        return json.load(f)


class Panel:
    """velmar-panel as a child process on a free port, for one test."""

    def __init__(self, resource, settings=()):
        args = [ARGS.panel, resource, "--port", "0"]
        for s in settings:
            args += ["--set", s]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = SERVING.match(line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"velmar-panel did not start: {line.strip()} {self.process.stderr.read()}")
        self.host, self.port = match.group(1), int(match.group(2))
        self.url = f"http://{self.host}:{self.port}/"

    def request(self, method, path, headers=None, body=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=WAIT_S)
        connection.request(method, path, body=body, headers=headers or {})
        reply = connection.getresponse()
        text = reply.read().decode("utf-8", "replace")
        connection.close()
        return reply.status, text

    def post(self, path):
        return self.request("POST", path, headers={"X-Velmar-Panel": "1", "Content-Length": "0"})

    def events(self):
        return EventStream(self.host, self.port)

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class EventStream:
    """The page's event stream, read as the page reads it."""

    def __init__(self, host, port):
        self.connection = http.client.HTTPConnection(host, port, timeout=WAIT_S)
        self.connection.request("GET", "/events")
        self.reply = self.connection.getresponse()
        assert self.reply.status == 200, self.reply.status

    def next(self):
        """(name, data) of the next event; None at the stream's end."""
        name, data = None, None
        while True:
            line = self.reply.readline()
            if not line:
                return None
            line = line.decode("utf-8").rstrip("\n")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
            elif line == "" and name:
                return name, data

    def wait_for(self, name, accept=lambda data: True):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            event = self.next()
            if event is None:
                raise AssertionError(f"the stream ended before a {name} event")
            if event[0] == name and accept(event[1]):
                return event[1]
        raise AssertionError(f"no {name} event within {WAIT_S} s")

    def names_until_sweep(self, sweep):
        """The names of the events up to the trace of `sweep`."""
        names = []
        while True:
            event = self.next()
            if event is None:
                raise AssertionError(f"the stream ended before sweep {sweep}")
            names.append(event[0])
            if event[0] == "trace" and event[1]["sweep"] >= sweep:
                return names

    def close(self):
        self.connection.close()


class ServerTest(unittest.TestCase):
    def test_refused_requests_change_nothing(self):
        with Rxsim(ARGS.rxsim, scenario=os.path.join(ARGS.scenarios, "spectrum.json")) as sim:
            panel = Panel(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::SAM", FAST_SAM_SETTINGS)
            try:
                page = {"X-Velmar-Panel": "1", "Content-Length": "0"}
                host = f"127.0.0.1:{panel.port}"
                refused = [
                    ("GET", "/index.html", {}, None),
                    ("GET", "/?x=1", {}, None),
                    ("GET", "/events", {"Host": "attacker.example"}, None),
                    ("GET", "/", {"Host": f"127.0.0.1:{panel.port + 1}"}, None),
                    ("PUT", "/control?name=span&value=1e6", page, None),
                    ("DELETE", "/", {}, None),
                    ("HEAD", "/", {}, None),
                    ("POST", "/control?name=span&value=1e6", {"Content-Length": "0"}, None),  # not from the page
                    ("POST", "/control", {"X-Velmar-Panel": "1", "Content-Type": "application/x-www-form-urlencoded"},
                     "name=span&value=1e6"),
                    ("POST", "/control?name=span&value=1e6%3B*RST", page, None),
                    ("POST", "/control?name=span&value=1e6%0A*RST", page, None),
                    ("POST", "/control?name=span&value=NaN", page, None),
                    ("POST", "/control?name=span&value=1e400", page, None),
                    ("POST", "/control?name=span&value=1MHz", page, None),
                    ("POST", "/control?name=span&value=-5", page, None),
                    ("POST", "/control?name=points&value=10.5", page, None),
                    ("POST", "/control?name=detector&value=PEAK", page, None),
                    ("POST", "/control?name=averages&value=3", page, None),  # the meter's, not the analyser's
                    ("POST", "/control?name=%3ASYST%3APRES&value=1", page, None),
                    ("POST", "/control?name=span&value=1e6&name=center", page, None),
                    ("POST", "/control?name=span", page, None),
                    ("POST", "/sweep?mode=fast", page, None),
                    ("POST", "/marker?action=delta", page, None),
                    ("POST", "/scpi?line=*RST", page, None),
                ]
                for method, path, headers, body in refused:
                    headers = dict(headers)
                    headers.setdefault("Host", host)
                    status, text = panel.request(method, path, headers, body)
                    self.assertEqual(status, 400, f"{method} {path} {headers}: {status} {text}")
                    if method != "HEAD":  # a HEAD answer carries no body
                        self.assertTrue(text.startswith("refused: "), text)
                status, text = panel.request("GET", "/", {"Host": f"localhost:{panel.port}"})
                self.assertEqual(status, 200)
                self.assertIn("<canvas", text)
                # One accepted change after the refused ones: its settings
                # event shows the settings as the panel set them, changed only
                # by it, and no error reached the instrument's queue.
                self.assertEqual(panel.post("/control?name=points&value=51")[0], 202)
                stream = panel.events()
                settings = stream.wait_for("settings", lambda s: s["values"]["points"] == 51)
                self.assertEqual(settings["values"]["span"], 10e6)
                self.assertEqual(settings["values"]["center"], 1e9)
                self.assertEqual(settings["values"]["detector"], "NORMal")
                trace = stream.wait_for("trace", lambda t: len(t["curves"][0]["values"]) == 51)
                self.assertEqual((trace["startHz"], trace["stopHz"]), (995e6, 1005e6))
                # Two more sweeps: an error queued before them would have
                # come first.
                names = stream.names_until_sweep(trace["sweep"] + 2)
                self.assertNotIn("errors", names)
                stream.close()
            finally:
                panel.close()
            self.assertEqual(panel.process.returncode, 0)

    def test_ctrl_c_closes_and_the_page_is_told(self):
        with Rxsim(ARGS.rxsim) as sim:
            panel = Panel(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM", ["points=11"])
            try:
                stream = panel.events()
                stream.wait_for("trace")
                panel.process.send_signal(signal.SIGINT)
                self.assertEqual(stream.wait_for("closed")["reason"], "stopped")
                self.assertEqual(panel.process.wait(timeout=WAIT_S), 0)
                stream.close()
            finally:
                panel.close()

    def test_a_receiver_that_goes_away_ends_the_panel(self):
        sim = Rxsim(ARGS.rxsim, scenario=os.path.join(ARGS.scenarios, "spectrum.json")).__enter__()
        try:
            panel = Panel(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::SAM", ["points=101"])
            try:
                stream = panel.events()
                stream.wait_for("trace")
                sim.__exit__(None, None, None)
                gone = stream.wait_for("gone")
                self.assertIn("Connection lost", gone["reason"])
                self.assertEqual(panel.process.wait(timeout=WAIT_S), 1)
                self.assertIsNone(stream.next())  # the stream ends after it
                stream.close()
            finally:
                panel.close()
        finally:
            sim.__exit__(None, None, None)


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        options = webdriver.ChromeOptions()
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1300,820", "--hide-scrollbars"):
            options.add_argument(flag)
        options.binary_location = CHROMIUM
        cls.driver = webdriver.Chrome(service=ChromeService(executable_path=CHROMEDRIVER), options=options)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def wait(self, condition, what):
        try:
            return WebDriverWait(self.driver, WAIT_S, poll_frequency=0.05).until(lambda d: condition(d))
        except TimeoutException:
            raise AssertionError(f"not within {WAIT_S} s: {what}") from None

    def state(self, expression):
        return self.driver.execute_script(f"return {expression};")

    def test_analyser_trace_marker_and_span_then_meter_with_both_traces(self):
        d = self.driver
        spectrum = scenario("spectrum.json")
        tone = max(spectrum["tones"], key=lambda t: t["power_dbm"])
        with Rxsim(ARGS.rxsim, scenario=os.path.join(ARGS.scenarios, "spectrum.json")) as sim:
            panel = Panel(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::SAM", FAST_SAM_SETTINGS)
            try:
                d.get(panel.url)
                self.wait(lambda d: self.state("window.panel.drawn") > 0, "a trace drawn")
                self.assertIn(spectrum["type"], d.find_element(By.ID, "identity").text)
                d.find_element(By.ID, "peak").click()
                marker = self.wait(lambda d: re.match(r"M1 ([0-9.]+) MHz\s+(-?[0-9.]+) dBm",
                                                      d.find_element(By.ID, "marker").text), "the peak marker")
                # The tone's frequency to the nearest point, its level.
                self.assertEqual(float(marker.group(1)), round(tone["frequency_hz"] / 100e3) * 0.1)
                self.assertAlmostEqual(float(marker.group(2)), tone["power_dbm"], delta=TOLERANCE_DB)
                self.assertRegex(d.find_element(By.ID, "xaxis").text, r"^Center 1 GHz\s+Span 10 MHz$")
                d.save_screenshot(os.path.join(ARGS.out, "panel_sam.png"))
                # The span through the page's control: the instrument's value
                # comes back into the control and the axis follows.
                span = d.find_element(By.ID, "ctl-span")
                span.clear()
                span.send_keys("4 MHz" + Keys.ENTER)
                self.wait(lambda d: re.match(r"^Center 1 GHz\s+Span 4 MHz$", d.find_element(By.ID, "xaxis").text),
                          "the axis at a span of 4 MHz")
                last = self.state("window.panel.last")
                self.assertEqual((last["startHz"], last["stopHz"]), (998e6, 1002e6))
                self.wait(lambda d: d.find_element(By.ID, "ctl-span").get_attribute("value") == "4 MHz",
                          "the span read back into its control")
                # The marker still tracks the tone's peak, now on a 40 kHz grid.
                self.wait(lambda d: self.state("window.panel.last.marker") is not None, "the marker")
                self.assertEqual(self.state("window.panel.errors.length"), 0, self.state("window.panel.errors"))
            finally:
                panel.close()

        amplifier = scenario("amplifier.json")
        with Rxsim(ARGS.rxsim, scenario=os.path.join(ARGS.scenarios, "amplifier.json")) as sim:
            panel = Panel(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM", NFM_SETTINGS)
            try:
                d.get(panel.url)
                self.wait(lambda d: self.state("window.panel.drawn") > 0, "a trace drawn")
                curves = self.state("window.panel.last.curves")
                self.assertEqual([c["name"] for c in curves], ["Noise figure", "Gain"])
                for c in curves:
                    self.assertEqual(len(c["values"]), 35)
                    self.assertTrue(all(v is not None for v in c["values"]), c)
                # Every point against the scene: the gain is the amplifier's;
                # the noise figure, uncorrected, is that of the amplifier and
                # the receiver behind it (Friis). The scatter of one sweep stays
                # within 0.3 dB (0.27 dB the worst of 212 sweeps).
                receiver = 10 ** (amplifier["receiver_noise_figure_db"] / 10)
                for i, (nf, gain) in enumerate(zip(curves[0]["values"], curves[1]["values"])):
                    f = 1e9 + i * 0.5e9
                    dut_gain = interpolate(amplifier["dut_gain_db"], f)
                    dut_factor = 10 ** (interpolate(amplifier["dut_noise_figure_db"], f) / 10)
                    system_nf = 10 * math.log10(dut_factor + (receiver - 1) / 10 ** (dut_gain / 10))
                    self.assertAlmostEqual(gain, dut_gain, delta=NFM_TOLERANCE_DB, msg=f"gain at {f} Hz")
                    self.assertAlmostEqual(nf, system_nf, delta=NFM_TOLERANCE_DB, msg=f"noise figure at {f} Hz")
                self.assertRegex(d.find_element(By.ID, "xaxis").text, r"^Start 1 GHz\s+Stop 18 GHz$")
                d.save_screenshot(os.path.join(ARGS.out, "panel_nfm.png"))
            finally:
                panel.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("suite", choices=["server", "browser"])
    parser.add_argument("--panel", required=True)
    parser.add_argument("--rxsim", required=True)
    parser.add_argument("--scenarios", required=True)
    parser.add_argument("--out", required=True)
    ARGS = parser.parse_args()
    suite = ServerTest
    if ARGS.suite == "browser":
        suite = BrowserTest
        missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not shutil.which(p)]
        if webdriver is None or missing:
            print(f"SKIPPED: the browser test needs chromium, chromium-driver and python3-selenium "
                  f"(scripts/deps.sh installs them); missing: {missing or 'selenium'}")
            return 77
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.TestLoader().loadTestsFromTestCase(suite))
    return 0 if result.wasSuccessful() else 1


CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

if __name__ == "__main__":
    sys.exit(main())
