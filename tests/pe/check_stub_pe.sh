#!/usr/bin/env bash
# Checks the stub library's PE facts as the shell and the setup rely on them, read from the built
# file: i386 DLL, preferred base 0x16200000, relocations, the two exports with their ordinals and
# the export module name, imports from KERNEL32 and nothing else, the version resource, and the file size.
#   check_stub_pe.sh OBJDUMP WINDRES FILE MAX_SIZE
set -euo pipefail
objdump="$1"; windres="$2"; file="$3"; max_size="$4"
headers=$("$objdump" -p "$file")
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The value that follows a label at the start of a line of objdump -p.
field() { echo "$headers" | sed -n "s/^$1[[:space:]]*//p" | head -1; }

[ "$(echo "$headers" | sed -n 's/.*file format \(pei-[a-z0-9-]*\).*/\1/p' | head -1)" = pei-i386 ] ||
  fail "not a pei-i386 file"
grep -q '^[[:space:]]*DLL$' <<<"$headers" || fail "not marked as a DLL"
[ "$(field ImageBase)" = 16200000 ] || fail "image base $(field ImageBase), expected 16200000"
reloc=$(echo "$headers" | sed -n 's/^Entry 5 [0-9a-f]* \([0-9a-f]*\) Base Relocation Directory.*/\1/p')
[ -n "$reloc" ] && [ "$((16#$reloc))" -gt 0 ] || fail "no base relocations"
grep -q 'Number of fixups [1-9]' <<<"$headers" || fail "the relocation table holds no fixups"

# Exports: the module name, two entries, each name with its ordinal (ordinal base 1, so the
# ordinal is the export address index + 1, paired with names through the ordinal table).
[ "$(echo "$headers" | sed -n 's/^Name[[:space:]]*[0-9a-f]* \(.*\)$/\1/p' | head -1)" = QNSTUBSE.dll ] ||
  fail "export module name is not QNSTUBSE.dll"
[ "$(echo "$headers" | sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' | head -1)" = 00000002 ] ||
  fail "not exactly two exports"
# objdump lists the names in name order, each with its unbiased ordinal in brackets.
exports=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\] \(.*\)$/\2 \1/p' |
          while read -r name index; do printf '%s@%d ' "$name" $((index + 1)); done)
[ "$exports" = "DllCanUnloadNow@1 DllGetClassObject@2 " ] ||
  fail "exports and ordinals are '$exports', expected DllCanUnloadNow @1, DllGetClassObject @2"

# Imports: the DLLs, and each DLL's functions.
dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort | tr '\n' ' ')
[ "$dlls" = "KERNEL32.DLL " ] || fail "imports from $dlls"

# Version resource, decoded by windres: US English (9, 1), code page 1252, file version 4.1.0.0,
# VOS__WINDOWS32 (4), VFT_DLL (2), product version parts at most 20.
version=$("$windres" -J coff -O rc -i "$file")
grep -q '^LANGUAGE 9, 1$' <<<"$version" || fail "version resource is not US English"
grep -q 'FILEVERSION 4, 1, 0, 0$' <<<"$version" || fail "file version is not 4.1.0.0"
grep -q 'FILEOS 0x4$' <<<"$version" || fail "FILEOS is not VOS__WINDOWS32"
grep -q 'FILETYPE 0x2$' <<<"$version" || fail "FILETYPE is not VFT_DLL"
grep -q 'VALUE "Translation", 0x409, 1252' <<<"$version" || fail "translation is not 0x409, 1252"
product=$(echo "$version" | sed -n 's/^ *PRODUCTVERSION //p' | tr -d ' ')
IFS=, read -r -a parts <<< "$product"
[ "${#parts[@]}" = 4 ] || fail "product version '$product'"
for part in "${parts[@]}"; do [ "$part" -le 20 ] || fail "product version part $part above 20"; done

size=$(stat -c %s "$file")
[ "$size" -le "$max_size" ] || fail "$size bytes, more than $max_size"
[ "$failed" = 0 ] || exit 1
echo "ok: $file: pei-i386 DLL, base 0x16200000, relocations, exports $exports of QNSTUBSE.dll," \
     "imports ${dlls}only, version 4.1.0.0 (product $product), $size bytes"
