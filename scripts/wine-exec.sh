#!/usr/bin/env bash
# Runs a Windows program under the rig's Wine (the CTest emulator of the cross builds).
# Picks the loader from the program's PE machine field: wine64 for x86-64, wine for i386.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${WINEPREFIX:-}" ]; then
  rigdir="${QN_RIG_DIR:-$root/build/wine}"
  [ -f "$rigdir/rig.env" ] || "$root/scripts/wine-rig.sh" up
  # shellcheck disable=SC1091
  . "$rigdir/rig.env"
fi
prog="$1"
# The PE header's offset stands at 0x3c; its machine field 4 bytes after the "PE\0\0" mark.
pe_offset=$(od -An -tu4 -j60 -N4 "$prog" | tr -d ' ')
machine=$(od -An -tx2 -j$((pe_offset + 4)) -N2 "$prog" | tr -d ' ')
if [ "$machine" = "8664" ]; then exec /usr/lib/wine/wine64 "$@"; fi
exec wine "$@"
