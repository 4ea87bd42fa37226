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
machine=$(python3 - "$prog" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    data = f.read(4096)
pe = struct.unpack_from('<I', data, 0x3c)[0]
print(hex(struct.unpack_from('<H', data, pe + 4)[0]))
PY
)
if [ "$machine" = "0x8664" ]; then exec /usr/lib/wine/wine64 "$@"; fi
exec wine "$@"
