#!/usr/bin/env bash
# The main job: builds everything and runs SETUP.EXE under Wine on a virtual display, printing
# what it did and saving a screenshot of each screen under build/demo/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs=$(nproc)
out="$root/build/demo"
mkdir -p "$out"

echo "== provisioning"
bash scripts/provision.sh

echo "== building: native (engine, qndist) and win32 (SETUP.EXE for 32-bit Windows)"
cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" >/dev/null
cmake --preset win32 >/dev/null && cmake --build --preset win32 -j "$jobs" >/dev/null
setup_exe="$root/build/win32/setup/SETUP.EXE"
echo "   $(ls -l "$setup_exe" | awk '{print $5}') bytes  $setup_exe"

run_build=win32
if ! { [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; }; then
  run_build=win64
  echo "== this host cannot execute 32-bit code: running the x86-64 build of the same sources"
  cmake --preset win64 >/dev/null && cmake --build --preset win64 -j "$jobs" >/dev/null
fi

echo "== starting the Wine rig (private prefix, Xvfb, wineserver)"
unset QN_RIG_DIR
scripts/wine-rig.sh up
trap 'scripts/wine-rig.sh down' EXIT
# shellcheck disable=SC1091
. build/wine/rig.env

echo "== running SETUP.EXE ($run_build build) under Wine"
set +e
scripts/wine-exec.sh "$root/build/$run_build/setup/SETUP.EXE" &
pid=$!
sleep 2
import -window root -display "$DISPLAY" "$out/01-setup.png" 2>/dev/null
wait "$pid"; rc=$?
set -e
echo "   SETUP.EXE exited with $rc; screenshot: $out/01-setup.png"
