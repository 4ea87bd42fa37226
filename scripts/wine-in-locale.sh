#!/usr/bin/env bash
# Runs a Windows program in the Unix locale LOCALE (for example ja_JP.UTF-8), from which Wine takes
# the program's language and its ANSI and OEM code pages (932 for Japanese), as on a Windows set up
# for that language. Only this program and the programs it starts see it; the prefix and every
# other program keep their own, so tests that use this script may run beside others.
#   scripts/wine-in-locale.sh LOCALE PROGRAM ARGS...
# Wine 8 takes the code pages from the Unix locale when each program starts, not from the prefix's
# registry (ACP and OEMCP of HKLM\System\CurrentControlSet\Control\Nls\CodePage are not read). The
# locale is compiled once from the system's locale sources (package "locales") into the rig folder,
# so nothing needs to be installed or generated system-wide. The prefix is the one QN_WINE_PREFIX
# names (scripts/wine-exec.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 2 ] || { echo "usage: $0 LOCALE PROGRAM ARGS..." >&2; exit 2; }
if [ -z "${QN_RIG_ACTIVE:-}" ]; then
  exec "$root/scripts/wine-rig.sh" run "${BASH_SOURCE[0]}" "$@"
fi
locale="$1"; shift
[[ "$locale" =~ ^([a-z]{2,3}_[A-Z]{2})\.UTF-8$ ]] ||
  { echo "wine-in-locale: LOCALE must be a language, a territory and .UTF-8 (ja_JP.UTF-8)" >&2; exit 2; }
source_name="${BASH_REMATCH[1]}"
locales="$QN_RIG_DIR/locales"
if [ ! -f "$locales/$locale/LC_CTYPE" ]; then
  mkdir -p "$locales"
  # Built aside and moved into place, so that two runs starting together never see half of it.
  work=$(mktemp -d "$locales/.build.XXXXXX")
  # localedef ends with 1 when it only warned; the files it wrote are what counts.
  localedef -i "$source_name" -f UTF-8 "$work/$locale" >/dev/null 2>&1 || true
  if [ ! -f "$work/$locale/LC_CTYPE" ]; then
    rm -rf "$work"
    echo "wine-in-locale: cannot compile the locale $locale (are the sources of package locales there?)" >&2
    exit 1
  fi
  mv -T "$work/$locale" "$locales/$locale" 2>/dev/null || true  # another run may have been first
  rm -rf "$work"
fi
export LOCPATH="$locales" LC_ALL="$locale"
exec "$root/scripts/wine-exec.sh" "$@"
