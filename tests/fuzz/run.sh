#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang) and runs each for SECONDS on a working copy
# of the seed corpus. Exit 1 when a target found a crash (the reproducer is named in the output).
# Usage: tests/fuzz/run.sh [SECONDS]   (default 20; QN_FUZZ_BUILD_DIR overrides build/fuzz)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-20}"
build="${QN_FUZZ_BUILD_DIR:-$root/build/fuzz}"

if [ -z "${QN_FUZZ_BUILD_DIR:-}" ]; then
  (cd "$root" && cmake --preset fuzz >/dev/null)
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQN_FUZZ=ON -DQN_BENCH=OFF -DQN_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target qn_fuzz_archive qn_fuzz_inflate qn_fuzz_inflate_word32 \
  qn_fuzz_catalogue qn_fuzz_format qn_fuzz_seeds

status=0
# inflate_word32: the decoder with the i686 program's 32-bit bit buffer, on the decoder's seeds
for target in archive inflate inflate_word32 catalogue format; do
  corpus="$build/tests/fuzz/corpus/$target"
  artifacts="$build/tests/fuzz/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  log="$build/tests/fuzz/$target.log"
  echo "fuzz: qn_fuzz_$target for ${seconds}s"
  if ! "$build/tests/fuzz/qn_fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$corpus" "$build/tests/fuzz/seeds/${target%_word32}" >"$log" 2>&1; then
    echo "fuzz: qn_fuzz_$target FAILED; reproducer and report:" >&2
    grep -E "^(==|SUMMARY|artifact_prefix|Test unit written)" "$log" >&2 || tail -30 "$log" >&2
    status=1
  fi
  # (the decoder's out-of-memory notice, which the failing allocator provokes, is left out)
  sed 's/\*\*\* inflate out of memory \*\*\* //g' "$log" |
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov: " | tail -3 | sed 's/^/  /'
done
exit $status
