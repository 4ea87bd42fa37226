#!/usr/bin/env bash
# Drives a built qndist through pack, verify, test and extract on a product folder made here;
# natively, or under Wine when the emulator is given (the cross builds' CTest does).
# Usage: smoke_test.sh QNDIST [EMULATOR [NATIVE_QNDIST]]   (the cross builds compare their archive
#                                                          with the native build's when it is there)
set -euo pipefail
qndist="$1"
emulator="${2:-}"
native="${3:-}"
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
# The setup program: a 32-bit Windows GUI program, made here by mingw-w64.
printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { return 0; }\n' > setup.c
i686-w64-mingw32-gcc -O1 -s -mwindows -o SETUP.EXE setup.c || fail "cannot build a setup program"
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

# One thread or several, the archive is the same; and the same as the native build's.
for mode in plain encrypted; do
  option=""
  [ "$mode" = encrypted ] && option="--encrypt"
  run pack product SETUP.EXE "dist-$mode-1" $option --threads 1 --quiet >/dev/null || fail "pack $mode on 1 thread"
  run pack product SETUP.EXE "dist-$mode-3" $option --threads 3 >/dev/null || fail "pack $mode on 3 threads"
  for threads in 1 3; do
    cmp -s "dist-$mode/setup.qn" "dist-$mode-$threads/setup.qn" || fail "setup.qn differs on $threads thread(s) ($mode)"
  done
  if [ -n "$native" ] && [ -x "$native" ]; then
    "$native" pack product SETUP.EXE "dist-$mode-native" $option >/dev/null || fail "native pack $mode"
    cmp -s "dist-$mode/setup.qn" "dist-$mode-native/setup.qn" || fail "setup.qn differs from the native build's ($mode)"
  fi
done

# A member's time is local time by the offset in force at its own date, in both builds (Wine
# takes its zone from TZ): a summer and a winter file, packed in a zone with daylight saving time,
# give the native build's archive byte for byte, whatever the season of the pack.
if [ -n "$native" ] && [ -x "$native" ]; then
  cp -a product product-seasons
  touch -d '2025-07-01 12:00:00 UTC' product-seasons/help/quarno.hlp
  touch -d '2025-01-15 12:00:00 UTC' product-seasons/qnshlex1.dll
  # Beyond the DOS years: the last second of 2107, the first of 2108 and 2110, all local time,
  # end at 2107-12-31 23:59:58.
  for stamp in '2107-12-31 23:59:59' '2108-01-01 00:00:00' '2110-06-01 12:00:00'; do
    name="product-seasons/late-${stamp%% *}.dat"
    echo "$stamp" >"$name"
    TZ=Europe/Berlin touch -d "$stamp" "$name"
  done
  TZ=Europe/Berlin run pack product-seasons SETUP.EXE dist-seasons --quiet >/dev/null || fail "pack of the seasons"
  TZ=Europe/Berlin "$native" pack product-seasons SETUP.EXE dist-seasons-native --quiet >/dev/null ||
    fail "native pack of the seasons"
  cmp -s dist-seasons/setup.qn dist-seasons-native/setup.qn ||
    fail "setup.qn differs from the native build's for a summer, a winter and a late file"
fi

# Packing again over a distribution replaces it; its own SETUP.EXE as the setup program is refused.
run pack product SETUP.EXE dist-plain --encrypt >/dev/null || fail "pack over an earlier distribution"
run verify dist-plain >/dev/null || fail "verify after packing over an earlier distribution"
[ "$(ls -a . | grep -c qndist-)" -eq 0 ] || fail "pack left its work folder"
before="$(cksum dist-plain/SETUP.EXE)"
status=0; run pack product dist-plain/SETUP.EXE dist-plain >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "pack accepted the distribution's own SETUP.EXE as the setup program (exit $status)"
[ "$(cksum dist-plain/SETUP.EXE)" = "$before" ] || fail "pack changed its own source SETUP.EXE"
# A setup program that is no Windows GUI program is refused.
printf 'not a program\r\n' > notes.txt
status=0; said="$(run pack product notes.txt dist-text 2>&1)" || status=$?
[ "$status" -eq 2 ] && [[ "$said" == *"is not a 32-bit Windows GUI program"* ]] || fail "pack took a text as the setup program: $said"
[ ! -e dist-text ] || fail "the refused setup program left a distribution folder"

# Windows: a read-only file of the earlier distribution is refused before anything moves, and
# a link in the product folder (a reparse point to Windows) is refused, not followed.
if [ -n "$emulator" ]; then
  before="$(cd dist-plain && cksum * | sort)"
  chmod a-w dist-plain/ORDER.TXT
  status=0; said="$(run pack product SETUP.EXE dist-plain 2>&1)" || status=$?
  chmod u+w dist-plain/ORDER.TXT
  [ "$status" -eq 2 ] && [[ "$said" == *"ORDER.TXT is read-only"* ]] || fail "pack over a read-only ORDER.TXT: $said"
  [ "$(cd dist-plain && cksum * | sort)" = "$before" ] || fail "a refused pack changed the earlier distribution"
  [ "$(ls -a . | grep -c qndist-)" -eq 0 ] || fail "the refused pack left its work folder"
  mkdir outside && echo key > outside/private.key && ln -s ../outside product/docs
  status=0; said="$(run pack product SETUP.EXE dist-linked 2>&1)" || status=$?
  rm product/docs
  [ "$status" -eq 2 ] && [[ "$said" == *"docs is a link (a reparse point)"* ]] || fail "pack followed a link: $said"
  [ ! -e dist-linked ] || fail "the refused link left a distribution folder"
fi

# The Windows build has no signer: --sign is refused before anything is written.
if [ -n "$emulator" ]; then
  echo "not a password" > password.txt
  status=0; said="$(run pack product SETUP.EXE dist-signed --sign key.pfx --sign-password-file password.txt 2>&1)" || status=$?
  [ "$status" -eq 2 ] || fail "the Windows build accepted --sign (exit $status)"
  [[ "$said" == *"cannot sign"* ]] || fail "the Windows build's refusal of --sign: $said"
  [ ! -e dist-signed ] || fail "the refused --sign left a distribution folder"
fi

# The Windows build checks a signature: this qndist.exe itself, signed on the host with a
# throw-away key, packed as the setup program; then a code byte and a signature byte changed.
if [ -n "$emulator" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quarno Smoke Signer/O=Quarno Release' \
    -addext extendedKeyUsage=codeSigning -keyout signer.key -out signer.pem 2>/dev/null
  osslsigncode sign -certs signer.pem -key signer.key -h sha256 -n "Quarno Setup" \
    -in SETUP.EXE -out signed.exe >/dev/null || fail "osslsigncode could not sign"
  rm -f signer.key
  touch -d '2024-02-29 12:34:56.123456789' signed.exe
  run pack product signed.exe dist-signed >/dev/null || fail "pack with a signed setup program"
  said="$(run verify dist-signed 2>&1)" || fail "verify of a signed setup program: $said"
  [[ "$said" == *"Authenticode signature (SHA256) by CN=Quarno Smoke Signer, O=Quarno Release"* ]] ||
    fail "verify did not name the signer: $said"
  [[ "$said" == *"signature intact"* ]] || fail "verify did not check the signature: $said"
  # Signed without the distribution's catalogue, it vouches for itself alone.
  [[ "$said" == *"no catalogue: the signature does not cover setup.qn"* ]] || fail "verify did not see no catalogue: $said"
  status=0; said="$(run verify dist-signed --require-signature 2>&1)" || status=$?
  [ "$status" -eq 2 ] || fail "verify --require-signature passed a signed SETUP.EXE without a catalogue: $said"
  [[ "$said" == *"is signed but carries no catalogue"* ]] || fail "verify --require-signature without a catalogue: $said"
  size="$(stat -c %s dist-signed/SETUP.EXE)"
  for change in "1100:was changed after it was signed" "$((size - 200)):carries a damaged signature"; do
    offset="${change%%:*}"
    cp -a dist-signed "dist-changed-$offset"
    # Flip every bit of the byte: writing a fixed one changes nothing when the byte already is it
    # (the key is made anew each run, so a signature byte is any value).
    byte="$(od -An -tu1 -j "$offset" -N1 "dist-changed-$offset/SETUP.EXE" | tr -d ' ')"
    printf "\\$(printf '%03o' $((255 - byte)))" |
      dd of="dist-changed-$offset/SETUP.EXE" bs=1 seek="$offset" conv=notrunc 2>/dev/null
    cmp -s dist-signed/SETUP.EXE "dist-changed-$offset/SETUP.EXE" && fail "byte $offset was not changed"
    touch -r dist-signed/SETUP.EXE "dist-changed-$offset/SETUP.EXE"
    status=0; said="$(run verify "dist-changed-$offset" 2>&1)" || status=$?
    [ "$status" -eq 2 ] || fail "verify passed a SETUP.EXE with byte $offset changed after signing: $said"
    [[ "$said" == *"${change#*:}"* ]] || fail "verify of a SETUP.EXE with byte $offset changed: $said"
  done
  # An attribute outside the signature that is neither a time stamp nor a nested signature.
  cp -a dist-signed dist-blob
  osslsigncode add -addUnauthenticatedBlob -in dist-signed/SETUP.EXE -out blob.exe >/dev/null ||
    fail "osslsigncode could not add an unauthenticated attribute"
  mv blob.exe dist-blob/SETUP.EXE
  touch -r dist-signed/SETUP.EXE dist-blob/SETUP.EXE
  status=0; said="$(run verify dist-blob 2>&1)" || status=$?
  [ "$status" -eq 2 ] && [[ "$said" == *"carries an unauthenticated attribute"* ]] ||
    fail "verify of a SETUP.EXE with an unauthenticated attribute: $said"
fi

# A stamp 100 ns off, and a product folder without a loose file, are refused with exit code 2.
touch -d '2024-02-29 12:34:56.1234568' dist-plain/README.TXT
status=0; run verify dist-plain >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "verify passed a loose file 100 ns off (exit $status)"
rm product/ORDER.TXT
status=0; run pack product SETUP.EXE dist-bad >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "pack accepted a product folder without ORDER.TXT (exit $status)"

echo "qndist smoke test passed"
