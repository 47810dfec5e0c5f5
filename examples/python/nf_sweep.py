#!/usr/bin/python3
"""Noise figure and gain of an amplifier over a frequency sweep, through PyVISA.

Opens the noise-figure meter "TCPIP::<address>::<port>::SOCKET::NFM" through
instlink, sweeps, reads both traces, writes them to a CSV file and a PNG plot
and prints one line of summary:

    nf_sweep.py --address 192.168.1.20 --start 10MHz --stop 18GHz --points 101 \\
                --bandwidth 1MHz --enr source.enr --csv amp.csv --png amp.png

Frequencies and the bandwidth take a unit (Hz, kHz, MHz, GHz) or are hertz.
The ENR file (the noise source's table, plain, CSV or ENR form) is read by
the meter itself, so give a path that the program running the meter can see;
without one the meter assumes 15 dB. The figures are uncorrected: the
receiver's own noise is part of them unless the meter holds a calibration.

Needs python3-pyvisa and python3-matplotlib (Debian) and libinstlink.so
(--library, else $INSTLINK_LIBRARY, else the build or install tree this
script lies in).
"""
import argparse
import csv
import os
import re
import sys

import pyvisa

UNITS = {"": 1.0, "hz": 1.0, "khz": 1e3, "mhz": 1e6, "ghz": 1e9}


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
    parser.add_argument("--start", type=frequency, default=frequency("10MHz"), help="first frequency (10MHz)")
    parser.add_argument("--stop", type=frequency, default=frequency("18GHz"), help="last frequency (18GHz)")
    parser.add_argument("--points", type=int, default=101, help="points of the sweep, 2..1601 (101)")
    parser.add_argument("--bandwidth", type=frequency, default=frequency("1MHz"),
                        help="resolution bandwidth (1MHz)")
    parser.add_argument("--enr", help="ENR table file of the noise source")
    parser.add_argument("--csv", default="nf_sweep.csv", help="CSV file to write (nf_sweep.csv)")
    parser.add_argument("--png", default="nf_sweep.png", help="plot to write (nf_sweep.png)")
    parser.add_argument("--timeout", type=float, default=60, help="seconds to wait for the sweep (60)")
    parser.add_argument("--library", help="libinstlink.so")
    args = parser.parse_args(argv)
    if not 2 <= args.points <= 1601:
        parser.error("--points must lie in 2..1601")
    if args.stop <= args.start:
        parser.error("--stop must lie above --start")
    if args.enr and not os.path.isfile(args.enr):
        parser.error(f"no ENR file {args.enr}")
    return args


class MeterError(Exception):
    pass


def check_errors(inst, step):
    """Reads the meter's error queue empty; raises on the first error."""
    errors = []
    for _ in range(32):
        answer = inst.query("SYSTem:ERRor?")  # '+0,"No error"' when empty
        if int(answer.split(",", 1)[0]) == 0:
            break
        errors.append(answer)
    if errors:
        raise MeterError(f"{step}: {'; '.join(errors)}")


def measure(args):
    """Runs the sweep; returns (identification, frequencies [Hz], NF [dB], gain [dB])."""
    rm = pyvisa.ResourceManager(args.library or default_library())
    try:
        inst = rm.open_resource(f"TCPIP::{args.address}::{args.port}::SOCKET::NFM", read_termination="\n",
                                timeout=int(args.timeout * 1000))
        identification = inst.query("*IDN?")
        inst.write("*RST")
        inst.write("*CLS")
        inst.write(":CALCulate:PARameter:DELete:ALL")
        if args.enr:
            inst.write(f':MMEMory:LOAD:ENR "{os.path.abspath(args.enr)}"')
            check_errors(inst, f"loading {args.enr}")
        inst.write(':CALCulate:PARameter:DEFine "Noise",NOISe')
        inst.write(':CALCulate:PARameter:DEFine "Gain",TRANsmit')
        inst.write(f":SENSe:BANDwidth {args.bandwidth:.0f}")
        inst.write(f":SENSe:FREQuency:STARt {args.start:.6f};STOP {args.stop:.6f}")
        inst.write(f":SENSe:SWEEp:POINts {args.points}")
        inst.write(":INITiate:CONTinuous OFF")
        check_errors(inst, "setting up the sweep")
        inst.write(":INITiate:IMMediate")
        if int(inst.query("*OPC?")) != 1:
            raise MeterError("the sweep did not complete")
        check_errors(inst, "sweeping")
        traces = {}
        for name in ("Noise", "Gain"):
            inst.write(f':CALCulate:PARameter:SELect "{name}"')
            inst.write(":CALCulate:FORMat MLOGarithmic")
            inst.write(":FORMat REAL,64")
            traces[name] = inst.query_binary_values(":CALCulate:DATA? FDATA", datatype="d")
            check_errors(inst, f"reading {name}")
            if len(traces[name]) != args.points:
                raise MeterError(f"{name}: {len(traces[name])} values for {args.points} points")
        inst.write(":ABORt")
        inst.close()
    finally:
        rm.close()
    step = (args.stop - args.start) / (args.points - 1)
    frequencies = [args.start + i * step for i in range(args.points)]
    return identification, frequencies, traces["Noise"], traces["Gain"]


def write_csv(path, frequencies, noise, gain):
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["frequency_hz", "noise_figure_db", "gain_db"])
        for row in zip(frequencies, noise, gain):
            writer.writerow([f"{row[0]:.1f}", f"{row[1]:.4f}", f"{row[2]:.4f}"])


def write_png(path, title, frequencies, noise, gain):
    import matplotlib

    matplotlib.use("Agg")  # files only, no display needed
    import matplotlib.pyplot as plt

    ghz = [f / 1e9 for f in frequencies]
    figure, (nf_axis, gain_axis) = plt.subplots(2, 1, sharex=True, figsize=(8, 6))
    nf_axis.plot(ghz, noise, color="tab:red", marker=".", label="noise figure")
    nf_axis.set_ylabel("Noise figure (dB)")
    nf_axis.grid(True, alpha=0.4)
    gain_axis.plot(ghz, gain, color="tab:blue", marker=".", label="gain")
    gain_axis.set_ylabel("Gain (dB)")
    gain_axis.set_xlabel("Frequency (GHz)")
    gain_axis.grid(True, alpha=0.4)
    nf_axis.set_title(title)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        identification, frequencies, noise, gain = measure(args)
    except (pyvisa.Error, MeterError, OSError) as error:
        print(f"nf_sweep: {error}", file=sys.stderr)
        return 1
    write_csv(args.csv, frequencies, noise, gain)
    write_png(args.png, f"{identification}: noise figure and gain", frequencies, noise, gain)
    print(f"{args.points} points {frequencies[0] / 1e6:g}-{frequencies[-1] / 1e6:g} MHz: "
          f"NF {min(noise):.2f} to {max(noise):.2f} dB, gain {min(gain):.2f} to {max(gain):.2f} dB "
          f"-> {args.csv}, {args.png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
