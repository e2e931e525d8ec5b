#!/bin/sh
# No product file outside platform/linux/ includes a header of platform/linux/: the programs (app/, cli/)
# get their Linux services from the composition root through platform/platform.hpp, and every other layer
# sees only platform/'s interfaces.
#   linux_includes_test.sh SOURCE-DIR
set -u
cd "$1" || exit 2

found=$(for dir in app backend cli companion hid net pairing platform window wire; do
  find "$dir" -path platform/linux -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print
done | sort | while read -r file; do
  grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/linux/' "$file" | sed -E 's/.*"([^"]*)".*/\1/' |
    while read -r header; do echo "$file includes \"$header\""; done
done)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "Reach the Linux implementations through platform/platform.hpp's factories."
  exit 1
fi
echo "nothing outside platform/linux/ includes platform/linux/"
