#!/usr/bin/env bash
# The Wine test rig. "run CMD..." runs CMD inside a private user, mount and pid namespace that
# holds everything the rig starts: an Xvfb display, two Wine prefixes (32-bit Windows and 64-bit
# Windows running 32-bit programs under WOW64) with a persistent wineserver each, a small tmpfs
# mapped as drive Q: and a folder that Wine reports as a network drive mapped as N: in each
# prefix. Where the kernel runs no 32-bit code, a binfmt_misc entry that exists only inside the
# namespace runs i386 programs (the 32-bit Wine loader) under qemu-i386.
# When CMD ends, the namespace and every process in it end too; nothing outside changes.
#   scripts/wine-rig.sh run CMD...   run CMD in the rig (prefixes booted on first use)
#   scripts/wine-rig.sh down         end a rig that is still running for this rig folder
# QN_RIG_EMULATE=1 runs 32-bit programs under qemu-i386 even where the kernel runs them natively.
# QN_RIG_DIR moves the rig (prefixes, state) elsewhere, so that rigs can run side by side; runs on
# the same rig folder take turns. Inside, WINEPREFIX is the 32-bit prefix; scripts/wine-exec.sh
# picks the prefix named by QN_WINE_PREFIX (win32 or win64).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rigdir="${QN_RIG_DIR:-$root/build/wine}"
QEMU_I386=/usr/bin/qemu-i386
WINESERVER_BIN=/usr/lib/wine/wineserver64
Q_DRIVE_SIZE=2m   # small enough for a test to fill it quickly
WINE_MARLETT=/usr/share/wine/fonts/marlett.ttf   # from the fonts-wine package

# True when this host can execute 32-bit x86 code without help.
host_runs_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# The i386 ELF executable's magic and mask, in the escaped form that binfmt_misc's register reads.
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Inside the namespace: i386 programs run under qemu-i386 (F: opened now, P: argv[0] kept). With
# QN_RIG_EMULATE=1 also where the kernel runs them itself, to try the slow route on a fast host:
# the namespace's binfmt_misc entry is consulted before the kernel's own ELF loader.
register_qemu() {
  if [ "${QN_RIG_EMULATE:-0}" = 1 ]; then
    echo "wine-rig: QN_RIG_EMULATE=1: 32-bit programs run under qemu-i386" >&2
  elif host_runs_32bit; then
    return 0
  fi
  [ -x "$QEMU_I386" ] || { echo "wine-rig: $QEMU_I386 missing (scripts/provision.sh)" >&2; exit 1; }
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf ':qemu-i386:M::%s:%s:%s:FP\n' "$I386_MAGIC" "$I386_MASK" "$QEMU_I386" \
    > /proc/sys/fs/binfmt_misc/register
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 ||
    { echo "wine-rig: i386 programs still do not run under qemu" >&2; exit 1; }
  # Where the kernel runs them itself, the loader's answer proves nothing: the entry must be on.
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 ||
    { echo "wine-rig: the qemu-i386 entry is not enabled" >&2; exit 1; }
}

start_display() {
  local fdfile="$rigdir/display.$$"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  local n=""
  for _ in $(seq 1 200); do
    n=$(tr -dc '0-9' < "$fdfile" 2>/dev/null || true)
    [ -n "$n" ] && break
    sleep 0.05
  done
  rm -f "$fdfile"
  [ -n "$n" ] || { echo "wine-rig: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$n"
}

# Sets the Wine environment of one prefix kind (win32 or win64).
use_prefix() {
  export WINEARCH="$1"
  export WINEPREFIX="$rigdir/prefix-$1"
}

# Boots a prefix once (kept between runs) and ends the boot's own server.
boot_prefix() {
  use_prefix "$1"
  [ -f "$WINEPREFIX/.booted" ] && return 0
  echo "wine-rig: booting the $1 prefix (once)" >&2
  rm -rf "$WINEPREFIX"
  wine wineboot -i </dev/null >/dev/null 2>&1 || true
  # Without a window manager every managed window costs seconds to show; Wine's own frames look
  # the same to the programs.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -w </dev/null >/dev/null 2>&1 || true
  [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "wine-rig: the $1 prefix did not boot" >&2; exit 1; }
  touch "$WINEPREFIX/.booted"
}

# Maps drive N: of a prefix to a plain folder of the rig that Wine reports as a network drive
# (GetDriveType gives DRIVE_REMOTE), for the tests of a distribution on a share; the tests change
# its files from outside Wine, as a process on a file server would. Wine reads the drive types
# when the prefix's services start, so the type is set first, under a server of its own.
add_network_drive() {
  use_prefix "$1"
  mkdir -p "$rigdir/ndrive-$1"
  chmod 0777 "$rigdir/ndrive-$1"
  has_network_drive && return 0
  # The system's own view of the key (not WOW64's), where Wine's drive manager reads it.
  local view=""
  [ "$1" = win64 ] && view=/reg:64
  wine reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f $view </dev/null >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -w </dev/null >/dev/null 2>&1 || true
  has_network_drive || { echo "wine-rig: drive N: of the $1 prefix is not a network drive" >&2; exit 1; }
}

# True when the prefix's registry gives drive N: the network type.
has_network_drive() {
  awk '/^\[/ { inside = ($1 == "[Software\\\\Wine\\\\Drives]") } inside && /^"n:"="network"/ { found = 1 }
       END { exit !found }' "$WINEPREFIX/system.reg" 2>/dev/null
}

# Starts a prefix's persistent server, its tmpfs drive Q: and one idle Windows process that keeps
# Wine's system processes alive between test programs (otherwise they restart for every program,
# inherit its output pipes and hold the test runner for seconds).
start_prefix() {
  use_prefix "$1"
  # The server's folder is /tmp/.wine-UID or /tmp/wine-XXXXXX, then server-DEVICE-INODE of the
  # prefix. A socket left there by an earlier run's server (this rig folder's runs take turns) goes
  # first, so that the wait below sees our server's own.
  local server
  server="server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")"
  rm -f /tmp/.wine-"$(id -u)"/"$server"/socket /tmp/wine-*/"$server"/socket
  "$WINESERVER_BIN" -p -f </dev/null >/dev/null 2>&1 &
  disown
  for _ in $(seq 1 200); do
    compgen -G "/tmp/.wine-$(id -u)/$server/socket" >/dev/null && break
    compgen -G "/tmp/wine-*/$server/socket" >/dev/null && break
    sleep 0.05
  done

  ln -sfn "$rigdir/qdrive-$1" "$WINEPREFIX/dosdevices/q:"
  ln -sfn "$rigdir/ndrive-$1" "$WINEPREFIX/dosdevices/n:"
  # Caption buttons draw their symbols from Marlett; Wine does not find its own copy by itself,
  # and without it they show plain letters.
  if [ -f "$WINE_MARLETT" ]; then
    cp -f "$WINE_MARLETT" "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf"
  fi

  rm -f "$rigdir/idle-$1.fifo"; mkfifo "$rigdir/idle-$1.fifo"
  (exec wine cmd.exe <>"$rigdir/idle-$1.fifo" >/dev/null 2>&1) &
  disown
}

stop_all() {
  local kind
  for kind in win32 win64; do
    use_prefix "$kind"
    timeout 20 "$WINESERVER_BIN" -k </dev/null >/dev/null 2>&1 || true
  done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -f "$rigdir/rig.pid"
}

# The rig's privileged start, as pid 1 of the private namespace: the qemu registration and the
# tmpfs of each prefix's drive Q:. Then the rest runs without the capabilities that let root pass
# file permission checks: Wine keeps a read-only file's protection in its mode bits and leaves the
# check to the system, so the tests meet read-only files as Windows programs do.
inside() {
  register_qemu
  local kind
  for kind in win32 win64; do
    mkdir -p "$rigdir/qdrive-$kind"
    mount -t tmpfs -o "size=$Q_DRIVE_SIZE,mode=0777" tmpfs "$rigdir/qdrive-$kind"
  done
  exec setpriv --bounding-set=-dac_override,-dac_read_search \
    bash "${BASH_SOURCE[0]}" inside-unprivileged "$@"
}

# The rig's body: display, prefixes, servers, then CMD.
inside_unprivileged() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINESERVER="$WINESERVER_BIN"
  start_display
  trap stop_all EXIT
  # The two boots are independent; side by side they take the time of one on two cores.
  (boot_prefix win32) & local boot32=$!
  (boot_prefix win64) & local boot64=$!
  wait "$boot32" && wait "$boot64"
  (add_network_drive win32) & local drive32=$!
  (add_network_drive win64) & local drive64=$!
  wait "$drive32" && wait "$drive64"
  start_prefix win32
  start_prefix win64
  # One program per prefix waits until Wine's services are up, so that the first test program
  # does not pay for them (and its time limits hold).
  (use_prefix win32; wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true) & local warm32=$!
  (use_prefix win64; wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true) & local warm64=$!
  wait "$warm32" "$warm64"
  use_prefix win32
  export QN_RIG_ACTIVE=1 QN_RIG_DIR="$rigdir"
  export QN_WINE_PREFIX_WIN32="$rigdir/prefix-win32" QN_WINE_PREFIX_WIN64="$rigdir/prefix-win64"
  local rc=0
  "$@" || rc=$?
  exit "$rc"
}

run() {
  [ $# -gt 0 ] || { echo "usage: $0 run CMD..." >&2; exit 2; }
  mkdir -p "$rigdir"
  exec 9>"$rigdir/rig.lock"
  if ! flock -n 9; then
    echo "wine-rig: waiting for another run on $rigdir" >&2
    flock 9
  fi
  unshare --user --map-root-user --mount --pid --fork --kill-child --mount-proc --propagation private \
    bash "${BASH_SOURCE[0]}" inside "$@" &
  echo "$!" > "$rigdir/rig.pid"
  local rc=0
  wait "$!" || rc=$?
  rm -f "$rigdir/rig.pid"
  return "$rc"
}

down() {
  [ -f "$rigdir/rig.pid" ] || return 0
  local pid; pid=$(cat "$rigdir/rig.pid")
  # The namespace's first process; everything the rig started ends with it.
  kill "$pid" 2>/dev/null || true
  rm -f "$rigdir/rig.pid"
}

case "${1:-}" in
  run) shift; run "$@" ;;
  inside) shift; inside "$@" ;;
  inside-unprivileged) shift; inside_unprivileged "$@" ;;
  down) down ;;
  *) echo "usage: $0 run CMD... | down" >&2; exit 2 ;;
esac
