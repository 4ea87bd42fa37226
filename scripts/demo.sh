#!/usr/bin/env bash
# The main job: provisions, builds, packs the sample product into a distribution folder, and runs
# its SETUP.EXE under Wine on a virtual display through a whole install, driven as a user drives
# it. Prints the installed files and the command line the installed program was started with, and
# saves a screenshot of every screen passed under build/demo/.
#   QN_BUILD_WIN32, QN_BUILD_NATIVE  build folders (default build/win32, build/native)
#   QN_RIG_DIR                       the Wine rig's folder (default build/wine)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs=$(nproc)
win32="${QN_BUILD_WIN32:-build/win32}"
native="${QN_BUILD_NATIVE:-build/native}"
out="$root/build/demo"

# A host path as Wine's drive Z: shows it.
windows_path() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

echo "== provisioning"
bash scripts/provision.sh

echo "== building: qndist (native) to pack; SETUP.EXE, the sample product and the demo's driver (i686)"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native" -j "$jobs" --target qndist >/dev/null
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32" -j "$jobs" --target setup sample_product demo_driver >/dev/null
echo "   $(stat -c %s "$win32/setup/SETUP.EXE") bytes  $win32/setup/SETUP.EXE"

echo "== packing the sample product into a distribution folder"
rm -rf "$out"
mkdir -p "$out"
"$native/tools/qndist/qndist" pack "$win32/sample/product" "$win32/setup/SETUP.EXE" "$out/dist" | sed 's/^/   /'

echo "== installing under Wine (32-bit Windows prefix, virtual display)"
status=0
scripts/wine-rig.sh run scripts/wine-exec.sh "$win32/tests/e2e/demo_driver.exe" \
  "$(windows_path "$out/dist")" "$(windows_path "$out")" || status=$?

for shot in "$out"/*.bmp; do
  [ -e "$shot" ] || continue
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
echo "== screenshots and transcript in build/demo/:"
(cd "$out" && ls -1 ./*.png ./*.txt 2>/dev/null | sed 's|^\./|   |')
exit "$status"
