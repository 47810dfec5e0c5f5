#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_relay: short scripts in its input format
(front to back: an operation byte, then its fields; every request the session
writes takes the receiver's answer from the next bytes)."""
import os
import struct
import sys

# Indices into fuzz_relay.cpp's kParameters, kStatuses and kFormats.
P = {"P_MODE": 0, "P_RRS_FREQUENCY": 1, "P_IF_FILTER_BANDWIDTH": 2, "P_VIDEO_FILTER_BANDWIDTH": 3,
     "P_DISPLAY_DETECTOR": 4, "P_SWEEP_TIME": 7, "P_DEMOD_SPECTRUM_FREQUENCY": 11, "P_DEMOD_SPECTRUM_RBW": 12,
     "P_DEMODULATION": 13, "P_SAMPLE_RATE": 20, "P_SWEEP_MIN_IF_FILTER": 22}
S = {"ok": 0, "corrected": 1, "incorrect": 4}
F = {0x10: 0, 0x20: 1, 0x40: 2, 0x60: 3}
DK_SET, DK_GET, DK_RUN = 3, 4, 6


def request(command, parameter, fmt, values):
    size = fmt >> 4
    out = bytes([0, command])
    if command == DK_RUN:
        return bytes([0, DK_RUN])
    out += bytes([P[parameter], F[fmt], len(values)])
    for v in values:
        out += int(v).to_bytes(size, "little", signed=True)
    return out


def echo(status):
    """The receiver echoes the request's body with a status."""
    return bytes([1, S[status], 0])


def read_whole():
    return bytes([4])


def run(steps):
    return b"".join(steps)


seeds = {
    "mode15_passes": run([request(DK_SET, "P_MODE", 0x20, [15]), echo("ok"), echo("ok"), read_whole(),
                          request(DK_SET, "P_IF_FILTER_BANDWIDTH", 0x40, [10000]), echo("ok"), read_whole(),
                          echo("ok"), request(DK_RUN, None, 0, []), echo("ok"), read_whole()]),
    "mode15_refused": run([request(DK_SET, "P_MODE", 0x20, [15]), echo("incorrect"), echo("ok"), echo("ok"),
                           echo("ok"), read_whole()]),
    "mode26_answers": run([request(DK_SET, "P_MODE", 0x20, [26]), echo("incorrect"), read_whole(),
                           request(DK_SET, "P_IF_FILTER_BANDWIDTH", 0x40, [4000]), echo("ok"), read_whole(),
                           request(DK_SET, "P_DEMODULATION", 0x20, [3]), read_whole(),
                           request(DK_RUN, None, 0, []), read_whole()]),
    "span_check": run([request(DK_SET, "P_MODE", 0x20, [26]), echo("incorrect"), read_whole(),
                       request(DK_SET, "P_RRS_FREQUENCY", 0x60, [995000000, 101, 100000, 1005000000]),
                       echo("ok"), read_whole()]),
    "reads_in_slices": run([request(DK_SET, "P_VIDEO_FILTER_BANDWIDTH", 0x40, [3000]), echo("ok"),
                            bytes([3, 5, 0]), bytes([3, 11, 0]), bytes([3, 6, 0]), bytes([5])]),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
