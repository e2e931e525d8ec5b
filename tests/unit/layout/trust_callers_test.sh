#!/bin/sh
# The trust check (platform/accessibility_trust.hpp) is asked on the backend's desktop thread only, which
# owns the connections it keeps: in the companion's programs only backend/ calls it (ResolveBackend's
# askTrust and requestTrust carry the controller's questions there), and the doctor, a program without a
# desktop thread, asks it on its one thread. The check's callers are looked for by its members' names.
#   trust_callers_test.sh SOURCE-DIR
set -u
cd "$1" || exit 2

allowed='^(backend/|cli/doctor_|platform/)'
found=$(grep -rlE '\btrust(\.|->)(isTrusted|requestTrust|ask)\(' --include='*.cpp' --include='*.hpp' \
  app backend cli companion hid net pairing platform window wire | grep -vE "$allowed")
if [ -n "$found" ]; then
  echo "the trust check is asked outside backend/ (it belongs to the desktop thread):"
  echo "$found"
  exit 1
fi
