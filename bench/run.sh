#!/usr/bin/env bash
# Builds the benchmarks (native, Release) and runs them.
# Usage: bench/run.sh [--quick] [--big] [--rounds N]   (QN_BENCH_BUILD_DIR overrides build/bench)
#   --quick  small corpora, short runs (CI);  --big  adds the 1 GiB memory measurement
#   --rounds N  rounds of the throughput tables (medians printed)
# The throughput table comes twice: the engine as built for this host, then with the 32-bit bit
# buffer of the i686 program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QN_BENCH_BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target qn_bench qn_bench_word32
"$build/bench/qn_bench" "$@"
args=()
for a in "$@"; do [ "$a" = --big ] || args+=("$a"); done
"$build/bench/qn_bench_word32" --throughput "${args[@]}"
