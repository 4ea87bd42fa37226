#!/usr/bin/env bash
# The Wine test rig: a private prefix under the build folder, Xvfb on a free display and a
# persistent wineserver. "up" starts what is not running and writes build/wine/rig.env;
# "down" ends only the processes that "up" started, by their ids. QN_RIG_DIR moves the rig
# (prefix, state files) elsewhere, so that two rigs can run side by side.
#   scripts/wine-rig.sh up|down|env
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rigdir="${QN_RIG_DIR:-$root/build/wine}"
envfile="$rigdir/rig.env"
pidfile="$rigdir/pids"

# True when this host can execute 32-bit x86 code (some virtual machines cannot).
host_runs_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

wineserver_bin() {
  if host_runs_32bit && [ -x /usr/lib/wine/wineserver32 ] && [ ! -x /usr/lib/wine/wineserver64 ]; then
    echo /usr/lib/wine/wineserver32
  else
    echo /usr/lib/wine/wineserver64
  fi
}

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

free_display() {
  local n
  for n in $(seq 91 150); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return; fi
  done
  echo "wine-rig: no free X display" >&2; exit 1
}

rig_up() {
  mkdir -p "$rigdir"
  if [ -f "$envfile" ] && [ -f "$pidfile" ]; then
    # shellcheck disable=SC1090
    . "$envfile"
    local all=1
    while read -r pid; do alive "$pid" || all=0; done < "$pidfile"
    [ "$all" = 1 ] && return 0
    rig_down
  fi

  export WINEPREFIX="$rigdir/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  host_runs_32bit || export WINEARCH=win64

  local display; display=$(free_display)
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  local xpid=$!
  echo "$xpid" > "$pidfile"
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
  export DISPLAY=":$display"

  if [ ! -f "$WINEPREFIX/.booted" ]; then
    echo "wine-rig: booting the Wine prefix (once)" >&2
    wine_cmd wineboot -i </dev/null >/dev/null 2>&1 || true
    # Without a window manager, every managed window costs seconds to show; Wine's own frames
    # look the same to the programs.
    wine_cmd reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.booted"
    # The boot's own server ends once its programs have; ours takes over after it.
    "$(wineserver_bin)" -w </dev/null >/dev/null 2>&1 || true
  fi

  # A server left over from an earlier rig of this prefix would keep ours from starting.
  "$(wineserver_bin)" -k </dev/null >/dev/null 2>&1 || true
  "$(wineserver_bin)" -w </dev/null >/dev/null 2>&1 || true
  # In the foreground, so that the id recorded is the server's own (it forks away otherwise).
  "$(wineserver_bin)" -p -f </dev/null >/dev/null 2>&1 &
  echo "$!" >> "$pidfile"
  # Wait for its socket, so that the next program does not start a server of its own.
  local server
  server="server-$(printf '%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")"
  for _ in $(seq 1 200); do
    compgen -G "/tmp/.wine-$(id -u)/$server/socket" >/dev/null && break
    compgen -G "/tmp/wine-*/$server/socket" >/dev/null && break
    sleep 0.05
  done

  # One idle Windows process keeps Wine's system processes alive between test programs. Otherwise
  # they restart for every program, inherit its output pipes and hold the runner for seconds.
  # cmd.exe reads a FIFO that nobody writes, opened read-write so that the open does not block.
  rm -f "$rigdir/idle.fifo"; mkfifo "$rigdir/idle.fifo"
  (exec "$(wine_loader)" cmd.exe <>"$rigdir/idle.fifo" >/dev/null 2>&1) &
  echo "$!" >> "$pidfile"

  cat > "$envfile" <<ENV
export WINEPREFIX="$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=":$display"
${WINEARCH:+export WINEARCH=$WINEARCH}
ENV
}

rig_down() {
  # Wine's own system processes of the rig's private prefix (services, explorer, devices) outlive
  # a stopped server; the server's kill ends every process of that prefix and nothing else.
  if [ -f "$envfile" ]; then
    (
      # shellcheck disable=SC1090
      . "$envfile"
      timeout 20 "$(wineserver_bin)" -k </dev/null >/dev/null 2>&1 || true
    )
  fi
  if [ -f "$pidfile" ]; then
    # wineserver first, so that it does not outlive its display.
    tac "$pidfile" | while read -r pid; do
      if alive "$pid"; then kill "$pid" 2>/dev/null || true; fi
    done
    rm -f "$pidfile"
  fi
  rm -f "$envfile"
}

# The Wine loader that fits this host (wine64 where 32-bit code cannot run).
wine_loader() {
  if host_runs_32bit; then echo wine; else echo /usr/lib/wine/wine64; fi
}
wine_cmd() { "$(wine_loader)" "$@"; }

case "${1:-}" in
  up) rig_up ;;
  down) rig_down ;;
  env) cat "$envfile" ;;
  *) echo "usage: $0 up|down|env" >&2; exit 2 ;;
esac
