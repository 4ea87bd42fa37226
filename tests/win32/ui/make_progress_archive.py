#!/usr/bin/env python3
"""Makes the archive of the progress dialog's engine run with Python's zipfile module.

Two members below folders, so that the dialog shows base names: "docs/readme.txt" (text,
deflated) and "bin/quarno.dat" (163840 pseudo-random bytes, stored: 16 progress ticks of its own).
The local headers carry the sizes (written to a seekable file). Usage: make_progress_archive.py OUT
"""
import random
import sys
import zipfile

STAMP = (2020, 5, 17, 12, 30, 0)


def main(path):
    text = "".join(f"Line {i:05d}: Quarno packs and unpacks archives.\r\n"
                   for i in range(3000)).encode("ascii")
    data = random.Random(1304).randbytes(163840)
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("docs/readme.txt", STAMP), text,
                         compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr(zipfile.ZipInfo("bin/quarno.dat", STAMP), data,
                         compress_type=zipfile.ZIP_STORED)


if __name__ == "__main__":
    main(sys.argv[1])
