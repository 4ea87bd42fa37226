#!/usr/bin/env bash
# Install speed: on one distribution of about 20 MB, side by side in the Wine rig, the setup's
# install phase (OK to the hand-over; to the main program's record beside it), the same from the
# signed distribution of the same product (native "qndist pack --sign", a throw-away key; its
# setup checks every file against its catalogue), qndist.exe extract of the same setup.qn, xcopy
# of the installed files, and a silent install by an NSIS installer of the same payload, built
# here with makensis (solid zlib).
# Prints the digest throughput of setup.qn on both SHA-256 routines, each round, the medians, the
# ratios and, from the setup's log, where the install phase goes stage by stage; then the
# unattended install against the interactive one.
#
# It runs the benchmark twin (preset bench64: the same sources built for x86-64, never shipped) in
# the rig's 64-bit prefix, where every x86-64 host runs it natively, with NSIS's amd64 stub; and
# the shipped i686 programs in the 32-bit prefix too where this host runs 32-bit code itself (not
# under QN_RIG_EMULATE=1: emulated, their timings are noise), with NSIS's x86 stub.
#   bench/install/run.sh [RUNS]      RUNS rounds (default 7); QN_BUILD_BENCH64 (default
#                                    build/bench64), QN_BUILD_WIN32 (default build/win32),
#                                    QN_BUILD_NATIVE (default build/native), QN_RIG_DIR as for the rig
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
bench64="${QN_BUILD_BENCH64:-build/bench64}"
win32="${QN_BUILD_WIN32:-build/win32}"
native="${QN_BUILD_NATIVE:-build/native}"
runs="${1:-7}"

# As scripts/wine-rig.sh decides: true when this host executes 32-bit x86 code without help.
host_runs_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  command -v makensis >/dev/null || { echo "run.sh: makensis is missing (scripts/provision.sh installs nsis)" >&2; exit 1; }
  if [ "${QN_RIG_EMULATE:-0}" = 1 ]; then
    i686=0 why="QN_RIG_EMULATE=1: the rig emulates 32-bit code (qemu-i386), where their timings are noise"
  elif host_runs_32bit; then
    i686=1 why="this host's kernel runs 32-bit code natively"
  else
    i686=0 why="this host's kernel runs no 32-bit code: under qemu-i386 their timings are noise"
  fi
  echo "run.sh: the x86-64 twin ($bench64) in the 64-bit prefix: x86-64 code runs natively on every x86-64 host"
  if [ "$i686" = 1 ]; then
    echo "run.sh: the shipped i686 programs ($win32) in the 32-bit prefix too: $why"
  else
    echo "run.sh: not the shipped i686 programs: $why"
  fi
  if grep -qw sha_ni /proc/cpuinfo; then
    echo "run.sh: this host's processor has the SHA extensions (sha_ni in /proc/cpuinfo)"
  else
    echo "run.sh: this host's processor has no SHA extensions (no sha_ni in /proc/cpuinfo)"
  fi
  cmake --preset bench64 -B "$bench64" >/dev/null
  cmake --build "$bench64" -j2 --target bench_install >/dev/null
  cmake --preset native -B "$native" >/dev/null
  cmake --build "$native" -j2 --target qndist >/dev/null
  if [ "$i686" = 1 ]; then
    cmake --preset win32 -B "$win32" >/dev/null
    cmake --build "$win32" -j2 --target bench_install >/dev/null
  fi
  QN_BENCH_I686="$i686" exec scripts/wine-rig.sh run "${BASH_SOURCE[0]}" "$runs"
fi

# In the rig: for one build, the distribution, the NSIS installer and the timed rounds, in a folder
# of drive C: of its prefix, removed at the end.
#   bench_build LABEL BUILD PREFIX NSIS_TARGET [QNDIST_OPTION]
bench_build() {
  local label="$1" build="$2" prefix="$3" target="$4" twin="${5:-}"
  local prefix_dir="$QN_WINE_PREFIX_WIN32"
  [ "$prefix" = win64 ] && prefix_dir="$QN_WINE_PREFIX_WIN64"
  local folder_win='C:\qn-bench-install'
  folder="$prefix_dir/drive_c/qn-bench-install"
  local bench="$build/tests/e2e/bench_install.exe"
  export QN_WINE_PREFIX="$prefix"
  echo "== $label"
  scripts/wine-exec.sh "$bench" prepare "$folder_win"
  # The reference installer: the whole product folder into the folder given with /D, nothing else.
  {
    [ -n "$target" ] && echo "Target $target"
    cat <<'NSI'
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
  } >"$folder/bench.nsi"
  (cd "$folder" && makensis -V1 bench.nsi)
  # The signed distribution of the same product, with the catalogue its setup checks.
  tests/e2e/support/sign_setup.sh "$(realpath "$native/tools/qndist/qndist")" "$(realpath "$build/setup/SETUP.EXE")" \
    "$folder/product" "$folder/signed" $twin >/dev/null
  scripts/wine-exec.sh "$bench" run "$folder_win" "$runs"
  # The unattended install against the interactive one, and what its log adds.
  scripts/wine-exec.sh "$bench" silent "$folder_win" "$runs"
  rm -rf "$folder"
}
folder=""
trap '[ -z "$folder" ] || rm -rf "$folder"' EXIT

bench_build "the x86-64 twin ($bench64), 64-bit prefix, NSIS amd64-unicode stub" "$bench64" win64 amd64-unicode --bench-twin
if [ "${QN_BENCH_I686:-0}" = 1 ]; then
  # The shipped programs, with NSIS's default x86 stub as before.
  bench_build "the shipped i686 programs ($win32), 32-bit prefix, NSIS x86 stub" "$win32" win32 ""
fi
