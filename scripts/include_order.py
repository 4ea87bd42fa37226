#!/usr/bin/env python3
"""Prints, per product folder, the folders its files include from, and fails when a file includes
from a folder above its own. The folders stand in one order, bottom first; a folder may use only
itself and those before it."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Bottom first. resources/ and cmake/ give headers only (ids, build settings); unzip/ and
# catalogue/ are the portable pieces the Win32 subsystems build on.
ORDER = ["resources", "cmake", "runtime", "context", "paths", "catalogue", "unzip", "ui",
         "shellext", "staging", "destination", "setup"]
SOURCES = (".c", ".cpp", ".h", ".rc", ".rh")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


GENERATED = re.compile(r'file\(GENERATE\s+OUTPUT\s+\S*/([\w.]+)')


def headers_by_name():
    owner = {}
    for folder in ORDER:
        names = os.listdir(os.path.join(ROOT, folder))
        build_file = os.path.join(ROOT, folder, "CMakeLists.txt")
        if os.path.exists(build_file):
            with open(build_file) as build:
                names += GENERATED.findall(build.read())
        for name in names:
            # A configured header is known by the name of its template.
            header = name[:-3] if name.endswith(".in") else name
            if header.endswith(SOURCES):
                if owner.get(header, folder) != folder:
                    sys.exit(f"{header} is in both {owner[header]}/ and {folder}/")
                owner[header] = folder
    return owner


def main():
    owner = headers_by_name()
    faults = []
    for rank, folder in enumerate(ORDER):
        used = set()
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if not name.endswith(SOURCES):
                continue
            with open(os.path.join(ROOT, folder, name), encoding="latin-1") as source:
                for header in INCLUDE.findall(source.read()):
                    target = owner.get(os.path.basename(header))
                    if target is None:
                        faults.append(f"{folder}/{name}: {header} is in no product folder")
                        continue
                    if target != folder:
                        used.add(target)
                    if ORDER.index(target) > rank:
                        faults.append(f"{folder}/{name} includes {header} from {target}/, above it")
        listed = ", ".join(sorted(used, key=ORDER.index)) or "-"
        print(f"{folder + '/':14} {listed}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
