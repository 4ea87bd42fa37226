#!/usr/bin/env bash
# Installs every package the builds, tests and demo need; quick when all is there.
set -euo pipefail

packages=(
  cmake g++ clang make ninja-build
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  googletest libgtest-dev libgmock-dev
  wine wine64 wine32:i386
  xvfb xauth x11-utils imagemagick
  zip unzip p7zip-full zopfli zlib1g-dev libdeflate-dev libdeflate-tools libz-mingw-w64-dev
  python3 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "provision: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
