#!/usr/bin/env bash
# quillmote serve and a Qt 5 stand-in Resolve on an X display whose root has no AT_SPI_BUS (as under Xwayland):
#   qt5_bus_end_to_end.sh QUILLMOTE QT5_MENU_APP
# - a stand-in started before serve never joins the bus: "ripple" is refused, serve's standard error says so
#   once for its process, and quillmote doctor has the same line as a problem;
# - serve publishes the bus on the root at its start, so a stand-in started after it joins and is pressed;
# - a stale address on the root is replaced, one that answers is left alone, and nothing is set while the
#   session's accessibility switch is off.
# Runs inside the headless session, itself inside a process-id namespace of its own (with_own_pids.sh).
set -uo pipefail
quillmote=$1 qt5_app=$2

work=$(mktemp -d /tmp/quillmote-qt5bus.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "qt5_bus_end_to_end: $*" >&2; exit 1; }

# Waits up to 15 s for a command to succeed.
wait_for() {
  for _ in $(seq 1 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

a11y() {
  dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "$@"
}
switch_to() {
  a11y org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled "variant:boolean:$1" \
    >/dev/null || fail "cannot switch AT-SPI to $1"
}
# The root's AT_SPI_BUS, or nothing.
root_bus() { xprop -root -notype AT_SPI_BUS 2>/dev/null | sed -n 's/^AT_SPI_BUS = "\(.*\)"$/\1/p'; }
# Asked afresh at each try of wait_for (a "$(root_bus)" in its arguments would be read once, before the wait).
root_bus_is() { [ "$(root_bus)" = "$1" ]; }
set_root_bus() { xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$1"; }

(umask 077 && head -c 32 /dev/urandom | base64 >"$work/key")
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
send() { "$quillmote" send --host 127.0.0.1 --port "$port" --key-file "$work/key" "$@"; }

serve_pid=
start_serve() {
  "$quillmote" serve --port "$port" --key-file "$work/key" >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  pids+=("$serve_pid")
  wait_for grep -q "Ready to pair" "$work/serve.out" || fail "serve did not get ready: $(cat "$work/serve.out")"
}
stop_serve() { kill "$serve_pid"; wait "$serve_pid" 2>/dev/null; }

switch_to true
address=$(a11y org.a11y.Bus.GetAddress | tr -d ' ')
[ -n "$address" ] || fail "the accessibility bus has no address"
xprop -root -remove AT_SPI_BUS
[ -z "$(root_bus)" ] || fail "the root still carries AT_SPI_BUS"

# Started before the companion, on a root without the bus: it never joins. Qt 5 looks for the bus after its
# window is up, so serve starts only once the stand-in has said that it found none (with Qt's atspi logging
# on: "Not connected to D-Bus server"); before that, serve's publishing could still reach it.
QT_LOGGING_RULES="qt.accessibility.atspi=true" "$qt5_app" "$work/pressed-early" 2>"$work/early.err" &
early=$!
early_start=$(date +%s%N)
pids+=("$early")
wait_for xdotool search --pid "$early" --name "qt5 menu app" || fail "the early stand-in has no window"
wait_for grep -q "Not connected to D-Bus server" "$work/early.err" ||
  fail "the early stand-in never said it stayed off the bus: $(cat "$work/early.err")"

start_serve
wait_for root_bus_is "$address" || fail "serve did not publish the bus: root has '$(root_bus)'"

# Not said of a Resolve that started moments ago (it may be joining still): only once it has run 5 s.
reply=$(send ripple)
echo "$reply" | grep -qF 'Resolve’s Edit menu is unavailable.' || fail "ripple at the early stand-in: $reply"
sleep "$(( (5600000000 - ($(date +%s%N) - early_start)) / 1000000 ))e-3" 2>/dev/null || sleep 6
[ ! -s "$work/serve.err" ] || ! grep -q "accessibility bus" "$work/serve.err" || fail "said too early"
notice="Resolve (pid $early) is not on the accessibility bus: it started before accessibility was available on its display. Restart Resolve to use the Edit menu from the tablet."
for _ in 1 2 3; do
  reply=$(send ripple)
  echo "$reply" | grep -q '"ok":false' || fail "ripple at the early stand-in: $reply"
  echo "$reply" | grep -qF 'Resolve’s Edit menu is unavailable.' || fail "ripple at the early stand-in: $reply"
done
wait_for grep -qxF "$notice" "$work/serve.err" || fail "serve did not say so: $(cat "$work/serve.err")"
[ "$(grep -cxF "$notice" "$work/serve.err")" = 1 ] || fail "said more than once: $(cat "$work/serve.err")"
"$quillmote" doctor --port "$port" >"$work/doctor.out" 2>&1
grep -qxF "problem: $notice" "$work/doctor.out" || fail "doctor did not say so: $(cat "$work/doctor.out")"
[ ! -s "$work/pressed-early" ] || fail "the early stand-in was pressed"
kill "$early"; wait "$early" 2>/dev/null

# Started after the companion: it finds the bus, joins, and its menu is pressed.
"$qt5_app" "$work/pressed" &
pids+=($!)
for _ in $(seq 1 150); do
  reply=$(send ripple)
  echo "$reply" | grep -q '"ok":true' && break
  sleep 0.1  # the app joins the bus a moment after it starts
done
echo "$reply" | grep -q '"ok":true' || fail "ripple at the stand-in started after serve: $reply"
wait_for grep -qx "ripple" "$work/pressed" || fail "the menu item was not pressed"
stop_serve

# A stale address (a bus that is gone) is replaced; one that answers is left as it is.
set_root_bus "unix:path=$work/gone-bus,guid=0123456789abcdef0123456789abcdef"
start_serve
wait_for root_bus_is "$address" || fail "the stale address stayed: root has '$(root_bus)'"
stop_serve
set_root_bus "$DBUS_SESSION_BUS_ADDRESS"
start_serve
sleep 0.5
[ "$(root_bus)" = "$DBUS_SESSION_BUS_ADDRESS" ] || fail "an address that answers was replaced by '$(root_bus)'"
stop_serve

# The switch off: nothing is set.
switch_to false
xprop -root -remove AT_SPI_BUS
start_serve
sleep 0.5
[ -z "$(root_bus)" ] || fail "set while the switch is off: '$(root_bus)'"
stop_serve
echo "qt5_bus_end_to_end: the stand-in joined after serve, was reported before it, the root kept as it should"
