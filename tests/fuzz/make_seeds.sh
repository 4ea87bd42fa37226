#!/usr/bin/env bash
# Makes the fuzz seed corpus: small archives from zip, 7z and Python's zipfile (archive/), raw
# DEFLATE streams from zlib and zopfli (inflate/), catalogues as pack writes them (catalogue/) and
# formatter inputs (format/), plus the saved regressions.
# Usage: make_seeds.sh OUTDIR   (run by the build; needs zip, 7z, zopfli and python3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$1"
work="$out/work"
rm -rf "$out"
mkdir -p "$out/archive" "$out/inflate" "$out/catalogue" "$out/format" "$work/src/dir/sub"
cd "$work/src"

# Small inputs: text, bytes of every value, a run, an empty file, a file below folders.
python3 - <<'PY'
import random
random.seed(7)
words = "the setup archive member window folder copy block table code".split()
open("text.txt", "w").write(" ".join(random.choice(words) for _ in range(400)))
open("bytes.bin", "wb").write(bytes(random.randrange(256) for _ in range(700)))
open("run.bin", "wb").write(b"a" * 3000 + b"b" * 300)
open("empty.txt", "w").close()
open("dir/sub/deep.txt", "w").write("below two folders\n" * 20)
PY

z() { zip -q -X "$@" >/dev/null; }
z -0 "$out/archive/stored.zip" text.txt bytes.bin empty.txt
z -9 "$out/archive/deflated.zip" text.txt bytes.bin run.bin empty.txt
z -1 "$out/archive/fast.zip" text.txt run.bin
z -9 -P fuzz-password "$out/archive/encrypted.zip" text.txt bytes.bin
z -0 -P fuzz-password "$out/archive/encrypted-stored.zip" text.txt
z -r "$out/archive/folders.zip" dir text.txt
cp "$out/archive/deflated.zip" "$work/c.zip"
echo "a comment on the archive" | zip -q -z "$work/c.zip"
cp "$work/c.zip" "$out/archive/comment.zip"
{ head -c 300 text.txt; cat "$out/archive/stored.zip"; } > "$out/archive/stub.zip"
cat text.txt | zip -q -fz- "$out/archive/streamed.zip" -
7z a -bd -tzip -mx=9 -pfuzz-password -mem=ZipCrypto "$out/archive/7z-crypto.zip" text.txt run.bin >/dev/null
python3 - "$out/archive" <<'PY'
import sys, zipfile
out = sys.argv[1]
for name, method in (("py-stored.zip", zipfile.ZIP_STORED), ("py-deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f"{out}/{name}", "w", compression=method) as z:
        z.write("text.txt"); z.write("bytes.bin"); z.write("dir/sub/deep.txt")
# A writer that cannot seek: data descriptors and local headers without sizes.
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(f"{out}/py-unseekable.zip", "wb") as f:
    with zipfile.ZipFile(Unseekable(f), "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.write("text.txt"); z.write("run.bin")
PY

# Raw DEFLATE streams: zlib at several levels and strategies, and zopfli.
python3 - "$out/inflate" <<'PY'
import sys, zlib
out = sys.argv[1]
data = {"text": open("text.txt", "rb").read(), "bytes": open("bytes.bin", "rb").read(),
        "run": open("run.bin", "rb").read(), "empty": b""}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
              "huffman": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
for dname, d in data.items():
    for level in (0, 1, 6, 9):
        for sname, s in strategies.items():
            if level in (0, 1) and sname != "default":
                continue
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, s)
            open(f"{out}/{dname}-{level}-{sname}.deflate", "wb").write(c.compress(d) + c.flush())
# Flushes: empty stored blocks and empty fixed blocks inside the stream.
c = zlib.compressobj(6, zlib.DEFLATED, -15)
stream = b""
for i in range(0, len(data["text"]), 500):
    stream += c.compress(data["text"][i:i + 500]) + c.flush(zlib.Z_SYNC_FLUSH if i % 1000 else zlib.Z_PARTIAL_FLUSH)
open(f"{out}/text-flushes.deflate", "wb").write(stream + c.flush())
PY
zopfli --deflate --i5 -c text.txt > "$out/inflate/text-zopfli.deflate"
zopfli --deflate --i5 -c bytes.bin > "$out/inflate/bytes-zopfli.deflate"

# Catalogues: the room as the build reserves it, a distribution's eight files, one file, all
# sixteen; the layout of catalogue/catalogue_format.h.
python3 - "$out/catalogue" <<'PY'
import hashlib, struct, sys
out = sys.argv[1]
def catalogue(names):
    body = b"QNCATLG1" + struct.pack("<II", len(names), 0)
    for i, name in enumerate(names):
        body += name.encode().ljust(16, b"\0") + struct.pack("<Q", 1000 * i + 7)
        body += hashlib.sha256(name.encode()).digest() + bytes(8)
    return body.ljust(1040, b"\0")
loose = ["setup.qn", "README.TXT", "QUARNO.TXT", "LICENSE.TXT", "VENDOR.TXT", "WHATSNEW.TXT",
         "FILE_ID.DIZ", "ORDER.TXT"]
open(f"{out}/reserved", "wb").write(bytes(1040))
open(f"{out}/distribution", "wb").write(catalogue(loose))
open(f"{out}/one", "wb").write(catalogue(["setup.qn"]))
open(f"{out}/sixteen", "wb").write(catalogue([f"FILE{i:02}.TXT~x" for i in range(16)]))
PY

# Formatter inputs (tests/fuzz/fuzz_format.cpp reads them): each product format with its
# arguments, and built formats of one to four conversions.
python3 - "$out/format" <<'PY'
import random, sys
out = sys.argv[1]
random.seed(11)
for i in range(24):
    size = random.choice([0, 1, 7, 40, 300, 2047])
    choice = 2 * i + 1 if i < 12 else 2 * random.randrange(4)
    rest = bytes(random.randrange(256) for _ in range(random.randrange(16, 200)))
    open(f"{out}/seed{i:02}", "wb").write(bytes([size >> 8, size & 255, choice]) + rest)
PY

# Saved regressions join the seeds.
for kind in archive inflate catalogue format; do
  if [ -d "$here/regressions/$kind" ]; then
    find "$here/regressions/$kind" -type f ! -name '*.md' -exec cp {} "$out/$kind/" \;
  fi
done
rm -rf "$work"
echo "seeds: $(ls "$out/archive" | wc -l) archives, $(ls "$out/inflate" | wc -l) raw streams," \
  "$(ls "$out/catalogue" | wc -l) catalogues, $(ls "$out/format" | wc -l) formatter inputs"
