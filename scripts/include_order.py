#!/usr/bin/env python3
"""Prints, per product folder, the folders its files include from, and fails when a file includes
from a folder above its own. The folders stand in one order, bottom first; a folder may use only
itself and those before it. Subfolders count as their folder's; a top-level folder with sources
that is neither in the order nor known as outside the product fails too, so that a new folder
cannot slip past the check."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Bottom first. resources/ and cmake/ give headers only (ids, build settings); unzip/ and
# catalogue/ are the portable pieces the Win32 subsystems build on.
# stublib/ (the stub library) uses none of them.
ORDER = ["resources", "cmake", "runtime", "stublib", "context", "paths", "catalogue", "unzip", "ui",
         "shellext", "staging", "destination", "setup"]
# Not the product: its tests, tools, benchmarks, scripts, the sample product, the build.
OUTSIDE = {"bench", "build", "sample", "scripts", "tests", "tools", ".ci", ".git"}
SOURCES = (".c", ".cpp", ".h", ".rc", ".rh")
# The release tool's folders, bottom first, by the same rule; its top folder (main.cpp) uses any
# of them. The tool may use every product folder: the product lies below it.
TOOL = os.path.join("tools", "qndist")
TOOL_ORDER = ["base", "platform", "console", "cli", "engine", "pe", "signing", "pack", "verify"]
# Quoted, or in angle brackets: <name.h> of a product header is the same include (a system
# header's name is in no product folder and is passed over).
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)


GENERATED = re.compile(r'file\(GENERATE\s+OUTPUT\s+\S*/([\w.]+)')


def files_below(folder):
    """Every file of folder and its subfolders, as paths relative to folder."""
    found = []
    for top, _, names in os.walk(os.path.join(ROOT, folder)):
        found += [os.path.relpath(os.path.join(top, name), os.path.join(ROOT, folder)) for name in names]
    return sorted(found)


def unknown_folders():
    faults = []
    for name in sorted(os.listdir(ROOT)):
        if not os.path.isdir(os.path.join(ROOT, name)) or name in ORDER or name in OUTSIDE:
            continue
        if any(f.endswith(SOURCES) for f in files_below(name)):
            faults.append(f"{name}/ holds sources but is neither in the folder order nor outside the product")
    return faults


def headers_by_name():
    owner = {}
    for folder in ORDER:
        names = [os.path.basename(f) for f in files_below(folder)]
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


def tool_headers(product_owner, faults):
    """The tool's headers by name, each in the tool folder that holds it."""
    owner = {}
    for name in files_below(TOOL):
        folder = os.path.dirname(name)
        header = os.path.basename(name)
        if not header.endswith(SOURCES):
            continue
        if folder and folder not in TOOL_ORDER:
            faults.append(f"{TOOL}/{folder}/ holds sources but is not in the tool's folder order")
            continue
        if header.endswith((".h", ".rh")) and header in product_owner:
            faults.append(f"{TOOL}/{name} has the name of a header in {product_owner[header]}/")
        if header.endswith((".h", ".rh")) and header in owner and owner[header] != folder:
            faults.append(f"{header} is in both {TOOL}/{owner[header]}/ and {TOOL}/{folder}/")
        owner[header] = folder
    return owner


def check_tool(product_owner, faults):
    """The tool's folders use only those below them, and product headers."""
    owner = tool_headers(product_owner, faults)
    top = len(TOOL_ORDER)
    for folder in TOOL_ORDER + [""]:
        rank = TOOL_ORDER.index(folder) if folder else top
        used, product = set(), set()
        for name in files_below(os.path.join(TOOL, folder)):
            if not name.endswith(SOURCES) or (not folder and os.path.dirname(name)):
                continue
            with open(os.path.join(ROOT, TOOL, folder, name), encoding="latin-1") as source:
                for quoted, bracketed in INCLUDE.findall(source.read()):
                    # Every include by its base name, so that <../verify/verify.h> is caught; a
                    # bracketed name found in no folder (<sys/stat.h>, <openssl/evp.h>) is the system's.
                    header = os.path.basename(quoted or bracketed)
                    if header in owner:
                        target = owner[header]
                        target_rank = TOOL_ORDER.index(target) if target else top
                        if target != folder:
                            used.add(target or "(top)")
                        if target_rank > rank:
                            where = f"{target}/" if target else "its top folder"
                            path = os.path.join(TOOL, folder, name)
                            faults.append(f"{path} includes {header} from {where}, above it")
                    elif header in product_owner:
                        product.add(product_owner[header])
                    elif quoted:
                        faults.append(f"{TOOL}/{os.path.join(folder, name)}: {header} is in no folder")
        listed = ", ".join(sorted(used, key=lambda f: TOOL_ORDER.index(f) if f in TOOL_ORDER else top)) or "-"
        if product:
            listed += "; product: " + ", ".join(sorted(product, key=ORDER.index))
        label = f"qndist/{folder}/" if folder else "qndist/"
        print(f"{label:18} {listed}")


def main():
    owner = headers_by_name()
    faults = unknown_folders()
    for rank, folder in enumerate(ORDER):
        used = set()
        for name in files_below(folder):
            if not name.endswith(SOURCES):
                continue
            with open(os.path.join(ROOT, folder, name), encoding="latin-1") as source:
                for quoted, bracketed in INCLUDE.findall(source.read()):
                    header = quoted or bracketed
                    target = owner.get(os.path.basename(header))
                    if target is None and bracketed:
                        continue  # a system header
                    if target is None:
                        faults.append(f"{folder}/{name}: {header} is in no product folder")
                        continue
                    if target != folder:
                        used.add(target)
                    if ORDER.index(target) > rank:
                        faults.append(f"{folder}/{name} includes {header} from {target}/, above it")
        listed = ", ".join(sorted(used, key=ORDER.index)) or "-"
        print(f"{folder + '/':14} {listed}")
    check_tool(owner, faults)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
