#!/bin/sh
# with_stand_in_uhid.sh NODE COMMAND [ARG...]: runs COMMAND (in the same process, by exec) where /dev/uhid is
# the machine's /dev/NODE: "null" takes every event as a kernel that made the device would, "full" refuses the
# first as one that declines it. Machines without uhid can so give the app a device. It runs in a mount
# namespace of its own over a /dev of its own, and a network namespace of its own (loopback only): nothing it
# mounts or listens on reaches the machine, so it may take the companion's port whatever else runs.
# Exits 77 with the reason on standard error when no such namespaces can be made here.
set -u
node=$1
shift

# Builds the /dev of the namespace, then execs the command. $1: the node; the rest: the command.
# shellcheck disable=SC2016 # expanded by the inner shell
inner='
set -e
node=$1
shift
keep=$(mktemp -d)
mount --rbind /dev "$keep"
mount -t tmpfs -o mode=755 tmpfs /dev
for name in null zero full random urandom tty ptmx; do
  if [ -e "$keep/$name" ]; then
    touch "/dev/$name"
    mount --bind "$keep/$name" "/dev/$name"
  fi
done
for name in pts shm; do
  mkdir "/dev/$name"
  mount --rbind "$keep/$name" "/dev/$name"
done
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
touch /dev/uhid
mount --bind "$keep/$node" /dev/uhid
umount -l "$keep"
rmdir "$keep"
exec "$@"
'

# A user namespace of its own where the kernel allows one (an ordinary user gets mounts that way); inside a
# chroot the root's propagation cannot be made private, which is safe to leave only in a user namespace,
# where mounts shared with the machine only receive. Root without user namespaces gets a private one.
reasons=""
for way in "-rmn" "-rmn --propagation unchanged" "--mount --net"; do
  if [ "$way" = "--mount --net" ] && [ "$(id -u)" != 0 ]; then
    reasons="$reasons; unshare --mount --net: needs root"
    continue
  fi
  # shellcheck disable=SC2086 # the way is a list of options
  if said=$(unshare $way true 2>&1); then
    # shellcheck disable=SC2086
    exec unshare $way sh -c "$inner" sh "$node" "$@"
  fi
  reasons="$reasons; unshare $way: ${said:-failed}"
done
echo "no mount and network namespaces can be made here (${reasons#; })" >&2
exit 77
