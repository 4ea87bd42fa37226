#!/usr/bin/env bash
# Unpacks Debian's source package of the libdeflate that libdeflate-dev installed into
# build/third_party/libdeflate, for the Windows build of qndist (there is no mingw-w64 package of
# it); both builds then compress with the same version and write the same bytes. apt checks the
# package against the archive's signed index and dpkg-source its tarballs against the .dsc. Uses
# apt lists of its own under build/third_party, so apt's configuration stays as it is.
# Usage: scripts/fetch-libdeflate-source.sh   (quick when the right version is there)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
third="$root/build/third_party"
target="$third/libdeflate"
version=$(dpkg-query -W -f='${Version}' libdeflate-dev)
[ -f "$target/.debian-version" ] && [ "$(cat "$target/.debian-version")" = "$version" ] && exit 0

. "$root/scripts/apt-source-entry.sh"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
[ -n "$(main_suite_source)" ] || { echo "fetch-libdeflate-source: no apt entry for the $codename suite" >&2; exit 1; }

apt_dir="$third/apt"
rm -rf "$apt_dir" "$third/unpack"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$third/unpack"
# The release and its updates and security suites, each from the archive and with the key that
# apt's own entry for it names: libdeflate-dev may have come from any of them.
: >"$apt_dir/sources.list"
for suite in "$codename" "$codename-updates" "$codename-security"; do
  source_line=$(suite_source "$suite")
  [ -n "$source_line" ] || continue
  uri=${source_line%%|*}; key=${source_line#*|}
  [ -n "$key" ] || key=/usr/share/keyrings/debian-archive-keyring.gpg
  echo "deb-src [signed-by=$key] $uri $suite main" >>"$apt_dir/sources.list"
done
# The checks are pinned here, after apt's configuration files are read: a snippet there that
# allows unsigned or expired indexes, or stretches how long an old one counts as valid, does not
# reach this fetch (a value set for one archive's label alone still would).
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=- \
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User="$(id -un)" \
  -o Acquire::AllowInsecureRepositories=false -o Acquire::AllowDowngradeToInsecureRepositories=false \
  -o Acquire::AllowWeakRepositories=false -o APT::Get::AllowUnauthenticated=false \
  -o Acquire::Check-Valid-Until=true -o Acquire::Min-ValidTime=0 -o Acquire::Check-Date=true)
echo "fetch-libdeflate-source: libdeflate $version from $(awk '{ print $3 "/" $4 }' "$apt_dir/sources.list" | paste -sd ' ')" >&2
apt-get -qq "${apt_options[@]}" update
(cd "$third/unpack" && apt-get -qq "${apt_options[@]}" source "libdeflate=$version" >/dev/null)
unpacked=$(find "$third/unpack" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -1)
[ -f "$unpacked/lib/deflate_compress.c" ] || { echo "fetch-libdeflate-source: nothing unpacked" >&2; exit 1; }
rm -rf "$target"
mv "$unpacked" "$target"
echo "$version" >"$target/.debian-version"
rm -rf "$third/unpack" "$apt_dir"
