#!/usr/bin/env python3
"""The Debian package as CPack builds it from this build tree.

    package_test.py --build BUILD_DIR --version 1.0.0 [--cmake CMAKE] [--cpack CPACK]

Builds the package into a temporary folder and checks: it holds exactly the
files `cmake --install` lays out with the libvisa links (component
visa_link), under /usr, with their links; its version is the project's; it
depends on exactly the Debian packages that own the libraries its programs
and libraries need (nothing that only the build needs); it carries no
maintainer script, only libc's ldconfig trigger; dpkg installs it into an
empty root and purges it leaving nothing behind; lintian reports no error.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
PACKAGE = "velmar-instlink"
# What a package may hold beside its files: no script dpkg would run.
ALLOWED_CONTROL_MEMBERS = {"control", "md5sums", "shlibs", "triggers"}


def run(args, **kwargs):
    """Runs a command; fails the test with its output when it fails."""
    result = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{shlex.join(args)} exited {result.returncode}\n{result.stdout}\n{result.stderr}")
    return result.stdout


def tree_entries(root):
    """{relative path: link target or None} of every file and link under root."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            entries[os.path.relpath(path, root)] = os.readlink(path) if os.path.islink(path) else None
    return entries


def outside_dpkg_records(root):
    """Every folder, file and link under root but dpkg's own records."""
    paths = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != os.path.join(root, "var", "lib", "dpkg")]
        paths.update(os.path.relpath(os.path.join(folder, name), root) for name in dirs + files)
    return paths


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def owning_package(path):
    """The installed Debian package that holds the library at path. With
    merged /usr, dpkg may know the file as /lib/... or /usr/lib/..., by
    the name the cache gives or by the file it leads to."""
    candidates = []
    for name in (path, os.path.realpath(path)):
        candidates += [name, name[len("/usr"):] if name.startswith("/usr/") else "/usr" + name]
    for name in candidates:
        result = subprocess.run(["dpkg-query", "--search", name], capture_output=True, text=True, timeout=60)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise AssertionError(f"no installed package holds {path}")


def control_field(control, name):
    match = re.search(rf"^{name}: (.*)$", control, re.MULTILINE)
    return match.group(1) if match else None


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="instlink-package-")
        out = os.path.join(cls.folder.name, "out")
        run([ARGS.cpack, "-G", "DEB", "-B", out, "--config", os.path.join(ARGS.build, "CPackConfig.cmake")],
            cwd=ARGS.build)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.deb_name = debs[0]
        # The package's files, unpacked as dpkg would place them.
        cls.unpacked = os.path.join(cls.folder.name, "unpacked")
        run(["dpkg-deb", "--extract", cls.deb, cls.unpacked])
        cls.control_dir = os.path.join(cls.folder.name, "control")
        run(["dpkg-deb", "--control", cls.deb, cls.control_dir])
        with open(os.path.join(cls.control_dir, "control"), encoding="utf-8") as f:
            cls.control = f.read()
        # The same build installed the way a user installs it, links asked for.
        cls.tree = os.path.join(cls.folder.name, "tree")
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", cls.tree])
        run([ARGS.cmake, "--install", ARGS.build, "--prefix", cls.tree, "--component", "visa_link"])

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_package_holds_the_install_tree_under_usr_with_the_visa_links(self):
        packaged = tree_entries(os.path.join(self.unpacked, "usr"))
        installed = tree_entries(self.tree)
        self.assertEqual(sorted(packaged), sorted(installed))
        for path, target in installed.items():
            with self.subTest(path=path):
                self.assertEqual(packaged[path], target)
        libdir = os.path.dirname(next(p for p in installed if p.endswith("libinstlink.so")))
        self.assertEqual(installed[os.path.join(libdir, "libvisa.so")], "libinstlink.so")
        self.assertEqual(installed[os.path.join(libdir, "libvisa.so.1")], "libinstlink.so")
        for name in ("bin/rxsim", "bin/hotcold_demo", "bin/nfgain_demo", "bin/spectrum_demo",
                     "include/instlink/visa.h", "share/instlink/scenarios/amplifier.json",
                     "share/instlink/examples/python/nf_sweep.py", f"{libdir}/pkgconfig/instlink.pc",
                     f"{libdir}/cmake/instlink/instlinkConfig.cmake", f"share/doc/{PACKAGE}/copyright",
                     f"share/doc/{PACKAGE}/changelog.gz", f"share/doc/{PACKAGE}/install.md"):
            with self.subTest(name=name):
                self.assertIn(name, packaged)
        # Every library answers to its SONAME, and the unversioned names
        # instlink loads the extensions by lead to it.
        for library in ("instlink", "vinstr", "fftsrv", "fft"):
            with self.subTest(library=library):
                path = os.path.join(self.unpacked, "usr", libdir, f"lib{library}.so")
                self.assertIn(f"Library soname: [lib{library}.so.1]", run(["readelf", "-d", path]))
                self.assertEqual(os.path.realpath(path), os.path.realpath(path + ".1"))

    def test_name_and_version_are_the_projects(self):
        self.assertEqual(control_field(self.control, "Package"), PACKAGE)
        self.assertEqual(control_field(self.control, "Version"), ARGS.version)
        self.assertEqual(self.deb_name, f"{PACKAGE}_{ARGS.version}_{run(['dpkg', '--print-architecture']).strip()}.deb")
        with open(os.path.join(self.control_dir, "shlibs"), encoding="utf-8") as f:
            self.assertIn(f"libinstlink 1 {PACKAGE} (= {ARGS.version})", f.read())

    def test_it_depends_on_the_packages_that_own_the_libraries_it_needs(self):
        # The libraries our files name (DT_NEEDED) that are not our own, and
        # the Debian packages that hold them on this machine.
        ours, needed = set(), set()
        for folder, _, files in os.walk(self.unpacked):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not is_elf(path):
                    continue
                dynamic = run(["readelf", "-d", path])
                ours.update(re.findall(r"Library soname: \[(.+?)\]", dynamic))
                needed.update(re.findall(r"Shared library: \[(.+?)\]", dynamic))
        cache = run(["/sbin/ldconfig", "-p"])
        owners = set()
        for soname in sorted(needed - ours):
            match = re.search(rf"^\s+{re.escape(soname)} \(libc6,x86-64\) => (\S+)$", cache, re.MULTILINE)
            self.assertIsNotNone(match, soname)
            owners.add(owning_package(match.group(1)))
        depends = {re.match(r"\s*([^\s(]+)", item).group(1) for item in control_field(self.control, "Depends").split(",")}
        self.assertEqual(depends, owners)
        self.assertIn("libfftw3-double3", depends)
        self.assertFalse([d for d in depends if d.endswith("-dev")])

    def test_nothing_of_the_package_runs_at_install(self):
        self.assertEqual(set(os.listdir(self.control_dir)) - ALLOWED_CONTROL_MEMBERS, set())
        with open(os.path.join(self.control_dir, "triggers"), encoding="utf-8") as f:
            self.assertEqual(f.read().split(), ["activate-noawait", "ldconfig"])

    def test_dpkg_installs_it_into_an_empty_root_and_purge_leaves_nothing(self):
        root = os.path.join(self.folder.name, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for sub in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, sub))
        for name in ("status", "available"):
            open(os.path.join(admin, name), "w").close()
        # No maintainer script may run (and none could: the root holds no shell).
        self.assertEqual(set(os.listdir(self.control_dir)) - ALLOWED_CONTROL_MEMBERS, set())
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-not-root", "--force-depends"]
        before = outside_dpkg_records(root)
        run(dpkg + ["--install", self.deb])
        placed = {p for p in outside_dpkg_records(root) - before if not os.path.isdir(os.path.join(root, p))}
        self.assertEqual(placed, set(tree_entries(self.unpacked)))
        run(dpkg + ["--purge", PACKAGE])
        self.assertEqual(outside_dpkg_records(root), before)

    def test_lintian_reports_no_error(self):
        lintian = shutil.which("lintian")
        if not lintian:
            self.skipTest("lintian is not installed (scripts/deps.sh installs it)")
        result = subprocess.run([lintian, "--no-cfg", self.deb], capture_output=True, text=True, timeout=300)
        errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], result.stdout + result.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
