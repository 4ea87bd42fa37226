#!/usr/bin/env bash
# Checks that no routine of a static library calls itself: the compiler turns a loop that copies,
# fills or measures into a call of memcpy, memset or strlen, and inside those very routines that
# call is endless recursion (one stack frame per byte).
#   check_no_self_calls.sh OBJDUMP LIBRARY
set -euo pipefail
objdump="$1"; library="$2"
found=$("$objdump" -dr "$library" | awk '
  /^[0-9a-f]+ <[^>]+>:$/ { name = $2; gsub(/[<>:]/, "", name); next }
  # a call resolved in the object (call <name>) or left to the link (a relocation naming it)
  /\tcall +[0-9a-f]+ <[^+>]+>$/ && name != "" {
    target = $NF; gsub(/[<>]/, "", target)
    if (target == name) print name
  }
  /(DISP32|R_386_PC32|IMAGE_REL_I386_REL32)/ && name != "" {
    target = $NF; sub(/[-+].*$/, "", target)
    if (target == name) print name
  }' | sort -u | tr '\n' ' ')
if [ -n "$found" ]; then echo "FAIL: $library: these routines call themselves: $found"; exit 1; fi
echo "ok: no routine of $library calls itself"
