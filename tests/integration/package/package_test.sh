#!/bin/sh
# The Debian package on a fresh root of the release it is built on (Debian 12 or 13): builds it
# (scripts/package), installs it with apt into a minbase root of that release made by debootstrap, and checks
# what an editor meets there. apt's install, remove and purge run in
# network, PID and mount namespaces of their own, so the package's port reservation lands in that namespace's
# list and never in this machine's. One run at a time; it leaves no process behind (the root's PID 1 takes
# them all down).
#   package_test.sh SOURCE_DIR WORK_DIR VERSION PACKAGE_VERSION
#     VERSION: what the programs' --version prints; PACKAGE_VERSION: the package's, VERSION~debNN
#     exits 0 passed, 1 failed, 77 skipped (the reason printed)
set -eu
source_dir=$1 work=$2 version=$3 package_version=$4
codename=$("$source_dir/scripts/debian-release" codename)
cache=$work/cache-$codename   # the debootstrapped base and apt's downloads, kept for the next run
root=$work/root            # this run's root, a copy of the base
mirror=${QUILLMOTE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
tools="systemd desktop-file-utils man-db procps"   # what the checks use, installed after the package

skip() { echo "SKIPPED: $*"; exit 77; }
step() { echo "== $* ($(( $(date +%s) - started )) s)"; }
started=$(date +%s)

[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
# Root's tools (debootstrap, chroot) live in the sbin folders, which Debian's default PATH for a user leaves out.
PATH=$PATH:/usr/sbin:/sbin
export PATH
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps installs it)"
unshare --net --pid --fork --mount --propagation private true 2>/dev/null ||
  skip "cannot make network, PID and mount namespaces here"

mkdir -p "$work"
step "package"
QUILLMOTE_SKIP_DEPS=1 "$source_dir/scripts/package" "$work/package-tree" "$work/deb" >"$work/package.log" 2>&1 ||
  { tail -n 40 "$work/package.log"; echo "FAILED: scripts/package"; exit 1; }
deb=$(tail -n 1 "$work/package.log")
[ "$(basename "$deb")" = "quillmote-companion_${package_version}_amd64.deb" ] || { echo "FAILED: named $deb"; exit 1; }

step "the reservation's install and unreserve (in a network namespace of its own)"
# Purge takes off the port the install added, and leaves a port the machine had reserved before.
reserve=$source_dir/resources/sysctl/reserve-port.sh
for case in "40000,1000-2000 1000-2000,40000" "40000,58942 40000,58942"; do
  set -- $case
  after=$(unshare --net /bin/sh -c '
    script=$1 before=$2 file=$3
    printf "%s\n" "$before" >/proc/sys/net/ipv4/ip_local_reserved_ports
    sh "$script" install "$file" 58942 >/dev/null && sh "$script" install "$file" 58942 >/dev/null &&
      sh "$script" unreserve "$file" 58942 >/dev/null && [ ! -e "$file" ] &&
      cat /proc/sys/net/ipv4/ip_local_reserved_ports' sh "$reserve" "$1" "$work/reserve-check.conf")
  [ "$after" = "$2" ] || { echo "FAILED: reserved $1, installed and unreserved: $after (not $2)"; exit 1; }
done

if command -v lintian >/dev/null; then
  step "lintian"
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' ||
    true
  lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "FAILED: lintian reports errors"; exit 1; }
fi

if [ ! -e "$cache/base/.complete" ]; then
  step "debootstrap --variant=minbase $codename (cached in $cache/base for later runs)"
  rm -rf "$cache/base"
  mkdir -p "$cache"
  debootstrap --variant=minbase "$codename" "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 5 "$cache/debootstrap.log"; rm -rf "$cache/base"; skip "debootstrap from $mirror failed (no network?)"; }
  touch "$cache/base/.complete"
fi

step "fresh root"
rm -rf "$root"
cp -a "$cache/base" "$root"
mkdir -p "$cache/archives/partial" "$root/tmp/package"
cp "$deb" "$root/tmp/package/"
cp "$source_dir/tests/integration/package/in_root.sh" "$root/tmp/in_root.sh"

# Runs the command in the root, apt's downloads kept in the cache. NET=own: in namespaces of its own, with the
# root's shell as PID 1 (so the package sees a running system, not a chroot); otherwise with this network.
in_root() {
  if [ "${NET:-}" = own ]; then
    unshare --net --pid --fork --mount --propagation private /bin/sh -c '
      root=$1 cache=$2; shift 2
      ip link set lo up 2>/dev/null || true
      mount --bind "$cache/archives" "$root/var/cache/apt/archives"
      mount --rbind /dev "$root/dev"
      mount -t proc proc "$root/proc"
      exec chroot "$root" "$@"' sh "$root" "$cache" "$@"
  else
    unshare --mount --propagation private /bin/sh -c '
      root=$1 cache=$2; shift 2
      mount --bind "$cache/archives" "$root/var/cache/apt/archives"
      exec chroot "$root" "$@"' sh "$root" "$cache" "$@"
  fi
}

step "apt downloads (with the network)"
in_root /usr/bin/apt-get update -q >"$work/apt-update.log" 2>&1 ||
  { tail -n 5 "$work/apt-update.log"; skip "apt cannot reach $mirror (no network?)"; }
in_root /usr/bin/env DEBIAN_FRONTEND=noninteractive \
  apt-get install -q -y --download-only /tmp/package/"$(basename "$deb")" $tools >"$work/apt-download.log" 2>&1 ||
  { tail -n 20 "$work/apt-download.log"; echo "FAILED: apt cannot resolve the package's dependencies"; exit 1; }

# apt keeps a copy of the local package among its downloads; this run's own file is the one to install.
rm -f "$cache"/archives/quillmote-companion_*.deb

step "install, checks, remove and purge (in namespaces of their own)"
status=0
NET=own in_root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  QUILLMOTE_VERSION="$version" QUILLMOTE_TOOLS="$tools" /bin/sh /tmp/in_root.sh || status=$?
step "done"
rm -rf "$root"
exit $status
