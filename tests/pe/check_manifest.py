#!/usr/bin/env python3
"""Checks the application manifest embedded in a Windows program, read from its PE resources.

    check_manifest.py FILE PROCESSOR

The manifest is resource type 24 (RT_MANIFEST), id 1: the one Windows reads when it creates the
process. It must be well-formed XML and declare, each in the namespace Windows looks for (an
element in another namespace is silently ignored):
  - the program's own identity for PROCESSOR (x86, amd64);
  - a dependency on the common controls 6.0.0.0 for PROCESSOR;
  - requestedExecutionLevel requireAdministrator, uiAccess false;
  - dpiAware true (system DPI aware), and no dpiAwareness, which newer Windows would take instead.
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V2 = "urn:schemas-microsoft-com:asm.v2"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WINDOWS_SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
COMMON_CONTROLS_TOKEN = "6595b64144ccf1df"


class PeError(Exception):
    pass


def resource_entries(image, rsrc_offset, directory_offset):
    """The (id or None for a named entry, offset field) pairs of one resource directory."""
    named, numbered = struct.unpack_from("<HH", image, rsrc_offset + directory_offset + 12)
    entries = []
    for i in range(named + numbered):
        name, offset = struct.unpack_from("<II", image, rsrc_offset + directory_offset + 16 + 8 * i)
        entries.append((None if name & 0x80000000 else name, offset))
    return entries


def manifest_bytes(image):
    """The bytes of resource RT_MANIFEST/1 (its first language); raises PeError when absent."""
    if image[:2] != b"MZ":
        raise PeError("not an MZ file")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", image, optional)
    # The data directories follow the optional header's fixed part: 96 bytes in PE32, 112 in PE32+.
    if magic not in (0x10B, 0x20B):
        raise PeError("unknown optional header magic 0x%x" % magic)
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 8 * 2)
    if rsrc_rva == 0:
        raise PeError("no resource directory")

    section_table = optional + optional_size
    def file_offset(rva):
        for i in range(sections):
            size, address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", image, section_table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return raw_offset + rva - address
        raise PeError("RVA 0x%x lies in no section" % rva)

    rsrc = file_offset(rsrc_rva)
    def subdirectory(entries, wanted):
        for ident, offset in entries:
            if (wanted is None or ident == wanted) and offset & 0x80000000:
                return offset & 0x7FFFFFFF
        return None

    types = subdirectory(resource_entries(image, rsrc, 0), RT_MANIFEST)
    names = types is not None and subdirectory(resource_entries(image, rsrc, types),
                                               CREATEPROCESS_MANIFEST_RESOURCE_ID)
    if not names:
        raise PeError("no manifest resource (type 24, id 1)")
    languages = resource_entries(image, rsrc, names)
    if not languages or languages[0][1] & 0x80000000:
        raise PeError("manifest resource has no data entry")
    data_rva, data_size = struct.unpack_from("<II", image, rsrc + languages[0][1])
    start = file_offset(data_rva)
    return image[start:start + data_size]


def check(manifest, processor):
    """The list of faults found in the manifest text (empty when it is sound)."""
    faults = []
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return ["the manifest is not well-formed XML: %s" % error]

    def v1(tag):
        return "{%s}%s" % (ASM_V1, tag)

    if root.tag != v1("assembly") or root.get("manifestVersion") != "1.0":
        faults.append("root is %s, expected asm.v1 assembly, manifestVersion 1.0" % root.tag)
    identity = root.find(v1("assemblyIdentity"))
    if identity is None or identity.get("processorArchitecture") != processor:
        faults.append("the program's own identity is not for %s" % processor)

    controls = [a for a in root.iterfind("%s/%s/%s" % (v1("dependency"), v1("dependentAssembly"),
                                                       v1("assemblyIdentity")))
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    wanted = {"type": "win32", "version": "6.0.0.0", "processorArchitecture": processor,
              "publicKeyToken": COMMON_CONTROLS_TOKEN}
    if len(controls) != 1 or any(controls[0].get(k) != v for k, v in wanted.items()):
        faults.append("no single common-controls dependency with %s" % wanted)

    # Windows reads trustInfo in the asm.v2 or asm.v3 namespace.
    levels = [e for ns in (ASM_V2, ASM_V3)
              for e in root.iterfind("{%s}trustInfo/{%s}security/{%s}requestedPrivileges/"
                                     "{%s}requestedExecutionLevel" % (ns, ns, ns, ns))]
    if len(levels) != 1:
        faults.append("%d requestedExecutionLevel elements, expected 1" % len(levels))
    elif (levels[0].get("level"), levels[0].get("uiAccess")) != ("requireAdministrator", "false"):
        faults.append("requestedExecutionLevel level=%s uiAccess=%s, expected requireAdministrator"
                      ", false" % (levels[0].get("level"), levels[0].get("uiAccess")))

    settings = "{%s}application/{%s}windowsSettings/" % (ASM_V3, ASM_V3)
    aware = root.findall(settings + "{%s}dpiAware" % WINDOWS_SETTINGS_2005)
    if len(aware) != 1 or (aware[0].text or "").strip().lower() != "true":
        faults.append("no single dpiAware element that says true")
    if root.findall(settings + "{%s}dpiAwareness" % WINDOWS_SETTINGS_2016):
        faults.append("a dpiAwareness element, which newer Windows reads instead of dpiAware")
    return faults


def main():
    if len(sys.argv) != 3:
        print("usage: check_manifest.py FILE PROCESSOR", file=sys.stderr)
        return 2
    path, processor = sys.argv[1], sys.argv[2]
    try:
        with open(path, "rb") as file:
            manifest = manifest_bytes(file.read())
    except (OSError, PeError, struct.error) as error:
        print("FAIL: %s: %s" % (path, error))
        return 1
    faults = check(manifest, processor)
    for fault in faults:
        print("FAIL: %s: %s" % (path, fault))
    if faults:
        return 1
    print("ok: %s: manifest of %d bytes: common controls 6.0.0.0 (%s), requireAdministrator, "
          "dpiAware true" % (path, len(manifest), processor))
    return 0


if __name__ == "__main__":
    sys.exit(main())
