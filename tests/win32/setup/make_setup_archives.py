#!/usr/bin/env python3
"""Makes the setup-archive fixtures of the setup tests with Python's zipfile module.

    make_setup_archives.py OUTPUT_FOLDER

good.qn     two members, as a setup archive carries them: "quarno32.ex_" stored, "README.TXT"
            deflated, both dated 2021-03-04 05:06:08.
badcrc.qn   the same archive with the CRC-32 of "README.TXT" changed (lowest bit flipped) in its
            local header and in its central directory entry; its data are intact.
members/    the members' contents, for comparison.
badcrc.txt  "<computed> <stored>" CRC-32 of the damaged member, as the engine reports them (%08lx).
"""
import os
import struct
import sys
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(os.path.join(out, "members"), exist_ok=True)

members = [
    ("quarno32.ex_", b"MZ" + bytes(range(256)) * 40, zipfile.ZIP_STORED),
    ("README.TXT", b"".join(b"Quarno setup test line %05d\r\n" % i for i in range(3000)),
     zipfile.ZIP_DEFLATED),
]

def write(path):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, method in members:
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = method
            archive.writestr(info, data)

write(os.path.join(out, "good.qn"))
for name, data, _ in members:
    with open(os.path.join(out, "members", name), "wb") as f:
        f.write(data)

damaged = members[1][1]
crc = zlib.crc32(damaged)
with open(os.path.join(out, "good.qn"), "rb") as f:
    raw = f.read()
packed = struct.pack("<I", crc)
if raw.count(packed) != 2:
    sys.exit("the member's CRC must stand exactly twice (local and central header)")
with open(os.path.join(out, "badcrc.qn"), "wb") as f:
    f.write(raw.replace(packed, struct.pack("<I", crc ^ 1)))
with open(os.path.join(out, "badcrc.txt"), "w") as f:
    f.write("%08x %08x" % (crc, crc ^ 1))
