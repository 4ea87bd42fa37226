#!/usr/bin/env bash
# Install speed: builds SETUP.EXE, the sample product and the benchmark program (i686), then, in
# the Wine rig's 32-bit prefix, times whole installs of a distribution of about 20 MB against
# xcopy of the same files, and prints both and their ratio.
#   bench/install/run.sh [RUNS]      QN_BUILD_WIN32 (default build/win32), QN_RIG_DIR as for the rig
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
win32="${QN_BUILD_WIN32:-build/win32}"
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32" -j "$(nproc)" --target bench_install >/dev/null
scripts/wine-rig.sh run scripts/wine-exec.sh "$win32/tests/e2e/bench_install.exe" "${1:-3}"
