#!/usr/bin/python3
"""*IDN? queries per second from PyVISA, through three stacks:

  instlink + vinstr   PyVISA -> libinstlink.so -> libvinstr.so ("::NFM") -> rxsim
  pyvisa-py raw       PyVISA -> pyvisa-py (pure Python)  -> a raw socket peer
  instlink raw        PyVISA -> libinstlink.so           -> the same raw peer

The raw peer (a process of its own, so that it never competes with the
client for Python's interpreter lock) answers each line with the meter's own
identification text. Each figure is the median of --runs runs of --queries
queries after a warm-up, the runs of the two raw-socket stacks alternating; the last line is the ratio of the two raw-socket
figures (instlink over pyvisa-py).

Per query PyVISA calls instlink twice, viWrite and viRead (a 20 KiB read,
PyVISA's chunk size; the termination character ends it), and reads no
attribute. instlink's share of each call is one system call (send, or recv
of a reply already waiting). The rest is PyVISA's ctypes wrapper: each call's
return handler formats its arguments for the debug log whether or not the
log is on, and each read allocates, zeroes and copies the 20 KiB buffer.

    bench/pyvisa_idn.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

import pyvisa  # noqa: E402


def serve_raw(answer):
    """The raw peer: prints its port, then answers every line with `answer`,
    on each connection in a thread of its own (the stacks under test are
    connected at once and take turns)."""
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    reply = answer.encode() + b"\n"

    def serve(connection):
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                pending += data
                lines = pending.count(b"\n")
                if lines:
                    pending = pending[pending.rindex(b"\n") + 1:]
                    connection.sendall(reply * lines)

    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


def one_run(inst, queries):
    start = time.perf_counter()
    for _ in range(queries):
        inst.query("*IDN?")
    return queries / (time.perf_counter() - start)


def rates(sessions, queries, runs, expected):
    """Median rate of each session; their runs alternate, so that a machine
    whose load changes during the measurement loads each stack alike."""
    for inst in sessions:
        for _ in range(50):
            assert inst.query("*IDN?") == expected
    runs_of = [[] for _ in sessions]
    for _ in range(runs):
        for inst, measured in zip(sessions, runs_of):
            measured.append(one_run(inst, queries))
    for inst in sessions:
        assert inst.query("*IDN?") == expected
    return [statistics.median(measured) for measured in runs_of]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", help="libinstlink.so")
    parser.add_argument("--rxsim", help="the rxsim program")
    parser.add_argument("--queries", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--raw-peer", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.raw_peer:
        serve_raw(args.raw_peer)
        return 0
    if not args.library or not args.rxsim:
        parser.error("--library and --rxsim are needed")

    results = []
    instlink = pyvisa.ResourceManager(args.library)
    with Rxsim(args.rxsim) as sim:
        meter = instlink.open_resource(f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM", read_termination="\n",
                                       timeout=5000)
        identification = meter.query("*IDN?")
        results.append(("PyVISA + instlink + vinstr (rxsim)",
                        rates([meter], args.queries, args.runs, identification)[0]))
        meter.close()

    peer = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--raw-peer", identification],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        resource = f"TCPIP::127.0.0.1::{port}::SOCKET"
        pure = pyvisa.ResourceManager("@py")
        by_pure = pure.open_resource(resource, read_termination="\n", timeout=5000)
        by_instlink = instlink.open_resource(resource, read_termination="\n", timeout=5000)
        pure_rate, instlink_rate = rates([by_pure, by_instlink], args.queries, args.runs, identification)
        results.append(("PyVISA + pyvisa-py (raw socket)", pure_rate))
        results.append(("PyVISA + instlink (raw socket)", instlink_rate))
        by_pure.close()
        by_instlink.close()
        pure.close()
    finally:
        peer.terminate()
        peer.wait()
        instlink.close()
    print(f"*IDN? -> {identification!r}, {args.runs} x {args.queries} queries, median:")
    for name, value in results:
        print(f"  {name:38s} {value:8.0f} queries/s  ({1e6 / value:6.1f} us each)")
    by_name = dict(results)
    ratio = by_name["PyVISA + instlink (raw socket)"] / by_name["PyVISA + pyvisa-py (raw socket)"]
    print(f"  instlink / pyvisa-py on the raw socket: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
