#!/usr/bin/env bash
# quillmote serve in a headless GNOME Wayland session (mutter 43 with Xwayland, as Debian's default desktop
# runs Resolve), with a Qt 5 stand-in Resolve started after it:
#   wayland_end_to_end.sh QUILLMOTE QT5_MENU_APP
# the root of Xwayland has no AT_SPI_BUS until serve publishes it, and "ripple" presses the stand-in's menu 10
# of 10. (Activation is not tried: headless mutter has no keyboard on its seat, so no window there takes the
# focus from another.) Starts its own session bus and compositor; exits 77 (skipped) where mutter or Xwayland
# is not installed.
set -uo pipefail
quillmote=$1 qt5_app=$2
fail() { echo "wayland_end_to_end: $*" >&2; exit 1; }

if [ "${QUILLMOTE_IN_MUTTER:-}" != 1 ]; then
  command -v mutter >/dev/null && command -v Xwayland >/dev/null || {
    echo "wayland_end_to_end: mutter or Xwayland is not installed; skipped" >&2
    exit 77
  }
  work=$(mktemp -d /tmp/quillmote-wayland.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  HOME=$work/home XDG_RUNTIME_DIR=$work/run QUILLMOTE_IN_MUTTER=1 QUILLMOTE_WORK=$work \
    timeout 100 env -u DISPLAY -u WAYLAND_DISPLAY \
    dbus-run-session -- mutter --wayland --headless --virtual-monitor 1280x800 -- "$0" "$@" \
    2>"$work/mutter.log"
  status=$?
  [ $status -eq 0 ] || { grep -v "^$" "$work/mutter.log" | tail -20 >&2; }
  exit $status
fi

# Inside the compositor's session: DISPLAY is Xwayland's.
work=$QUILLMOTE_WORK
pids=()
# Also the daemons this session's bus started, which do not always leave with it (as scripts/session-inner).
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for pid in $(pgrep -u "$(id -u)" -f 'at-spi-bus-launcher|at-spi2-registryd|gnome-keyring-daemon' 2>/dev/null); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null |
      grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
      kill "$pid" 2>/dev/null
    fi
  done
}
trap cleanup EXIT
wait_for() {
  for _ in $(seq 1 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
root_bus() { xprop -root -notype AT_SPI_BUS 2>/dev/null | sed -n 's/^AT_SPI_BUS = "\(.*\)"$/\1/p'; }
# Asked afresh at each try of wait_for (a "$(…)" in its arguments would be read once, before the wait).
pressed_at_least() { [ "$(wc -l <"$work/pressed" 2>/dev/null || echo 0)" -ge "$1" ]; }
root_bus_set() { [ -n "$(root_bus)" ]; }

wait_for xprop -root || fail "Xwayland did not answer on $DISPLAY"
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "cannot switch AT-SPI on"
[ -z "$(root_bus)" ] || fail "the Xwayland root already carries AT_SPI_BUS: nothing to show"

(umask 077 && head -c 32 /dev/urandom | base64 >"$work/key")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
send() { "$quillmote" send --host 127.0.0.1 --port "$port" --key-file "$work/key" "$@"; }
"$quillmote" serve --port "$port" --key-file "$work/key" >"$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
wait_for grep -q "Ready to pair" "$work/serve.out" || fail "serve did not get ready: $(cat "$work/serve.out")"
wait_for root_bus_set || fail "serve did not publish the bus on the Xwayland root"

"$qt5_app" "$work/pressed" &
qt5=$!
pids+=("$qt5")
for _ in $(seq 1 150); do
  reply=$(send ripple)
  echo "$reply" | grep -q '"ok":true' && break
  sleep 0.1
done
echo "$reply" | grep -q '"ok":true' || fail "the stand-in never joined: $reply"
for i in $(seq 1 10); do
  reply=$(send ripple)
  echo "$reply" | grep -q '"ok":true' || fail "ripple $i of 10: $reply"
done
wait_for pressed_at_least 11 || fail "pressed $(wc -l <"$work/pressed") times of 11"

echo "wayland_end_to_end: published on the Xwayland root, the Qt 5 stand-in joined and was pressed 11 times"
