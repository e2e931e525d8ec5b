#!/usr/bin/env bash
# Runs the desktop benchmark in a headless session of its own, with the session's accessibility switch on and
# GTK's accessibility bridge allowed:   bench/desktop/run.sh [BUILD-DIR] [-- BENCH-OPTIONS...]
# or the menu walk on libatspi alone:   bench/desktop/run.sh [BUILD-DIR] --walk [WALK-OPTIONS] -- COMMAND...
# BUILD-DIR defaults to build/ (the default preset); the stand-ins' complaints go to desktop-bench.log there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$(cd "$1" && pwd)
  shift
fi
program=quillmote_desktop_bench
if [ $# -gt 0 ] && [ "$1" = --walk ]; then
  program=quillmote_atspi_walk
  shift
elif [ $# -gt 0 ] && [ "$1" = -- ]; then
  shift
fi
if [ "${QUILLMOTE_IN_SESSION:-}" != 1 ]; then
  cmake --build "$build" --target "$program" >/dev/null
  echo "machine: $(/usr/bin/lscpu | sed -n 's/^Model name: *//p'), $(/usr/bin/nproc) threads"
  # The session's daemons talk on standard error; the log keeps it with the stand-ins' complaints.
  : >"$build/desktop-bench.log"
  status=0
  # The companion drives the lowest-numbered process named resolve of its user, and on a shared machine other
  # sessions run stand-ins of that name too: the session gets a process-id namespace of its own, so that /proc
  # shows only its own processes (as an ordinary user inside a user namespace of its own).
  isolate=(/usr/bin/unshare --pid --fork --mount-proc --propagation unchanged)
  [ "$(id -u)" -eq 0 ] || isolate+=(-r)
  if ! "${isolate[@]}" /bin/true 2>/dev/null; then
    echo "warning: no process-id namespace here; other programs named resolve of this user would be driven" >&2
    isolate=()
  fi
  QUILLMOTE_IN_SESSION=1 QUILLMOTE_BENCH_PROGRAM=$program "${isolate[@]}" "$root/scripts/session-run" \
    "$0" "$build" -- "$@" 2>>"$build/desktop-bench.log" || status=$?
  echo "(standard error of the session: $build/desktop-bench.log)"
  exit $status
fi
unset GTK_MODULES NO_AT_BRIDGE
dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null
exec "$build/bench/${QUILLMOTE_BENCH_PROGRAM:-$program}" "$@"
