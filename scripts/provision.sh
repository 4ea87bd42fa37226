#!/usr/bin/env bash
# Installs every package the builds, tests and demo need; quick when all is there.
set -euo pipefail

packages=(
  cmake g++ clang make ninja-build
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  googletest libgtest-dev libgmock-dev
  wine wine64 wine32:i386 fonts-wine
  xvfb xauth x11-utils imagemagick
  zip unzip p7zip-full zopfli zlib1g-dev libdeflate-dev libdeflate-tools libz-mingw-w64-dev
  python3 libclang-rt-14-dev locales
  osslsigncode openssl libssl-dev nsis
  dpkg-dev
)

# 32-bit Wine needs qemu's user-mode emulation on hosts whose kernel runs no 32-bit code; the
# backports suite has version 10 (bookworm's own 7.2 spends about a minute starting each program).
QEMU_MIN_VERSION=10

. "$(dirname "${BASH_SOURCE[0]}")/apt-source-entry.sh"

qemu_ok() {
  command -v qemu-i386 >/dev/null 2>&1 || return 1
  local v; v=$(qemu-i386 --version | sed -n 's/.*version \([0-9]*\).*/\1/p' | head -1)
  [ -n "$v" ] && [ "$v" -ge "$QEMU_MIN_VERSION" ]
}

host_runs_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done
need_qemu=0
# QN_RIG_EMULATE=1 asks the rig to emulate even on a host that runs 32-bit code itself.
if { ! host_runs_32bit || [ "${QN_RIG_EMULATE:-0}" = 1 ]; } && ! qemu_ok; then need_qemu=1; fi
# The Windows build of qndist compresses with libdeflate built from Debian's source package.
fetch_libdeflate_source() { bash "$(dirname "${BASH_SOURCE[0]}")/fetch-libdeflate-source.sh"; }
if [ ${#missing[@]} -eq 0 ] && [ "$need_qemu" = 0 ]; then
  fetch_libdeflate_source
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
if [ "$need_qemu" = 1 ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  backports=/etc/apt/sources.list.d/qn-backports.sources
  if [ ! -f "$backports" ]; then
    source_line=$(main_suite_source)
    uri=${source_line%%|*}; key=${source_line#*|}
    if [ -z "$uri" ]; then
      echo "provision: no apt entry for the $codename suite to take the archive address from" >&2
      exit 1
    fi
    echo "provision: adding $codename-backports from $uri (for qemu-user $QEMU_MIN_VERSION)" >&2
    {
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: $codename-backports"
      echo "Components: main"
      [ -n "$key" ] && echo "Signed-By: $key"
    } | $SUDO tee "$backports" >/dev/null
  fi
fi
$SUDO apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "provision: installing ${missing[*]}" >&2
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ "$need_qemu" = 1 ]; then
  echo "provision: installing qemu-user from $codename-backports" >&2
  $SUDO apt-get install -y -qq --no-install-recommends -t "$codename-backports" qemu-user >/dev/null
  qemu_ok || { echo "provision: qemu-i386 $QEMU_MIN_VERSION or later is not available" >&2; exit 1; }
fi
fetch_libdeflate_source
