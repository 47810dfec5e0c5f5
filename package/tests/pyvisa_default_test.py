#!/usr/bin/python3
"""PyVISA finds instlink by itself: `pyvisa.ResourceManager()` with no library.

    pyvisa_default_test.py --build BUILD_DIR --version 1.0.0 [--cmake CMAKE]

Installs the build into a temporary prefix with the libvisa links (the
install component visa_link), then runs Debian's python3 with nothing but
the prefix's library folder in the environment: the script opens "::NFM"
against the installed rxsim through a ResourceManager() given no library
and reads *IDN?; pyvisa-info names instlink, its maker and version.

How PyVISA (1.11, Debian 12) looks for "visa" on Linux: ~/.pyvisarc first,
then its own find_library: `ldconfig -p`, then `gcc -Wl,-t -lvisa`, and it
takes the real path of what it found. ldconfig's cache lists libraries by
SONAME, so a link libvisa.so to another SONAME is never in it; gcc's search
is what finds the link, in its default folders (/usr/lib/<triplet>, where
the package puts it) and in those of LIBRARY_PATH. LD_LIBRARY_PATH alone
is not enough for PyVISA (Python's ctypes.util.find_library does add it to
an `ld -t` search, PyVISA's own does not): the test gives both, and HOME a
fresh folder so that no ~/.pyvisarc chooses for it. Exit status 77 (skipped)
without PyVISA or gcc.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from rxsim import Rxsim  # noqa: E402

ARGS = None
PYTHON = "/usr/bin/python3"
PYVISA_INFO = "/usr/bin/pyvisa-info"

# Run by Debian's python3 in the user's place: no library named anywhere.
CLIENT = """
import os, sys
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager()
print("library", os.path.realpath(rm.visalib.library_path.path))
for name in ("VI_ATTR_RSRC_MANF_NAME", "VI_ATTR_RSRC_IMPL_VERSION", "VI_ATTR_RSRC_SPEC_VERSION"):
    value, status = rm.visalib.get_attribute(rm.session, getattr(constants, name))
    print(name, value, int(status))
meter = rm.open_resource(sys.argv[1], read_termination="\\n", timeout=20000)
print("idn", meter.query("*IDN?"))
meter.close()
rm.close()
"""


def run(args, **kwargs):
    """Runs a command; fails the test with its output when it fails."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(args)} exited {result.returncode}\n{result.stdout}\n{result.stderr}")
    return result.stdout


def encoded(version):
    """'1.2.3' as a ViVersion: major in bits 20-31, minor 8-19, patch 0-7."""
    major, minor, patch = (int(part) for part in version.split("."))
    return (major << 20) | (minor << 8) | patch


class PyvisaDefaultTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="instlink-pyvisa-default-")
        cls.prefix = os.path.join(cls.folder.name, "prefix")
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", cls.prefix])
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", cls.prefix, "--component", "visa_link"])
        found = [root for root, _, files in os.walk(cls.prefix) if "libvisa.so" in files]
        assert len(found) == 1, found
        cls.libdir = found[0]
        home = os.path.join(cls.folder.name, "home")
        os.makedirs(home)
        cls.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8",
                   "LD_LIBRARY_PATH": cls.libdir, "LIBRARY_PATH": cls.libdir}

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_a_resource_manager_without_a_library_opens_the_meter_through_the_link(self):
        with Rxsim(os.path.join(self.prefix, "bin", "rxsim")) as sim:
            resource = f"TCPIP::127.0.0.1::{sim.port}::SOCKET::NFM"
            lines = dict(line.split(" ", 1) for line in run([PYTHON, "-c", CLIENT, resource],
                                                            env=self.env).splitlines())
        # The library PyVISA chose is the prefix's instlink, reached by the link.
        self.assertEqual(lines["library"], os.path.realpath(os.path.join(self.libdir, "libvisa.so")))
        self.assertTrue(lines["idn"].startswith("Velmar,VA7-Sim,"), lines["idn"])
        self.assertEqual(lines["VI_ATTR_RSRC_MANF_NAME"], "Velmar 0")
        self.assertEqual(lines["VI_ATTR_RSRC_IMPL_VERSION"], f"{encoded(ARGS.version)} 0")
        self.assertEqual(lines["VI_ATTR_RSRC_SPEC_VERSION"], f"{0x00500800} 0")

    def test_pyvisa_info_names_the_library_and_its_maker(self):
        if not os.path.exists(PYVISA_INFO):
            self.skipTest(f"{PYVISA_INFO} is not installed (python3-pyvisa has it)")
        info = run([PYVISA_INFO], env=self.env)
        self.assertIn(os.path.realpath(os.path.join(self.libdir, "libvisa.so")), info)
        self.assertIn("Vendor: Velmar", info)
        self.assertNotIn("Binary library: Not found", info)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    try:
        import pyvisa  # noqa: F401
    except ImportError as error:
        print(f"SKIPPED: PyVISA is not installed for {sys.executable} ({error}); scripts/deps.sh installs it")
        sys.exit(77)
    if not (shutil.which("gcc") or shutil.which("cc")):
        print("SKIPPED: PyVISA looks for libvisa.so through gcc's library search, and there is no gcc")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
