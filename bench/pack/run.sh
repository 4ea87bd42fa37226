#!/usr/bin/env bash
# Builds the pack benchmark (native, Release) and runs it on the install benchmark's payload and
# on a 300 MB product, with the sample product's files when the win32 build made them.
# Usage: bench/pack/run.sh [--quick]   (QN_BENCH_BUILD_DIR overrides build/bench, QN_BUILD_WIN32
#                                       build/win32)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${QN_BENCH_BUILD_DIR:-$root/build/bench}"
sample="${QN_BUILD_WIN32:-$root/build/win32}/sample/product"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target qn_bench_pack
args=("$@")
[ -d "$sample" ] && args+=(--sample "$sample")
"$build/bench/qn_bench_pack" "${args[@]}"
