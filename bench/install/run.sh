#!/usr/bin/env bash
# Install speed: builds SETUP.EXE, qndist.exe, the sample product and the benchmark program (i686)
# and the native qndist, then, in the Wine rig's 32-bit prefix, times on one distribution of about
# 20 MB, side by side: the setup's install phase (OK to the main program started), the same from
# the signed distribution of the same product (native "qndist pack --sign", a throw-away key; its
# setup checks every file against its catalogue), qndist.exe extract of the same setup.qn, xcopy
# of the installed files, and a silent install by an NSIS installer of the same payload, built
# here with makensis (solid zlib). Prints the digest throughput of setup.qn on both SHA-256
# routines of the i686 code, each round, the medians and the ratios.
#   bench/install/run.sh [RUNS]      QN_BUILD_WIN32 (default build/win32), QN_BUILD_NATIVE (default
#                                    build/native), QN_RIG_DIR as for the rig
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
win32="${QN_BUILD_WIN32:-build/win32}"
native="${QN_BUILD_NATIVE:-build/native}"
runs="${1:-3}"

if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  command -v makensis >/dev/null || { echo "run.sh: makensis is missing (scripts/provision.sh installs nsis)" >&2; exit 1; }
  cmake --preset win32 -B "$win32" >/dev/null
  cmake --build "$win32" -j2 --target bench_install >/dev/null
  cmake --preset native -B "$native" >/dev/null
  cmake --build "$native" -j2 --target qndist >/dev/null
  exec scripts/wine-rig.sh run "${BASH_SOURCE[0]}" "$runs"
fi

# In the rig: the distribution, the NSIS installer and the timed rounds, in a folder of drive C:
# of the 32-bit prefix, removed at the end.
folder_win='C:\qn-bench-install'
folder="$QN_WINE_PREFIX_WIN32/drive_c/qn-bench-install"
trap 'rm -rf "$folder"' EXIT
bench="$win32/tests/e2e/bench_install.exe"
scripts/wine-exec.sh "$bench" prepare "$folder_win"

# The reference installer: the whole product folder into the folder given with /D, nothing else.
cat >"$folder/bench.nsi" <<'NSI'
Name "Quarno benchmark"
OutFile "nsis-setup.exe"
SetCompressor /SOLID zlib
InstallDir "C:\qn-bench-nsis"
RequestExecutionLevel user
Page directory
Page instfiles
Section
  SetOutPath "$INSTDIR"
  File /r "product/*"
SectionEnd
NSI
(cd "$folder" && makensis -V1 bench.nsi)
# The signed distribution of the same product, with the catalogue its setup checks.
tests/e2e/support/sign_setup.sh "$(realpath "$native/tools/qndist/qndist")" "$(realpath "$win32/setup/SETUP.EXE")" \
  "$folder/product" "$folder/signed" >/dev/null
scripts/wine-exec.sh "$bench" run "$folder_win" "$runs"
# The unattended install against the interactive one, and what its log adds.
scripts/wine-exec.sh "$bench" silent "$folder_win" "$runs"
