#!/usr/bin/env bash
# Packs the sample product with the built SETUP.EXE into a signed distribution on the host, with
# the native build's "qndist pack --sign" (osslsigncode underneath), for the signed-install test.
# The keys are a throw-away root and code-signing certificate made here by openssl. Leaves the
# distribution in OUT/dist and the root's certificate in OUT/root.pem; no private key outlives
# the script.
# Usage: sign_setup.sh NATIVE_QNDIST SETUP_EXE PRODUCT_DIR OUT [QNDIST_OPTION...]
# The options go to pack and verify (--bench-twin for the install benchmark's x86-64 setup).
set -euo pipefail
qndist="$1"
setup="$2"
product="$3"
out="$4"
shift 4
[ -x "$qndist" ] || { echo "sign_setup: no native qndist at $qndist; build the native preset first" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quarno Test Root' -keyout root.key -out root.pem \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj '/CN=Quarno Test Signer/O=Quarno Release' -keyout signer.key \
  -out signer.csr 2>/dev/null
printf 'extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n' > signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null
head -c 24 /dev/urandom | base64 > password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem -passout file:password -out signer.pfx
rm -f root.key signer.key
"$qndist" pack "$product" "$setup" "$out/dist" --sign signer.pfx --sign-password-file password "$@"
"$qndist" verify "$out/dist" --require-signature "$@"
cp root.pem "$out/root.pem"
osslsigncode verify -CAfile "$out/root.pem" -in "$out/dist/SETUP.EXE" >/dev/null
echo "signed distribution in $out/dist"
