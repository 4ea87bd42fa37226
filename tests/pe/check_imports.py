#!/usr/bin/env python3
"""Checks that a shipped Windows file can be loaded by every Windows the product names.

    check_imports.py EXPORTS_DIR FILE...

The Windows loader refuses a file, before any of its code runs, when it imports a DLL or a
function that the system does not have, or when its headers ask for a newer system. Read from
each FILE's own PE headers (not through another tool), it fails on:
  - an import from a DLL other than KERNEL32, USER32, GDI32, ADVAPI32 and SHELL32, the libraries
    that every named Windows takes from its system folder whatever lies beside the program (not
    COMCTL32: before XP one beside the program is the one loaded);
  - an import by ordinal (ordinals differ between the systems);
  - an imported name that the DLL of Windows 95 or of Windows NT 4.0 does not export by name
    (EXPORTS_DIR holds those export tables, one name a line, each headed by its sources);
  - an operating-system or subsystem version above 4.0 (both systems refuse the file), or a
    subsystem other than Windows GUI;
  - a file alignment below 512 or a section alignment below 4096 (what Windows 95 maps);
  - delay imports, which this check does not read (the shipped files have none).
"""
import os
import struct
import sys

# Per DLL, the export tables that must all list a name: Windows 95's and NT 4.0's. USER32,
# GDI32 and ADVAPI32 have one table for both systems (see their headers).
EXPORT_TABLES = {
    "KERNEL32.DLL": ["kernel32-win95.txt", "kernel32-nt.txt"],
    "USER32.DLL": ["user32.txt"],
    "GDI32.DLL": ["gdi32.txt"],
    "ADVAPI32.DLL": ["advapi32.txt"],
    "SHELL32.DLL": ["shell32.txt", "shell32-nt.txt"],
}
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
IMAGE_DIRECTORY_ENTRY_IMPORT = 1
IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13


class PeError(Exception):
    pass


def read_names(path):
    """The names of an export table file: every line that is not empty or a # comment."""
    with open(path, encoding="utf-8") as table:
        return {line.strip() for line in table if line.strip() and not line.startswith("#")}


class Image:
    """A PE file's bytes with its section table, to turn relative addresses into file offsets."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise PeError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        if machine != 0x14C:
            raise PeError("machine 0x%x is not i386" % machine)
        self.optional = pe + 24
        if struct.unpack_from("<H", data, self.optional)[0] != 0x10B:
            raise PeError("not a PE32 optional header")
        table = self.optional + optional_size
        self.sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(sections)]

    def header_field(self, fmt, offset):
        return struct.unpack_from(fmt, self.data, self.optional + offset)[0]

    def offset_of(self, rva):
        for _, virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise PeError("address 0x%x lies in no section" % rva)

    def text_at(self, rva):
        start = self.offset_of(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")


def imports(image):
    """(DLL name, [(function name or None, ordinal or None)]) for each import descriptor."""
    directory = image.optional + 96 + 8 * IMAGE_DIRECTORY_ENTRY_IMPORT
    rva, size = struct.unpack_from("<II", image.data, directory)
    result = []
    if rva == 0:
        return result
    descriptor = image.offset_of(rva)
    while True:
        lookup, _, _, name, thunks = struct.unpack_from("<IIIII", image.data, descriptor)
        if name == 0:
            return result
        entries = []
        cursor = image.offset_of(lookup or thunks)
        while True:
            entry = struct.unpack_from("<I", image.data, cursor)[0]
            if entry == 0:
                break
            if entry & 0x80000000:
                entries.append((None, entry & 0xFFFF))
            else:
                entries.append((image.text_at(entry + 2), None))  # after the hint
            cursor += 4
        result.append((image.text_at(name), entries))
        descriptor += 20


def check(path, tables):
    """The list of faults of one file; empty when every Windows named can load it."""
    with open(path, "rb") as f:
        image = Image(f.read())
    faults = []
    versions = {
        "operating-system version": (image.header_field("<H", 40), image.header_field("<H", 42)),
        "subsystem version": (image.header_field("<H", 48), image.header_field("<H", 50)),
    }
    for what, version in versions.items():
        if version > (4, 0):
            faults.append("%s %d.%d is above 4.0" % ((what,) + version))
    section_alignment, file_alignment = image.header_field("<I", 32), image.header_field("<I", 36)
    if file_alignment < 512 or section_alignment < 4096:
        faults.append("alignments %d in the file, %d in memory: below 512 and 4096"
                      % (file_alignment, section_alignment))
    delay = image.optional + 96 + 8 * IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT
    if struct.unpack_from("<I", image.data, delay)[0] != 0:
        faults.append("has delay imports, which this check does not read")
    subsystem = image.header_field("<H", 68)
    if subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        faults.append("subsystem %d is not Windows GUI" % subsystem)
    count = 0
    for dll, entries in imports(image):
        key = dll.upper()
        if key not in tables:
            faults.append("imports from %s" % dll)
            continue
        for name, ordinal in entries:
            count += 1
            if name is None:
                faults.append("imports %s ordinal %d" % (dll, ordinal))
                continue
            missing = [table for table, names in tables[key] if name not in names]
            if missing:
                faults.append("imports %s!%s, which %s does not list" % (dll, name, " and ".join(missing)))
    return faults, count


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    exports_dir = argv[1]
    tables = {dll: [(name, read_names(os.path.join(exports_dir, name))) for name in names]
              for dll, names in EXPORT_TABLES.items()}
    failed = False
    for path in argv[2:]:
        try:
            faults, count = check(path, tables)
        except (PeError, struct.error, ValueError) as error:
            faults, count = ["cannot be read as a PE file: %s" % error], 0
        for fault in faults:
            print("FAIL: %s: %s" % (path, fault))
        if faults:
            failed = True
        else:
            print("ok: %s: %d imports, each exported by name by Windows 95 and NT 4.0; "
                  "versions 4.0" % (path, count))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
