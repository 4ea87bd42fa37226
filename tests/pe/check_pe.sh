#!/usr/bin/env bash
# Checks a Windows program's PE headers: its machine and that it imports only allowed DLLs.
#   check_pe.sh OBJDUMP FILE MACHINE ALLOWED_DLL...
# MACHINE is "i386" or "x86-64" as objdump names the file format (pei-i386, pei-x86-64).
set -euo pipefail
objdump="$1"; file="$2"; machine="$3"; shift 3
allowed=" $(echo "$*" | tr '[:lower:]' '[:upper:]') "

headers=$("$objdump" -p "$file")
format=$(echo "$headers" | sed -n 's/.*file format \(pei-[a-z0-9-]*\).*/\1/p' | head -1)
if [ "$format" != "pei-$machine" ]; then
  echo "FAIL: $file has format '$format', expected pei-$machine"; exit 1
fi

bad=0
while read -r dll; do
  upper=$(echo "$dll" | tr '[:lower:]' '[:upper:]')
  if [[ "$allowed" != *" $upper "* ]]; then echo "FAIL: $file imports $dll"; bad=1; fi
done < <(echo "$headers" | sed -n 's/^\s*DLL Name: //p')
[ "$bad" = 0 ] || exit 1
echo "ok: $file is pei-$machine and imports only: $(echo "$headers" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')"
