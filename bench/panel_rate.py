#!/usr/bin/python3
"""The front panel's update rate against the instrument's sweep rate.

velmar-panel on a "::SAM" session over rxsim's spectrum scenario, its page in
headless Chromium; for --seconds after the first trace the page counts what
it received and drew. Two cases:

  demo   the demo's settings (10 kHz RBW: the relay computes each trace on
         the host, a few sweeps a second)
  fast   100 kHz RBW (the receiver sweeps by itself: sweeps of a few
         milliseconds, faster than a page draws)

Per case: sweeps per second (the panel's sweep counter), traces per second
the page received and drew, sweeps the page never received (the panel sends
a page that has fallen behind only the newest trace), traces received but
replaced by a newer one before the next frame, and the delay from the trace's
publication to its drawing (median and largest, in milliseconds and in sweep
periods: "behind"). The demo case fails when a sweep was lost or the page
was more than one trace behind.

    bench/panel_rate.py --panel build/bin/velmar-panel --rxsim build/bin/rxsim \\
                        --scenario sim/scenarios/spectrum.json [--seconds 10] [--cases demo,fast]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

DEMO = ["center=1e9", "span=10e6", "rbw=10e3", "vbw=3e3", "points=101", "detector=NORMal", "reflevel=0"]
CASES = [("demo", DEMO), ("fast", [s for s in DEMO if not s.startswith("rbw=")] + ["rbw=100e3"])]


def measure(driver, args, settings):
    with Rxsim(args.rxsim, scenario=args.scenario) as sim:
        command = [args.panel, f"TCPIP::127.0.0.1::{sim.port}::SOCKET::SAM", "--port", "0"]
        for s in settings:
            command += ["--set", s]
        panel = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        try:
            url = panel.stdout.readline().split()[2]
            driver.get(url)
            deadline = time.monotonic() + 20
            while not driver.execute_script("return window.panel && window.panel.drawn > 0;"):
                if time.monotonic() > deadline:
                    raise RuntimeError("no trace drawn within 20 s")
                time.sleep(0.05)
            read = "const p = window.panel; return [p.lastSweep, p.received, p.drawn, p.gaps, p.superseded, p.delaysMs.length];"
            began = time.monotonic()
            first = driver.execute_script(read)
            time.sleep(args.seconds)  # the measurement's length, not an ordering
            last = driver.execute_script(read)
            elapsed = time.monotonic() - began
            delays = driver.execute_script(f"return window.panel.delaysMs.slice({first[5]});")
        finally:
            panel.terminate()
            panel.wait()
            panel.stdout.close()
    sweeps, received, drawn, lost, superseded = (last[i] - first[i] for i in range(5))
    period_ms = 1000 * elapsed / sweeps if sweeps else float("inf")
    return {
        "sweeps_per_s": sweeps / elapsed,
        "received_per_s": received / elapsed,
        "drawn_per_s": drawn / elapsed,
        "lost": lost,
        "superseded": superseded,
        "delay_median_ms": statistics.median(delays) if delays else float("nan"),
        "delay_max_ms": max(delays) if delays else float("nan"),
        "behind_max": (max(delays) / period_ms) if delays else float("nan"),
        "sweeps": sweeps,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--panel", required=True)
    parser.add_argument("--rxsim", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--cases", default=",".join(name for name, _ in CASES),
                        help="the cases to run, comma-separated (default: all)")
    args = parser.parse_args()
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        print("skipped: no selenium for /usr/bin/python3 (scripts/deps.sh installs python3-selenium)")
        return 0
    if not (os.path.exists("/usr/bin/chromium") and os.path.exists("/usr/bin/chromedriver")):
        print("skipped: no chromium or chromedriver (scripts/deps.sh installs them)")
        return 0
    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1300,820"):
        options.add_argument(flag)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    failed = False
    try:
        print(f"{'case':6} {'sweeps/s':>9} {'received/s':>11} {'drawn/s':>8} {'lost':>5} {'replaced':>9} "
              f"{'delay med ms':>13} {'delay max ms':>13} {'behind max':>11}")
        for name, settings in [c for c in CASES if c[0] in args.cases.split(",")]:
            r = measure(driver, args, settings)
            print(f"{name:6} {r['sweeps_per_s']:9.2f} {r['received_per_s']:11.2f} {r['drawn_per_s']:8.2f} "
                  f"{r['lost']:5d} {r['superseded']:9d} {r['delay_median_ms']:13.1f} {r['delay_max_ms']:13.1f} "
                  f"{r['behind_max']:11.2f}", flush=True)
            if name == "demo" and (r["lost"] or r["behind_max"] > 1):
                print("demo: a sweep lost or the page more than one trace behind")
                failed = True
    finally:
        driver.quit()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
