#!/usr/bin/env python3
"""Checks every #include of the sources against the layers in layering.toml.

    layering.py [ROOT]      check the tree at ROOT (default: this repository)
    layering.py --self-test check the checker on a small tree of its own

Exit status 0 when every arrow is allowed, 1 with one line per fault.
"""
import fnmatch
import os
import re
import sys
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_EXTENSIONS = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Benchmarks drive the code as tests do, and may use the tests' fixtures.
TEST_FOLDERS = {"tests", "fuzz", "bench"}


class Layers:
    def __init__(self, data):
        self.layers = data["layers"]
        for name, layer in self.layers.items():
            for used in layer.get("uses", []) + layer.get("tests_use", []):
                if "/" not in used and used not in self.layers:
                    raise ValueError(f"layer {name} uses unknown layer {used}")
        # The longest folder first, so that it wins.
        self.folders = sorted(((f.rstrip("/"), name) for name, p in self.layers.items() for f in p["folders"]),
                              key=lambda item: -len(item[0]))
        self.roots = data["includes"]["roots"]
        self.system = data["system"]["headers"]

    def layer_of(self, path):
        for folder, name in self.folders:
            if path == folder or path.startswith(folder + "/"):
                return name
        return None

    def reach(self, name, test):
        """The layers `name` may include (itself and everything below it), and
        the single headers of other layers it may include."""
        start = list(self.layers[name].get("uses", []))
        if test:
            start += self.layers[name].get("tests_use", [])
        seen, headers = {name}, set()
        while start:
            layer = start.pop()
            if "/" in layer:
                headers.add(layer)
            elif layer not in seen:
                seen.add(layer)
                start += self.layers[layer].get("uses", [])
        return seen, headers


def is_test(path):
    return any(piece in TEST_FOLDERS for piece in path.split("/")[:-1])


def source_files(root):
    """Every source below root, as paths relative to it; build trees and
    hidden folders are skipped."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith((".", "build")) and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_EXTENSIONS):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root, layers):
    faults = []
    files = list(source_files(root))
    known = set(files)
    # Every "include" folder, then the roots the layering names.
    include_roots = sorted({f[:f.index("/include/") + len("/include")] for f in files if "/include/" in f})
    include_roots += [r for r in layers.roots if r not in include_roots]
    arrows = 0
    for path in files:
        layer = layers.layer_of(path)
        if layer is None:
            faults.append(f"{path}: in no layer of the layering; give its folder a layer in layering.toml")
            continue
        test = is_test(path)
        reach, headers = layers.reach(layer, test)
        forbidden = [] if test else layers.layers[layer].get("forbid", [])
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            lines = text.read().split("\n")
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            where = f"{path}:{number}"
            own = layers.layers[layer]["folders"]
            candidates = [os.path.normpath(os.path.join(os.path.dirname(path), name))] if quote == '"' else []
            candidates += [os.path.normpath(f"{r}/{name}") for r in own + include_roots]
            target = next((c.replace(os.sep, "/") for c in candidates if c.replace(os.sep, "/") in known), None)
            if target is None:
                if quote == '"':
                    faults.append(f'{where}: cannot tell where "{name}" lives; include it by its folder')
                elif layer != "platform" and not layers.layers[layer].get("system") and any(
                        fnmatch.fnmatch(name, pattern) for pattern in layers.system):
                    faults.append(f"{where}: <{name}> is a system thread, loader or socket header; "
                                  f"only platform includes those")
                continue
            arrows += 1
            to = layers.layer_of(target)
            if any(fnmatch.fnmatch(name, pattern) or fnmatch.fnmatch(target, "*/" + pattern) for pattern in forbidden):
                why = layers.layers[layer].get("forbid_why", "")
                faults.append(f'{where}: "{name}" is forbidden to {layer}' + (f" ({why})" if why else ""))
            elif to not in reach and not any(target.endswith("/" + h) for h in headers):
                faults.append(f'{where}: "{name}" is {to}; {layer}{" tests" if test else ""} may not include it')
            elif is_test(target) and not test:
                faults.append(f'{where}: "{name}" is a test file; only tests include it')
    return faults, len(files), arrows


def self_test():
    """A small tree with one fault of each kind, and one clean include each."""
    data = tomllib.loads("""
        [layers.platform]
        folders = ["platform"]
        uses = []
        system = true
        [layers.low]
        folders = ["low"]
        uses = ["platform", "mid/b.h"]
        [layers.mid]
        folders = ["mid"]
        uses = ["low"]
        tests_use = ["top"]
        [layers.top]
        folders = ["top", "top/inner"]
        uses = ["mid"]
        forbid = ["platform/tcp.h"]
        [includes]
        roots = ["top", "."]
        [system]
        headers = ["pthread.h", "netinet/*"]
    """)
    tree = {
        "platform/include/platform/tcp.h": "#include <netinet/in.h>\n",
        "low/include/low/a.h": '#include "platform/tcp.h"\n#include <pthread.h>\n',
        "mid/src/b.cpp": '#include "low/a.h"\n#include "top/c.h"\n#include "missing.h"\n',
        "mid/tests/b_test.cpp": '#include "top/c.h"\n#include "mid/tests/fixture.h"\n',
        "mid/include/mid/b.h": '#include "mid/tests/fixture.h"\n',
        "mid/tests/fixture.h": "",
        "mid/include/mid/other.h": "",
        "low/src/x.cpp": '#include "mid/b.h"\n#include "mid/other.h"\n',
        "top/include/top/c.h": '#include "mid/b.h"\n#include "low/a.h"\n#include "platform/tcp.h"\n',
        "top/inner/d.cpp": '#include "include/top/c.h"\n',
        "other/e.cpp": "",
    }
    expected = [
        "low/include/low/a.h:2: <pthread.h>",
        'mid/src/b.cpp:2: "top/c.h" is top',
        'mid/src/b.cpp:3: cannot tell where "missing.h"',
        'mid/include/mid/b.h:1: "mid/tests/fixture.h" is a test file',
        'top/include/top/c.h:3: "platform/tcp.h" is forbidden',
        "other/e.cpp: in no layer",
        'low/src/x.cpp:2: "mid/other.h" is mid',
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        os.makedirs(os.path.join(root, "build-x"))
        with open(os.path.join(root, "build-x", "x.cpp"), "w") as f:
            f.write('#include "nowhere.h"\n')
        faults, _, arrows = check(root, Layers(data))
    missing = [e for e in expected if not any(f.startswith(e) for f in faults)]
    extra = [f for f in faults if not any(f.startswith(e) for e in expected)]
    for line in missing:
        print(f"self-test: not found: {line}")
    for line in extra:
        print(f"self-test: unexpected: {line}")
    if arrows != 12:
        print(f"self-test: {arrows} includes resolved, 12 expected")
    if missing or extra or arrows != 12:
        return 1
    print(f"self-test: {len(faults)} faults found as planted")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, ".."))
    with open(os.path.join(HERE, "layering.toml"), "rb") as f:
        layers = Layers(tomllib.load(f))
    faults, files, arrows = check(root, layers)
    for fault in faults:
        print(fault)
    print(f"{files} sources, {arrows} includes between project files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
