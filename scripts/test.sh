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

# The install benchmark's x86-64 twin is never shipped or tested, only built here, so that a change
# that breaks it shows at once (bench/install/run.sh times it).
step "bench64 build (the install benchmark's x86-64 twin)"
cmake --preset bench64 >/dev/null
cmake --build --preset bench64 -j "$jobs"

# Every Windows test runs the shipped i686 build under Wine, inside the rig's private namespace
# (32-bit code runs there under qemu where the kernel cannot run it); tests that depend on the
# kind of Windows run in the 32-bit prefix and again in the 64-bit (WOW64) one.
step "Win32 and end-to-end tests under Wine (i686 build; 32-bit and WOW64 prefixes)"
unset QN_RIG_DIR
scripts/wine-rig.sh run ctest --preset win32 -j "$jobs"

if [ "$fuzz" = 1 ] && [ -x tests/fuzz/run.sh ]; then
  step "fuzzing (short)"
  tests/fuzz/run.sh "${QN_FUZZ_SECONDS:-20}"
fi

if [ "$bench" = 1 ] && [ -x bench/run.sh ]; then
  step "benchmark (quick corpus)"
  bench/run.sh --quick
fi

step "all tests passed"
