#!/usr/bin/env bash
# Builds the benchmarks (native, Release) and runs them.
# Usage: bench/run.sh [--quick] [--big]   (QN_BENCH_BUILD_DIR overrides build/bench)
#   --quick  small corpora, short runs (CI);  --big  adds the 1 GiB memory measurement
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QN_BENCH_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target qn_bench
"$build/bench/qn_bench" "$@"
