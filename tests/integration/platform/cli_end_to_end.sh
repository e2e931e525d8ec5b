#!/usr/bin/env bash
# `quillmote send` against `quillmote serve` reaches the stand-in Resolve fixtures: "play" arrives at the key
# recorder as L, "ripple" presses the menu app's Edit → Ripple Overwrite.
#   cli_end_to_end.sh QUILLMOTE KEY_RECORDER MENU_APP
# Runs inside the headless session. serve looks through the machine's whole process table for Resolve, so the
# test is registered to run alone (no other test's fixture may be running).
set -uo pipefail
quillmote=$1 recorder=$2 menu_app=$3

work=$(mktemp -d /tmp/quillmote-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "cli_end_to_end: $*" >&2; exit 1; }

# Waits up to 15 s for a command to succeed.
wait_for() {
  for _ in $(seq 1 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null || fail "cannot switch AT-SPI on"

(umask 077 && head -c 32 /dev/urandom | base64 >"$work/key")
# A free port, found by binding port 0 (the kernel does not hand it out again at once).
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"$quillmote" serve --port "$port" --key-file "$work/key" >"$work/serve.out" 2>&1 &
pids+=($!)
wait_for grep -q "Ready to pair" "$work/serve.out" || fail "serve did not get ready: $(cat "$work/serve.out")"

send() { "$quillmote" send --host 127.0.0.1 --port "$port" --key-file "$work/key" "$@"; }

# play → the key recorder
"$recorder" "$work/keys" &
recorder_pid=$!
pids+=("$recorder_pid")
wait_for xdotool search --pid "$recorder_pid" --name "key recorder" || fail "the key recorder has no window"
reply=$(send play)
echo "$reply" | grep -q '"ok":true' || fail "play was not carried out: $reply"
wait_for grep -qx "press l 0" "$work/keys" || fail "the recorder did not get L: $(cat "$work/keys")"
kill "$recorder_pid"; wait "$recorder_pid" 2>/dev/null

# ripple → the menu app
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$menu_app" "$work/pressed" &
pids+=($!)
for _ in $(seq 1 150); do
  reply=$(send ripple)
  echo "$reply" | grep -q '"ok":true' && break
  sleep 0.1  # the app joins the AT-SPI desktop a moment after it starts
done
echo "$reply" | grep -q '"ok":true' || fail "ripple was not carried out: $reply"
wait_for grep -qx "ripple" "$work/pressed" || fail "the menu item was not pressed"
echo "cli_end_to_end: play and ripple reached the fixtures"
