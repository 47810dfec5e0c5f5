#!/usr/bin/env python3
"""The SDK as a user gets it: installs the build into a temporary prefix,
builds a small C program and a small C++ program against it, once with
find_package(instlink) and once with pkg-config, and runs all four against
the installed rxsim on a free port.

    sdk_install_test.py --build BUILD_DIR --consumer instlink/tests/sdk
                        [--cmake CMAKE] [--generator G] [--cc CC] [--cxx CXX]
"""
import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

ARGS = None


def run(args, **kwargs):
    """Runs a command; fails the test with its output when it fails."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(args)} exited {result.returncode}\n{result.stdout}\n{result.stderr}")
    return result.stdout


class SdkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="instlink-sdk-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", cls.prefix])
        # The library folder is the one holding the CMake package.
        found = [root for root, _, files in os.walk(cls.prefix) if "instlinkConfig.cmake" in files]
        assert len(found) == 1, found
        cls.libdir = os.path.dirname(os.path.dirname(found[0]))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_the_tree_holds_libraries_programs_headers_and_both_descriptions(self):
        for name in ("libinstlink.so", "libinstlink.so.1", "libvinstr.so", "libvinstr.so.1", "libfft.so",
                     "pkgconfig/instlink.pc", "cmake/instlink/instlinkConfigVersion.cmake"):
            with self.subTest(name=name):
                self.assertTrue(os.path.exists(os.path.join(self.libdir, name)))
        for name in ("bin/rxsim", "bin/hotcold_demo", "bin/nfgain_demo", "bin/spectrum_demo",
                     "include/instlink/visa.h", "include/instlink/visa_types.h",
                     "share/instlink/scenarios/amplifier.json", "share/instlink/examples/python/nf_sweep.py"):
            with self.subTest(name=name):
                self.assertTrue(os.path.exists(self.path(name)))
        # Programs and libraries find the libraries beside them, not in the build.
        for binary in (self.path("bin", "nfgain_demo"), os.path.join(self.libdir, "libvinstr.so")):
            dynamic = run(["readelf", "-d", binary])
            self.assertIn("$ORIGIN", dynamic)
            self.assertNotIn(ARGS.build, dynamic)
        self.assertIn("Library soname: [libinstlink.so.1]", run(["readelf", "-d", os.path.join(self.libdir,
                                                                                            "libinstlink.so")]))

    def build_with_cmake(self):
        build = os.path.join(self.folder.name, "cmake-consumer")
        run([ARGS.cmake, "-S", ARGS.consumer, "-B", build, "-G", ARGS.generator, f"-DCMAKE_PREFIX_PATH={self.prefix}",
             f"-DCMAKE_C_COMPILER={ARGS.cc}", f"-DCMAKE_CXX_COMPILER={ARGS.cxx}"])
        run([ARGS.cmake, "--build", build])
        return [os.path.join(build, "consumer_c"), os.path.join(build, "consumer_cpp")]

    def build_with_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.libdir, "pkgconfig"))
        cflags = shlex.split(run(["pkg-config", "--cflags", "instlink"], env=env))
        libs = shlex.split(run(["pkg-config", "--libs", "instlink"], env=env))
        libdir = run(["pkg-config", "--variable=libdir", "instlink"], env=env).strip()
        self.assertEqual(os.path.realpath(libdir), os.path.realpath(self.libdir))
        out = os.path.join(self.folder.name, "pkg-config-consumer")
        os.makedirs(out, exist_ok=True)
        programs = []
        for compiler, source, standard in ((ARGS.cc, "consumer.c", "-std=c99"), (ARGS.cxx, "consumer.cpp",
                                                                                 "-std=c++17")):
            program = os.path.join(out, os.path.splitext(source)[0] + ("_c" if source.endswith(".c") else "_cpp"))
            run([compiler, standard, "-Wall", "-Wextra", "-pedantic", "-Werror", *cflags,
                 os.path.join(ARGS.consumer, source), "-o", program, *libs, f"-Wl,-rpath,{libdir}"])
            programs.append(program)
        return programs

    def test_c_and_cpp_programs_built_both_ways_identify_the_simulated_meter(self):
        programs = self.build_with_cmake() + self.build_with_pkg_config()
        with Rxsim(self.path("bin", "rxsim")) as sim:
            resource = f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM"
            for program in programs:
                with self.subTest(program=program):
                    result = subprocess.run([program, resource], capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn("IDN: Velmar,VA7-Sim,", result.stdout)
            # The libraries a program loaded are the installed ones.
            maps = run(["ldd", programs[0]])
            self.assertIn(os.path.realpath(self.libdir), os.path.realpath(maps.split("libinstlink.so.1 => ")[1].split()[0]))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--consumer", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--cc", default="cc")
    parser.add_argument("--cxx", default="c++")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.consumer = os.path.abspath(ARGS.consumer)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
