#!/usr/bin/env python3
"""Checks the exported names of every shared library against exports.toml.

    exports.py BIN_DIR      the folder the libraries are built into

Exit status 0 when each built library exports exactly its names (those not
built are skipped), 1 with one line per difference.
"""
import glob
import os
import re
import subprocess
import sys
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))


def defined_dynamic_symbols(library):
    """The names of the library's defined dynamic symbols, as they stand (mangled)."""
    out = subprocess.run(["nm", "-D", "--defined-only", "-P", library], check=True, capture_output=True,
                         text=True).stdout
    return [line.split(" ")[0] for line in out.splitlines() if line.strip()]


def expected_names(data, name):
    entry = data["libraries"][name]
    expected = set(entry.get("names", []))
    for set_name in entry.get("sets", []):
        expected |= set(data["sets"][set_name])
    return expected


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    bin_dir = argv[1]
    with open(os.path.join(HERE, "exports.toml"), "rb") as f:
        data = tomllib.load(f)
    ignore = [re.compile(pattern) for pattern in data.get("ignore", [])]
    faults = []
    built = {os.path.basename(p) for p in glob.glob(os.path.join(bin_dir, "lib*.so"))}
    for name in sorted(built - set(data["libraries"])):
        faults.append(f"{name}: built but has no export list in exports.toml")
    for name in sorted(data["libraries"]):
        if name not in built:
            print(f"{name}: not built, skipped")
            continue
        exported = {symbol for symbol in defined_dynamic_symbols(os.path.join(bin_dir, name))
                    if not any(pattern.search(symbol) for pattern in ignore)}
        expected = expected_names(data, name)
        for symbol in sorted(exported - expected):
            faults.append(f"{name}: exports {symbol}, which is not in its list")
        for symbol in sorted(expected - exported):
            faults.append(f"{name}: does not export {symbol}")
        print(f"{name}: {len(exported)} names exported, {len(expected)} listed")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
