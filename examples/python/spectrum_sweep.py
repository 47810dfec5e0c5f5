#!/usr/bin/python3
"""One spectrum sweep through PyVISA, written to a CSV file and a PNG plot.

Opens the spectrum analyser "TCPIP::<address>::<port>::SOCKET::SAM" through
instlink, makes one sweep, reads the trace in dBm, writes it to a CSV file
and a PNG plot (dBm against MHz, the peaks marked by frequency and level) and
prints a summary of the peaks:

    spectrum_sweep.py --address 192.168.1.20 --center 1GHz --span 10MHz \\
                      --rbw 10kHz --vbw 3kHz --points 101 --detector normal \\
                      --csv trace.csv --png trace.png

Frequencies take a unit (Hz, kHz, MHz, GHz) or are hertz. A resolution
bandwidth finer than the receiver sweeps itself is computed on the host by
the relay (fftsrv), which takes longer: give --timeout accordingly.

A peak is a point higher than its neighbours and at least --prominence dB
above the trace's median; the --peaks highest are marked and listed.

Needs python3-pyvisa and python3-matplotlib (Debian) and libinstlink.so
(--library, else $INSTLINK_LIBRARY, else the build or install tree this
script lies in).
"""
import argparse
import csv
import os
import re
import statistics
import sys

UNITS = {"": 1.0, "hz": 1.0, "khz": 1e3, "mhz": 1e6, "ghz": 1e9}
# The detector names this program takes, and the keyword the analyser takes.
DETECTORS = {"sample": "SAMPle", "normal": "NORMal", "positive": "POSitive", "negative": "NEGative",
             "average": "AVERage"}


def frequency(text):
    """'5GHz', '5 GHz', '5e9' -> 5e9 hertz."""
    match = re.fullmatch(r"\s*([-+0-9.eE]+)\s*([kKmMgG]?[hH][zZ])?\s*", text)
    if not match:
        raise argparse.ArgumentTypeError(f"not a frequency: {text!r}")
    try:
        value = float(match.group(1)) * UNITS[(match.group(2) or "").lower()]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a frequency: {text!r}") from None
    if not value > 0:
        raise argparse.ArgumentTypeError(f"not a positive frequency: {text!r}")
    return value


def default_library():
    """libinstlink.so of the tree this script lies in: an install prefix
    (share/instlink/examples/python) or the source tree with build/."""
    if os.environ.get("INSTLINK_LIBRARY"):
        return os.environ["INSTLINK_LIBRARY"]
    here = os.path.dirname(os.path.abspath(__file__))
    prefix = os.path.normpath(os.path.join(here, "..", "..", "..", ".."))
    candidates = [os.path.join(prefix, "lib", "libinstlink.so")]
    candidates += [os.path.join(prefix, "lib", d, "libinstlink.so") for d in sorted(os.listdir(os.path.join(
        prefix, "lib"))) if "-linux-" in d] if os.path.isdir(os.path.join(prefix, "lib")) else []
    candidates.append(os.path.normpath(os.path.join(here, "..", "..", "build", "bin", "libinstlink.so")))
    for candidate in candidates:
        if os.path.exists(candidate):
            return candidate
    sys.exit("libinstlink.so not found: give --library or set INSTLINK_LIBRARY")


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--address", default="127.0.0.1", help="the receiver's host name or IP address")
    parser.add_argument("--port", type=int, default=8888, help="the receiver's TCP port (8888)")
    parser.add_argument("--center", type=frequency, default=frequency("1GHz"), help="centre frequency (1GHz)")
    parser.add_argument("--span", type=frequency, default=frequency("10MHz"), help="span (10MHz)")
    parser.add_argument("--rbw", type=frequency, default=frequency("10kHz"), help="resolution bandwidth (10kHz)")
    parser.add_argument("--vbw", type=frequency, default=frequency("3kHz"), help="video bandwidth (3kHz)")
    parser.add_argument("--points", type=int, default=101, help="points of the sweep, 2..100001 (101)")
    parser.add_argument("--detector", choices=sorted(DETECTORS), default="normal", help="display detector (normal)")
    parser.add_argument("--peaks", type=int, default=3, help="peaks to mark and list (3)")
    parser.add_argument("--prominence", type=float, default=10,
                        help="dB above the trace's median a peak must reach (10)")
    parser.add_argument("--csv", default="spectrum_sweep.csv", help="CSV file to write (spectrum_sweep.csv)")
    parser.add_argument("--png", default="spectrum_sweep.png", help="plot to write (spectrum_sweep.png)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds to wait for the sweep (60)")
    parser.add_argument("--library", help="libinstlink.so")
    args = parser.parse_args(argv)
    if not 2 <= args.points <= 100001:
        parser.error("--points must lie in 2..100001")
    if args.span / 2 >= args.center:
        parser.error("--span must be less than twice --center")
    if args.peaks < 0:
        parser.error("--peaks must not be negative")
    return args


class AnalyserError(Exception):
    pass


def check_errors(inst, step):
    """Reads the analyser's error queue empty; raises on the first error."""
    errors = []
    for _ in range(32):
        answer = inst.query("SYSTem:ERRor?")  # '+0,"No error"' when empty
        if int(answer.split(",", 1)[0]) == 0:
            break
        errors.append(answer)
    if errors:
        raise AnalyserError(f"{step}: {'; '.join(errors)}")


def measure(pyvisa, args):
    """Runs one sweep; returns (identification, frequencies [Hz], levels [dBm])."""
    rm = pyvisa.ResourceManager(args.library or default_library())
    try:
        inst = rm.open_resource(f"TCPIP::{args.address}::{args.port}::SOCKET::SAM", read_termination="\n",
                                timeout=int(args.timeout * 1000))
        identification = inst.query("*IDN?")
        inst.write("*CLS")
        inst.write(":CALCulate:PARameter:DELete:ALL")
        inst.write(':CALCulate:PARameter:DEFine "Power",POWer')
        inst.write(f":SENSe:FREQuency:CENTer {args.center:.6f};SPAN {args.span:.6f}")
        inst.write(f":SENSe:SWEep:POINts {args.points}")
        inst.write(f":SENSe:BANDwidth {args.rbw:.6f}")
        inst.write(f":SENSe:BANDwidth:VIDeo {args.vbw:.6f}")
        inst.write(f":SENSe:DETector:FUNCtion {DETECTORS[args.detector]}")
        inst.write(":INITiate:CONTinuous OFF")
        check_errors(inst, "setting up the sweep")
        # The sweep the analyser holds (the receiver may have adjusted it).
        start = float(inst.query(":SENSe:FREQuency:STARt?"))
        stop = float(inst.query(":SENSe:FREQuency:STOP?"))
        points = int(float(inst.query(":SENSe:SWEep:POINts?")))
        inst.write(":INITiate:IMMediate")
        if int(inst.query("*OPC?")) != 1:
            raise AnalyserError("the sweep did not complete")
        check_errors(inst, "sweeping")
        inst.write(':CALCulate:PARameter:SELect "Power"')
        inst.write(":CALCulate:FORMat DBM")
        inst.write(":FORMat REAL,64")
        levels = inst.query_binary_values(":CALCulate:DATA? FDATA", datatype="d")
        check_errors(inst, "reading the trace")
        if len(levels) != points:
            raise AnalyserError(f"{len(levels)} values for {points} points")
        inst.write(":ABORt")
        inst.close()
    finally:
        rm.close()
    step = (stop - start) / (points - 1) if points > 1 else 0
    frequencies = [start + i * step for i in range(points)]
    return identification, frequencies, levels


def find_peaks(levels, count, prominence_db):
    """Indices of the `count` highest points that stand above both
    neighbours (an end point above its one neighbour) and at least
    `prominence_db` above the median level; highest first."""
    if not levels:
        return []
    floor = statistics.median(levels)
    candidates = []
    for i, level in enumerate(levels):
        left = levels[i - 1] if i > 0 else float("-inf")
        right = levels[i + 1] if i + 1 < len(levels) else float("-inf")
        if level > left and level >= right and level >= floor + prominence_db:
            candidates.append(i)
    return sorted(candidates, key=lambda i: levels[i], reverse=True)[:count]


def write_csv(path, frequencies, levels):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["frequency_hz", "level_dbm"])
        for f_hz, level in zip(frequencies, levels):
            writer.writerow([f"{f_hz:.1f}", f"{level:.4f}"])


def write_png(path, title, frequencies, levels, peaks):
    import matplotlib

    matplotlib.use("Agg")  # files only, no display needed
    import matplotlib.pyplot as plt

    mhz = [f / 1e6 for f in frequencies]
    figure, axis = plt.subplots(figsize=(9, 5))
    axis.plot(mhz, levels, color="tab:blue", linewidth=1)
    for i in peaks:
        axis.plot(mhz[i], levels[i], "v", color="tab:red")
        axis.annotate(f"{mhz[i]:.4f} MHz\n{levels[i]:.2f} dBm", (mhz[i], levels[i]), textcoords="offset points",
                      xytext=(0, 8), ha="center", fontsize=8)
    axis.set_ylim(min(levels) - 5, max(levels) + 12)  # room for the peak labels
    axis.set_xlabel("Frequency (MHz)")
    axis.set_ylabel("Level (dBm)")
    axis.grid(True, alpha=0.4)
    axis.set_title(title)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    import pyvisa  # after the options are checked: its import takes a second

    try:
        identification, frequencies, levels = measure(pyvisa, args)
    except (pyvisa.Error, AnalyserError, OSError) as error:
        print(f"spectrum_sweep: {error}", file=sys.stderr)
        return 1
    peaks = find_peaks(levels, args.peaks, args.prominence)
    write_csv(args.csv, frequencies, levels)
    write_png(args.png, f"{identification}: RBW {args.rbw:g} Hz, VBW {args.vbw:g} Hz, {args.detector} detector",
              frequencies, levels, peaks)
    print(f"{len(levels)} points {frequencies[0] / 1e6:g}-{frequencies[-1] / 1e6:g} MHz, "
          f"median {statistics.median(levels):.2f} dBm, {len(peaks)} peaks -> {args.csv}, {args.png}")
    for i in peaks:
        print(f"peak {frequencies[i] / 1e6:.4f} MHz {levels[i]:.2f} dBm")
    return 0


if __name__ == "__main__":
    sys.exit(main())
