#!/usr/bin/env bash
# Drives a built qndist through pack, verify, test and extract on a product folder made here;
# natively, or under Wine when the emulator is given (the cross builds' CTest does).
# Usage: smoke_test.sh QNDIST [EMULATOR]
set -euo pipefail
qndist="$1"
emulator="${2:-}"
run() { if [ -n "$emulator" ]; then "$emulator" "$qndist" "$@"; else "$qndist" "$@"; fi; }
fail() { echo "smoke test: $*" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p product/help
head -c 300000 /bin/bash > product/QUARNO32.EXE
seq 1 30000 > product/help/quarno.hlp
head -c 20000 /dev/urandom > product/qnshlex1.dll
: > product/empty.dat
for f in README.TXT QUARNO.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ ORDER.TXT; do
  echo "loose file $f" > "product/$f"
done
head -c 5000 /bin/true > SETUP.EXE
touch -d '2024-02-29 12:34:56.123456789' SETUP.EXE

for mode in plain encrypted; do
  option=""
  [ "$mode" = encrypted ] && option="--encrypt"
  run pack product SETUP.EXE "dist-$mode" $option >/dev/null || fail "pack $mode"
  run verify "dist-$mode" >/dev/null || fail "verify $mode"
  run test "dist-$mode/setup.qn" >/dev/null || fail "test $mode"
  run extract "dist-$mode/setup.qn" "out-$mode" >/dev/null || fail "extract $mode"
  cmp -s "out-$mode/quarno32.ex_" product/QUARNO32.EXE || fail "quarno32.ex_ differs ($mode)"
  cmp -s "out-$mode/quarno.hlp" product/help/quarno.hlp || fail "quarno.hlp differs ($mode)"
  cmp -s "out-$mode/qnshlex1.dll" product/qnshlex1.dll || fail "qnshlex1.dll differs ($mode)"
  [ -f "out-$mode/empty.dat" ] && [ ! -s "out-$mode/empty.dat" ] || fail "empty.dat ($mode)"
  stamp="$(stat -c %y "dist-$mode/SETUP.EXE")"
  [ "${stamp:0:27}" = "2024-02-29 12:34:56.1234567" ] || fail "SETUP.EXE time $stamp ($mode)"
  for f in README.TXT QUARNO.TXT LICENSE.TXT VENDOR.TXT WHATSNEW.TXT FILE_ID.DIZ ORDER.TXT; do
    [ "$(stat -c %y "dist-$mode/$f")" = "$stamp" ] || fail "$f is not stamped like SETUP.EXE ($mode)"
  done
done
unzip -tq dist-plain/setup.qn >/dev/null || fail "Info-ZIP does not accept setup.qn"

# The Windows build has no signer: --sign is refused before anything is written.
if [ -n "$emulator" ]; then
  echo "not a password" > password.txt
  status=0; said="$(run pack product SETUP.EXE dist-signed --sign key.pfx --sign-password-file password.txt 2>&1)" || status=$?
  [ "$status" -eq 2 ] || fail "the Windows build accepted --sign (exit $status)"
  [[ "$said" == *"cannot sign"* ]] || fail "the Windows build's refusal of --sign: $said"
  [ ! -e dist-signed ] || fail "the refused --sign left a distribution folder"
fi

# A stamp 100 ns off, and a product folder without a loose file, are refused with exit code 2.
touch -d '2024-02-29 12:34:56.1234568' dist-plain/README.TXT
status=0; run verify dist-plain >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "verify passed a loose file 100 ns off (exit $status)"
rm product/ORDER.TXT
status=0; run pack product SETUP.EXE dist-bad >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "pack accepted a product folder without ORDER.TXT (exit $status)"

echo "qndist smoke test passed"
