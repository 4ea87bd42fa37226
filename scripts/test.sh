#!/usr/bin/env bash
# Builds every preset and runs all the tests: native, Win32 under Wine, end-to-end, a short fuzz
# run and a quick benchmark. Fails on any failure. Provisions what is missing first.
#   scripts/test.sh [--no-fuzz] [--no-bench]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

fuzz=1; bench=1
for arg in "$@"; do
  case "$arg" in
    --no-fuzz) fuzz=0 ;;
    --no-bench) bench=0 ;;
    *) echo "usage: $0 [--no-fuzz] [--no-bench]" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

step "provisioning"
bash scripts/provision.sh

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "win32 build (the shipped i686 SETUP.EXE)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

# The Wine tests run the i686 build where this host can execute 32-bit code, and otherwise the
# same sources built for x86-64 (some virtual machines cannot run 32-bit code at all).
if [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  wine_preset=win32
else
  wine_preset=win64
  step "win64 build (the Wine test twin: this host cannot execute 32-bit code)"
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j "$jobs"
fi

step "Win32 and end-to-end tests under Wine ($wine_preset)"
unset QN_RIG_DIR
scripts/wine-rig.sh up
trap 'scripts/wine-rig.sh down' EXIT
ctest --preset "$wine_preset" -j "$jobs"
# PE checks of the shipped build run on the host, no Wine needed.
if [ "$wine_preset" != win32 ]; then ctest --preset win32 -L pe; fi

if [ "$fuzz" = 1 ] && [ -x tests/fuzz/run.sh ]; then
  step "fuzzing (short)"
  tests/fuzz/run.sh "${QN_FUZZ_SECONDS:-20}"
fi

if [ "$bench" = 1 ] && [ -x bench/run.sh ]; then
  step "benchmark (quick corpus)"
  bench/run.sh --quick
fi

step "all tests passed"
