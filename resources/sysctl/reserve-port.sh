#!/bin/sh
# Keeps a port out of the local ports the kernel picks for outgoing connections (net.ipv4.ip_local_reserved_ports)
# without dropping what the machine reserves already. Run by the install step; one process, no shared state.
#   reserve-port.sh merge LIST PORT    prints LIST (ports and ranges, commas or blanks between) with PORT added
#   reserve-port.sh install FILE PORT  writes the sysctl.d drop-in FILE under $DESTDIR, and reserves the port
#                                      at once when installing onto the running system where /proc/sys is writable
#   reserve-port.sh unreserve FILE PORT removes that drop-in and, on the running system, takes PORT itself (not a
#                                      range, nor a port reserved before the install) off the running list
set -eu
set -f

live=/proc/sys/net/ipv4/ip_local_reserved_ports
key=net.ipv4.ip_local_reserved_ports

# The list as one comma-separated line: each port or range once and as given, PORT added unless a port or a
# range of the list covers it. Fails on anything that is not a port or a range.
merge() {
  list=$1 port=$2
  merged='' covered=no
  for item in $(printf '%s\n' "$list" | tr ',' ' '); do
    case $item in
      *[!0-9-]* | -* | *- | *-*-*)
        echo "reserve-port: not a port or a range of ports: $item" >&2
        return 2
        ;;
    esac
    case ",$merged," in *",$item,"*) continue ;; esac
    low=${item%-*} high=${item#*-}
    if [ "$low" -le "$port" ] && [ "$port" -le "$high" ]; then covered=yes; fi
    merged=${merged:+$merged,}$item
  done
  [ "$covered" = yes ] || merged=${merged:+$merged,}$port
  printf '%s\n' "$merged"
}

# LIST without the item PORT itself; ranges and other ports stay as given.
without() {
  list=$1 port=$2
  kept=''
  for item in $(printf '%s\n' "$list" | tr ',' ' '); do
    [ "$item" = "$port" ] || kept=${kept:+$kept,}$item
  done
  printf '%s\n' "$kept"
}

# Marks a drop-in written where the port was reserved already: removing it then leaves the list alone.
reserved_before_line='# The port was reserved before this install.'

# Whether this process runs in a chroot: its root is not init's, or (where init's root cannot be read) no mount
# has the root as its mount point.
in_chroot() {
  if init_root=$(stat -c %d:%i /proc/1/root/. 2>/dev/null); then
    [ "$init_root" != "$(stat -c %d:%i /.)" ]
  else
    ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo 2>/dev/null
  fi
}

# Why the install is not onto the running system, or nothing when it is.
elsewhere() {
  if [ -n "${DESTDIR:-}" ]; then
    echo "installing into the staging tree $DESTDIR"
  elif in_chroot; then
    echo "installing into a chroot"
  fi
}

install_dropin() {
  file=$1 port=$2
  target=${DESTDIR:-}$file
  away=$(elsewhere)
  # The running kernel's list is this machine's only when installing onto it.
  current=''
  if [ -z "$away" ] && [ -r "$live" ]; then current=$(cat "$live"); fi
  value=$(merge "$current" "$port")

  # Whether the port was reserved before the first install: a drop-in there already says so or not (installing
  # again finds the port reserved by that first install).
  before=''
  if [ -f "$target" ]; then
    if grep -qxF "$reserved_before_line" "$target"; then before="$reserved_before_line
"; fi
  elif [ -z "$away" ] && [ "$current" = "$value" ]; then
    before="$reserved_before_line
"
  fi

  echo "-- Installing: $target"
  mkdir -p "$(dirname "$target")"
  cat >"$target" <<EOF
# Quillmote Companion: keeps its port $port out of the local ports the kernel picks for outgoing connections.
# This key holds one list, and the last file that sets it wins: installed onto a running machine, the list
# keeps what that machine reserved then.
$before$key = $value
EOF

  if [ -n "$away" ]; then
    echo "-- Port $port not reserved now ($away)"
  elif [ "$current" = "$value" ]; then
    echo "-- Port $port is reserved already: $key = $current"
  elif [ -w "$live" ] && printf '%s\n' "$value" 2>/dev/null >"$live"; then
    echo "-- Port $port reserved now: $key = $(cat "$live")"
  else
    echo "-- Port $port not reserved now (cannot write $live); as root: /sbin/sysctl -p $file"
  fi
  case $(dirname "$file") in
    /etc/sysctl.d | /run/sysctl.d | /usr/local/lib/sysctl.d | /usr/lib/sysctl.d | /lib/sysctl.d) ;;
    *) echo "-- $(dirname "$file") is not read at boot; to reserve port $port at every boot, as root:" \
      "ln -s $file /etc/sysctl.d/" ;;
  esac
}

unreserve() {
  file=$1 port=$2
  target=${DESTDIR:-}$file
  away=$(elsewhere)
  mine=yes
  if [ -f "$target" ] && grep -qxF "$reserved_before_line" "$target"; then mine=no; fi
  rm -f "$target"
  if [ -n "$away" ] || [ "$mine" = no ] || [ ! -r "$live" ]; then return 0; fi
  current=$(cat "$live")
  value=$(without "$current" "$port")
  [ "$current" != "$value" ] || return 0
  if [ -w "$live" ] && printf '%s\n' "$value" 2>/dev/null >"$live"; then
    echo "-- Port $port no longer reserved: $key = $(cat "$live")"
  else
    echo "-- Port $port still reserved (cannot write $live); as root: /sbin/sysctl -w $key=$value"
  fi
}

case ${1:-} in
  merge)
    [ $# -eq 3 ] || { echo "usage: reserve-port.sh merge LIST PORT" >&2; exit 2; }
    merge "$2" "$3"
    ;;
  install)
    [ $# -eq 3 ] || { echo "usage: reserve-port.sh install FILE PORT" >&2; exit 2; }
    install_dropin "$2" "$3"
    ;;
  unreserve)
    [ $# -eq 3 ] || { echo "usage: reserve-port.sh unreserve FILE PORT" >&2; exit 2; }
    unreserve "$2" "$3"
    ;;
  *)
    echo "usage: reserve-port.sh merge LIST PORT | install FILE PORT | unreserve FILE PORT" >&2
    exit 2
    ;;
esac
