#!/usr/bin/env bash
# Checks that a shipped program carries no debug sections or symbols and is at most MAX_SIZE bytes.
#   check_setup_size.sh OBJDUMP FILE MAX_SIZE
set -euo pipefail
objdump="$1"; file="$2"; max_size="$3"
failed=0
debug=$("$objdump" -h "$file" | awk '$2 ~ /^\.debug/ {print $2}' | tr '\n' ' ')
[ -z "$debug" ] || { echo "FAIL: $file carries debug sections: $debug"; failed=1; }
headers=$("$objdump" -p "$file")
grep -q '^[[:space:]]*symbols stripped$' <<< "$headers" ||
  { echo "FAIL: $file carries a symbol table"; failed=1; }
size=$(stat -c %s "$file")
[ "$size" -le "$max_size" ] || { echo "FAIL: $file has $size bytes, more than $max_size"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "ok: $file is stripped and has $size bytes (at most $max_size)"
