#!/usr/bin/python3
"""*IDN? queries per second from PyVISA, through three stacks:

  instlink + vinstr   PyVISA -> libinstlink.so -> libvinstr.so ("::NFM") -> rxsim
  pyvisa-py raw       PyVISA -> pyvisa-py (pure Python)  -> a raw socket peer
  instlink raw        PyVISA -> libinstlink.so           -> the same raw peer

The raw peer (a process of its own, so that it never competes with the
client for Python's interpreter lock) answers each line with the meter's own
identification text. Each figure is the median of --runs runs of --queries
queries after a warm-up, the runs of the raw-socket stacks alternating, so
that a machine whose load changes loads each stack alike. Beside the rate,
each raw-socket stack shows the client's own processor time per query (its
thread's CPU time, system calls included), which a loaded machine disturbs
far less than the rate: on loopback the client is the bottleneck, as the
peer answers while PyVISA is still busy with the write.

Per query PyVISA calls instlink twice, viWrite and viRead (a 20 KiB read,
PyVISA's chunk size; the termination character ends it), and reads no
attribute. instlink's share of each call is one system call (send, or recv
of a reply already waiting): the rows "bare socket" (Python's own socket,
send and recv) and "instlink through bare ctypes" (viWrite and viRead called
without PyVISA) show it. The rest is PyVISA's ctypes wrapper: each call's
return handler formats its arguments for the debug log whether or not the
log is on (`_args_to_str`: a str() of each ctypes argument and a caught
AttributeError for each plain one), and each read allocates, zeroes and
copies the 20 KiB buffer. The row "PyVISA, arguments formatted only when
logged" runs the same instlink session with that formatting deferred until
the log record is written (the log's text unchanged), to show what the
wrapper's formatting costs; PyVISA itself is not changed.

    bench/pyvisa_idn.py --library build/bin/libinstlink.so --rxsim build/bin/rxsim
"""
import argparse
import contextlib
import ctypes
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
import pyvisa.ctwrapper.highlevel as ctwrapper_highlevel  # noqa: E402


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


class Stack:
    """One way of asking *IDN?: `query()` sends one and returns the answer
    without its termination; `context` is entered around each run."""

    def __init__(self, name, query, context=contextlib.nullcontext):
        self.name = name
        self.query = query
        self.context = context


class DeferredArguments:
    """The debug log's argument text of PyVISA's ctypes wrapper, made only
    when a log record is written."""

    def __init__(self, format_arguments, arguments):
        self.format_arguments = format_arguments
        self.arguments = arguments

    def __str__(self):
        return str(self.format_arguments(self.arguments))

    __repr__ = __str__


@contextlib.contextmanager
def arguments_formatted_when_logged():
    original = ctwrapper_highlevel._args_to_str
    ctwrapper_highlevel._args_to_str = lambda arguments: DeferredArguments(original, arguments)
    try:
        yield
    finally:
        ctwrapper_highlevel._args_to_str = original


def bare_socket_query(port):
    connection = socket.create_connection(("127.0.0.1", port))
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def query(text):
        connection.send(text.encode() + b"\n")
        return connection.recv(20480)[:-1].decode()
    return query, connection


def bare_ctypes_query(library, session):
    """viWrite and viRead through ctypes without PyVISA's wrapper."""
    write, read = library.viWrite, library.viRead
    count = ctypes.c_uint32()
    buffer = ctypes.create_string_buffer(20480)

    def query(text):
        message = text.encode() + b"\n"
        write(session, message, len(message), ctypes.byref(count))
        read(session, buffer, len(buffer), ctypes.byref(count))
        return ctypes.string_at(buffer, count.value - 1).decode()
    return query


def one_run(stack, queries):
    """Queries per second and the client's processor time per query (us)."""
    with stack.context():
        start, start_cpu = time.perf_counter(), time.thread_time()
        for _ in range(queries):
            stack.query("*IDN?")
        wall, cpu = time.perf_counter() - start, time.thread_time() - start_cpu
    return queries / wall, cpu / queries * 1e6


def rates(stacks, queries, runs, expected):
    """Median rate and processor time of each stack; their runs alternate,
    so that a machine whose load changes loads each stack alike."""
    for stack in stacks:
        with stack.context():
            for _ in range(50):
                assert stack.query("*IDN?") == expected, stack.name
    runs_of = [[] for _ in stacks]
    for _ in range(runs):
        for stack, measured in zip(stacks, runs_of):
            measured.append(one_run(stack, queries))
    for stack in stacks:
        with stack.context():
            assert stack.query("*IDN?") == expected, stack.name
    return [(statistics.median(rate for rate, _ in measured), statistics.median(cpu for _, cpu in measured))
            for measured in runs_of]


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
                        rates([Stack("", meter.query)], args.queries, args.runs, identification)[0]))
        meter.close()

    peer = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--raw-peer", identification],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        resource = f"TCPIP::127.0.0.1::{port}::SOCKET"
        pure = pyvisa.ResourceManager("@py")
        by_pure = pure.open_resource(resource, read_termination="\n", timeout=5000)
        by_instlink = instlink.open_resource(resource, read_termination="\n", timeout=5000)
        bare_query, bare_connection = bare_socket_query(port)
        bare_ctypes_session = instlink.open_resource(resource, read_termination="\n", timeout=5000)
        stacks = [
            Stack("PyVISA + pyvisa-py (raw socket)", by_pure.query),
            Stack("PyVISA + instlink (raw socket)", by_instlink.query),
            Stack("the same, arguments formatted when logged", by_instlink.query, arguments_formatted_when_logged),
            Stack("bare socket (Python, no PyVISA)", bare_query),
            Stack("instlink through bare ctypes", bare_ctypes_query(ctypes.CDLL(args.library),
                                                                    bare_ctypes_session.session)),
        ]
        for stack, figures in zip(stacks, rates(stacks, args.queries, args.runs, identification)):
            results.append((stack.name, figures))
        bare_connection.close()
        bare_ctypes_session.close()
        by_pure.close()
        by_instlink.close()
        pure.close()
    finally:
        peer.terminate()
        peer.wait()
        instlink.close()
    print(f"*IDN? -> {identification!r}, {args.runs} x {args.queries} queries, median:")
    for name, (rate, cpu) in results:
        print(f"  {name:42s} {rate:8.0f} queries/s  ({1e6 / rate:6.1f} us each, client CPU {cpu:5.1f} us)")
    by_name = dict(results)
    pure_rate, pure_cpu = by_name["PyVISA + pyvisa-py (raw socket)"]
    for name in ("PyVISA + instlink (raw socket)", "the same, arguments formatted when logged"):
        rate, cpu = by_name[name]
        print(f"  {name}: {rate / pure_rate:.2f}x the rate of pyvisa-py, {pure_cpu / cpu:.2f}x by client CPU")
    print(f"  instlink / pyvisa-py on the raw socket: {by_name['PyVISA + instlink (raw socket)'][0] / pure_rate:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
