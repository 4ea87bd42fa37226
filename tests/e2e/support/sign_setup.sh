#!/usr/bin/env bash
# Signs the built SETUP.EXE on the host for the signed-install test, as "qndist pack --sign" does
# (SHA-256 Authenticode with osslsigncode, description "Quarno Setup", the build's time kept),
# with a throw-away root and code-signing certificate made here by openssl. Leaves OUT/SETUP.EXE
# and the root's certificate OUT/root.pem; no private key outlives the script.
# Usage: sign_setup.sh SETUP_EXE OUT
set -euo pipefail
setup="$1"
out="$2"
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
osslsigncode sign -pkcs12 signer.pfx -readpass password -h sha256 -n "Quarno Setup" \
  -in "$setup" -out "$out/SETUP.EXE" >/dev/null
touch -r "$setup" "$out/SETUP.EXE"
cp root.pem "$out/root.pem"
osslsigncode verify -CAfile "$out/root.pem" -in "$out/SETUP.EXE" >/dev/null
echo "signed $out/SETUP.EXE"
