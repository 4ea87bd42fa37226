#!/usr/bin/env bash
# Checks that a Windows program carries nothing of the build that made it: no link time stamp in
# its PE headers and neither the source nor the build folder anywhere in its bytes.
#   check_reproducible.sh OBJDUMP FILE SOURCE_DIR BINARY_DIR
set -euo pipefail
objdump="$1"; file="$2"; source_dir="$3"; binary_dir="$4"

stamp=$("$objdump" -p "$file" | sed -n 's/^Time\/Date[[:space:]]*//p' | head -1)
case "$stamp" in
  *"Jan  1 00:00:00 1970"*|0|00000000) ;;
  *) echo "FAIL: $file carries the link time stamp '$stamp'"; exit 1 ;;
esac
for dir in "$source_dir" "$binary_dir"; do
  if grep -aqF "$dir" "$file"; then echo "FAIL: $file holds the build path $dir"; exit 1; fi
done
echo "ok: $file has no time stamp and no build path"
