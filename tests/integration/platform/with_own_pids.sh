#!/usr/bin/env bash
# Runs a command in a process-id namespace of its own (as an ordinary user, inside a user namespace of its
# own), so that /proc shows only its processes: the companion drives the lowest-numbered process named
# resolve of its user, and other sessions on the machine run stand-ins of that name. Put it around
# session-run, so that the session's buses see the same process ids as the companion. Without namespaces the
# command runs as it is, with a warning.
#   with_own_pids.sh COMMAND [ARG...]
set -u
isolate=(/usr/bin/unshare --pid --fork --mount-proc --propagation unchanged)
[ "$(id -u)" -eq 0 ] || isolate+=(-r)
if "${isolate[@]}" /bin/true 2>/dev/null; then
  exec "${isolate[@]}" "$@"
fi
echo "with_own_pids: no process-id namespace here; other programs named resolve of this user may be driven" >&2
exec "$@"
