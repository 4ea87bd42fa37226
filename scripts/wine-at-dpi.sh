#!/usr/bin/env bash
# Runs a Windows program with the display scaled to DPI dots per inch, as a user who set the
# display's scale in the control panel would (144: 150 %), and puts the prefix back afterwards.
#   scripts/wine-at-dpi.sh DPI PROGRAM ARGS...
# The setting is the prefix's HKCU\Control Panel\Desktop LogPixels, which every Windows process
# reads once when it starts; the prefix is the one that QN_WINE_PREFIX names (scripts/wine-exec.sh).
# Every program started in that prefix meanwhile sees it too, so tests that use this script run
# alone (CTest RUN_SERIAL). QN_TEST_DPI tells the program the DPI it should find.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 DPI PROGRAM ARGS..." >&2; exit 2; }
if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  exec "$root/scripts/wine-rig.sh" run "${BASH_SOURCE[0]}" "$@"
fi
dpi="$1"; shift
[[ "$dpi" =~ ^[1-9][0-9]{1,3}$ ]] || { echo "wine-at-dpi: DPI must be a number of dots per inch" >&2; exit 2; }
wine_exec="$root/scripts/wine-exec.sh"
key='HKCU\Control Panel\Desktop'

# A run that is killed (a CTest time-out sends SIGKILL) cannot put the setting back itself: the
# marker in the prefix makes the next program started through wine-exec.sh put it back. The value
# put back is the prefix's own, 96, not the one found, which a killed run may have left.
case "${QN_WINE_PREFIX:-win32}" in
  win64) marker="$QN_WINE_PREFIX_WIN64/qn-dpi-changed" ;;
  *) marker="$QN_WINE_PREFIX_WIN32/qn-dpi-changed" ;;
esac
export QN_DPI_RUN=1   # wine-exec.sh leaves the setting alone for this run's own programs
restore() {
  "$wine_exec" reg add "$key" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null && rm -f "$marker"
}
touch "$marker"
trap restore EXIT
"$wine_exec" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
export QN_TEST_DPI="$dpi"
"$wine_exec" "$@"
