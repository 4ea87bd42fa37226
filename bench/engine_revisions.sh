#!/usr/bin/env bash
# The extraction engine of this tree against that of an earlier commit, measured in one run:
# `qndist test` of the same archives (every member decoded and its CRC checked), natively and as
# the i686 Win32 build under Wine, old and new taking turns, ROUNDS each, in processor seconds.
# Prints every round, the medians and the ratio new/old (below 1: the new engine is faster), and,
# where valgrind is, the instructions each native side executes.
# Asserts nothing.
# Where 32-bit code runs under qemu, where the code lies moves a decoding's time by as much as a
# half (the same engine objects, linked after 1 to 3 KiB of padding): a single link of each side
# compares two layouts, not two engines. So each Win32 side is linked in several layouts (the
# padding object first, every routine after it shifted; QN_LAYOUT_PADS, bytes) and the ratio is
# that of the medians over every layout and round.
#   bench/engine_revisions.sh [REV [ROUNDS]]     REV default HEAD~1, ROUNDS default 5
# Work folder: build/revisions (QN_REVISIONS_DIR moves it); the rig as for bench/install/run.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
work="${QN_REVISIONS_DIR:-$root/build/revisions}"
rev="${1:-HEAD~1}"
rounds="${2:-5}"
layouts="${QN_LAYOUT_PADS:-0 1024 2048 3072}"

if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  mkdir -p "$work"
  commit=$(git rev-parse --verify "$rev^{commit}")
  if [ "$(git -C "$work/old-src" rev-parse HEAD 2>/dev/null || true)" != "$commit" ]; then
    git worktree remove --force "$work/old-src" 2>/dev/null || rm -rf "$work/old-src"
    git worktree prune
    git worktree add --detach "$work/old-src" "$commit" >/dev/null
  fi
  # Both trees, both builds, qndist alone: no tests, no benchmarks.
  for side in old new; do
    src="$root"; [ "$side" = old ] && src="$work/old-src"
    cmake -S "$src" -B "$work/$side-native" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF \
          -DQN_BENCH=OFF >/dev/null
    cmake --build "$work/$side-native" -j2 --target qndist >/dev/null
    cmake -S "$src" -B "$work/$side-win32" -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF \
          -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-mingw-i686.cmake" >/dev/null
    cmake --build "$work/$side-win32" -j2 --target qndist >/dev/null
    # The same objects relinked after each padding (the release link flags come before the
    # objects; the toolchain's own link flags stay).
    for pad in $layouts; do
      pad_object=""
      if [ "$pad" != 0 ]; then
        pad_object="$work/pad$pad.o"
        printf '.text\n.fill %d,1,0x90\n' "$pad" | i686-w64-mingw32-as -o "$pad_object"
      fi
      cmake -S "$src" -B "$work/$side-win32" -DCMAKE_EXE_LINKER_FLAGS_RELEASE="$pad_object" >/dev/null
      cmake --build "$work/$side-win32" -j2 --target qndist >/dev/null
      cp "$work/$side-win32/tools/qndist/qndist.exe" "$work/$side-win32-pad$pad.exe"
    done
    cmake -S "$src" -B "$work/$side-win32" -DCMAKE_EXE_LINKER_FLAGS_RELEASE= >/dev/null
  done
  # Archives of text (C headers) and of executable code, 96 MB each before compression (zip -9 of
# what this machine has).
  data="$work/data"
  if [ ! -f "$data/text.zip" ] || [ ! -f "$data/binary.zip" ]; then
    rm -rf "$data"; mkdir -p "$data/text" "$data/binary"
    set +o pipefail  # head ends the pipelines early on purpose
    find /usr/include /usr/share/mingw-w64/include -type f -name '*.h' 2>/dev/null | sort |
      while read -r f; do cat "$f"; done | head -c 24000000 >"$data/text/corpus.txt"
    find /usr/lib/x86_64-linux-gnu /usr/bin -maxdepth 1 -type f -size +100k 2>/dev/null | head -200 |
      while read -r f; do cat "$f"; done | head -c 24000000 >"$data/binary/code.bin"
    # Four copies under four names: decoding, not the start of a Wine process, dominates a round.
    for n in 2 3 4; do cp "$data/text/corpus.txt" "$data/text/corpus$n.txt"; cp "$data/binary/code.bin" "$data/binary/code$n.bin"; done
    (cd "$data/text" && zip -q -9 ../text.zip corpus*.txt)
    (cd "$data/binary" && zip -q -9 ../binary.zip code*.bin)
    set -o pipefail
  fi
  export QN_REVISIONS_WORK="$work" QN_REVISIONS_COMMIT="$commit" QN_LAYOUT_PADS="$layouts"
  exec scripts/wine-rig.sh run "${BASH_SOURCE[0]}" "$rev" "$rounds"
fi

work="$QN_REVISIONS_WORK"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Processor seconds (user and system) of one command and its children, to the millisecond: on a
# machine shared with other work, the time the command waited for a processor does not count.
seconds() {
  ( "$@" >/dev/null; times ) | tail -1 |
    awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%.3f\n", t }'
}

echo "engine of ${QN_REVISIONS_COMMIT:0:10} (old) against this tree (new), $rounds rounds each, turn about"
echo "(win32: each round runs every layout, padding in bytes: $layouts)"
for archive in text binary; do
  for build in native win32; do
    : >"$work/$build-$archive.old"; : >"$work/$build-$archive.new"
    for pad in $layouts; do : >"$work/$build-$archive-pad$pad.old"; : >"$work/$build-$archive-pad$pad.new"; done
    for round in $(seq "$rounds"); do
      if [ "$build" = native ]; then
        for side in old new; do
          seconds "$work/$side-native/tools/qndist/qndist" test "$work/data/$archive.zip" >>"$work/$build-$archive.$side"
        done
        continue
      fi
      for pad in $layouts; do
        for side in old new; do
          t=$(seconds scripts/wine-exec.sh "$work/$side-win32-pad$pad.exe" test \
                "Z:$(echo "$work/data/$archive.zip" | tr / '\\')")
          echo "$t" >>"$work/$build-$archive-pad$pad.$side"
          echo "$t" >>"$work/$build-$archive.$side"
        done
      done
    done
    if [ "$build" = win32 ]; then
      for pad in $layouts; do
        old=$(median <"$work/$build-$archive-pad$pad.old"); new=$(median <"$work/$build-$archive-pad$pad.new")
        printf '  %-6s %-7s layout %5s: old %s s  new %s s  new/old %.3f\n' "$build" "$archive" "$pad" \
          "$old" "$new" "$(awk -v a="$new" -v b="$old" 'BEGIN { print a / b }')"
      done
    fi
    old=$(median <"$work/$build-$archive.old"); new=$(median <"$work/$build-$archive.new")
    printf '%-6s %-7s old %s s  new %s s  (rounds old: %s; new: %s)  new/old %.3f\n' "$build" \
      "$archive" "$old" "$new" "$(tr '\n' ' ' <"$work/$build-$archive.old")" \
      "$(tr '\n' ' ' <"$work/$build-$archive.new")" "$(awk -v a="$new" -v b="$old" 'BEGIN { print a / b }')"
  done
done
# Instructions, natively: counted by callgrind, the same from run to run whatever else the machine
# does, where the times above move with the load.
if command -v valgrind >/dev/null; then
  for archive in text binary; do
    for side in old new; do
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$work/$side-native/tools/qndist/qndist" \
        test "$work/data/$archive.zip" 2>&1 >/dev/null | awk '/Collected :/ { print $NF }' >"$work/native-$archive.$side.instructions"
    done
    old=$(cat "$work/native-$archive.old.instructions"); new=$(cat "$work/native-$archive.new.instructions")
    printf 'native %-7s instructions old %s  new %s  new/old %.4f\n' "$archive" "$old" "$new" \
      "$(awk -v a="$new" -v b="$old" 'BEGIN { print a / b }')"
  done
fi
echo "(processor seconds; win32 rounds include the start of a Wine process under the rig, the same for both sides;"
echo " the win32 medians are over every layout and round)"
