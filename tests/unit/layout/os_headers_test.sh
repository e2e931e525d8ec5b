#!/bin/sh
# No product file outside platform/linux/ includes an OS header (X11, xcb, AT-SPI, D-Bus, libsecret, GLib,
# Linux's and POSIX's own): the operating system is reached through platform/'s interfaces. The exceptions,
# each with its reason, are listed below as "file header"; a file not listed, or a header not listed for it,
# fails the check.
#   os_headers_test.sh SOURCE-DIR
set -u
cd "$1" || exit 2

exceptions='
net/connection_io.cpp sys/socket.h
net/tcp_listener.cpp fcntl.h
net/tcp_listener.cpp sys/socket.h
wire/random.cpp sys/random.h
platform/accessibility_tree.hpp sys/types.h
platform/port_holders.hpp sys/types.h
platform/process_spawn.hpp sys/types.h
platform/resolve_apps.hpp sys/types.h
cli/doctor_report.hpp sys/types.h
cli/doctor_command.cpp unistd.h
cli/key_file.cpp fcntl.h
cli/key_file.cpp sys/stat.h
cli/key_file.cpp unistd.h
cli/pair_command.cpp unistd.h
'
# Why: the network layer's sockets are Asio's, and the non-waiting send and receive (MSG_DONTWAIT), the
# listener's SO_REUSEPORT and the close-on-exec flag of accepted sockets are options on them; getrandom is
# the one system source of keys and challenges, and wire/ sits below platform/; pid_t and uid_t name a process
# and a user in the interfaces (types, no call); the doctor tells this user's own port holders from others'
# (getuid); the key file is opened without following a link and its mode and owner are
# checked on that descriptor, one step that must not be split across an interface; isatty decides whether the
# terminal gets the QR code drawn in blocks.

os_header='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(X11/|xcb/|atspi/|dbus/|libsecret/|avahi|glib|gio/|gobject/|linux/|sys/|unistd\.h|fcntl\.h|poll\.h|spawn\.h|dirent\.h|dlfcn\.h|pwd\.h|grp\.h|termios\.h|sched\.h|pthread\.h|netinet/|arpa/|net/|ifaddrs\.h|netdb\.h)'
found=$(for dir in app backend cli companion hid net pairing platform window wire; do
  find "$dir" -path platform/linux -prune -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print
done | sort | while read -r file; do
  grep -E "$os_header" "$file" | sed -E 's/.*<([^>]*)>.*/\1/' | while read -r header; do
    printf '%s\n' "$exceptions" | grep -qxF "$file $header" || echo "$file includes <$header>"
  done
done)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "Reach the system through platform/, or list the file and header here with the reason."
  exit 1
fi
echo "no OS header outside platform/linux/ but the listed exceptions"
