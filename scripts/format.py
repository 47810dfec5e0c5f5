#!/usr/bin/env python3
"""Checks that every tracked C and C++ source is formatted as .clang-format
says, with clang-format 14 (other versions format differently).

    format.py           check; exit status 1 names the files to reformat
    format.py --fix     reformat them in place

Exit status 77 (skipped) when clang-format 14 or git is not there.
"""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PATTERNS = ["*.h", "*.hpp", "*.c", "*.cc", "*.cpp"]
SKIP = 77


def clang_format():
    for name in ("clang-format-14", "clang-format"):
        path = shutil.which(name)
        if path:
            version = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
            if re.search(r"version 14\.", version):
                return path
    return None


def main(argv):
    tool = clang_format()
    if not tool:
        print("clang-format 14 not found: formatting not checked")
        return SKIP
    listed = subprocess.run(["git", "ls-files", "--", *PATTERNS], cwd=ROOT, capture_output=True, text=True)
    if listed.returncode != 0:
        print("not a git checkout: formatting not checked")
        return SKIP
    files = [f for f in listed.stdout.split("\n") if f and os.path.exists(os.path.join(ROOT, f))]
    fix = argv[1:] == ["--fix"]
    unformatted = []
    for start in range(0, len(files), 50):
        batch = files[start:start + 50]
        if fix:
            subprocess.run([tool, "-i", *batch], cwd=ROOT, check=True)
            continue
        run = subprocess.run([tool, "--dry-run", "--Werror", *batch], cwd=ROOT, capture_output=True, text=True)
        unformatted += sorted({line.split(":")[0] for line in run.stderr.splitlines() if ": error:" in line})
    for path in unformatted:
        print(f"{path}: not formatted (scripts/format.py --fix)")
    print(f"{len(files)} sources, {len(unformatted)} to reformat")
    return 1 if unformatted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
