#!/usr/bin/env bash
# Runs a Windows program under the rig's Wine (the CTest emulator of the win32 build): in the
# 32-bit prefix, or in the 64-bit (WOW64) prefix when QN_WINE_PREFIX is win64. Outside a rig it
# starts one for this program alone (slow; use scripts/wine-rig.sh run for many programs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  exec "$root/scripts/wine-rig.sh" run "${BASH_SOURCE[0]}" "$@"
fi
case "${QN_WINE_PREFIX:-win32}" in
  win32) export WINEARCH=win32 WINEPREFIX="$QN_WINE_PREFIX_WIN32" ;;
  win64) export WINEARCH=win64 WINEPREFIX="$QN_WINE_PREFIX_WIN64" ;;
  *) echo "wine-exec: QN_WINE_PREFIX must be win32 or win64" >&2; exit 2 ;;
esac
# A DPI run that was killed left its setting in the prefix (scripts/wine-at-dpi.sh): put back
# the prefix's own 96 dots per inch before anything else runs there.
if [ -z "${QN_DPI_RUN:-}" ] && [ -e "$WINEPREFIX/qn-dpi-changed" ]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 &&
    rm -f "$WINEPREFIX/qn-dpi-changed"
fi
# The program's output goes through a file: Wine's desktop process, started by the first program
# that opens a window after the last one closed, inherits that program's standard streams, and a
# pipe it held would keep the test runner waiting long after the program ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-exec.XXXXXX")
trap 'rm -f "$out"' EXIT
# An x86-64 program (the install benchmark's twin) goes straight to the 64-bit loader: the default
# loader is the 32-bit one, which only hands it over, under qemu where 32-bit code is emulated.
loader=wine
if [ "${QN_WINE_PREFIX:-win32}" = win64 ] && [ -f "$1" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  if [ -n "$pe" ] && [ "$(od -An -tx2 -j$((pe + 24)) -N2 "$1" 2>/dev/null | tr -d ' ')" = 020b ]; then
    loader=/usr/lib/wine/wine64
  fi
fi
rc=0
"$loader" "$@" >"$out" 2>&1 || rc=$?
cat "$out"
exit "$rc"
