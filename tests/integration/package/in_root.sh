#!/bin/sh
# Run inside the fresh root of the package's Debian release as PID 1 of namespaces of its own (see package_test.sh): installs the
# package with apt and checks what an editor meets, then removes and purges it. Exits 1 at the first failure.
set -u
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
dropin=/etc/sysctl.d/60-quillmote.conf
port=58942
deb=$(ls /tmp/package/quillmote-companion_*_amd64.deb)

# What this namespace's machine reserved before the package came.
printf '40000,1000-2000\n' >"$reserved" || { echo "FAILED: cannot set the namespace's reserved ports"; exit 1; }

dpkg-query -W -f '${Package}\n' | sort >/tmp/before
apt-get install -q -y "$deb" >/tmp/install.log 2>&1 ||
  { tail -n 30 /tmp/install.log; echo "FAILED: apt install $deb"; exit 1; }
dpkg-query -W -f '${Package}\n' | sort >/tmp/after
added=$(comm -13 /tmp/before /tmp/after)
echo "apt install brought in $(echo "$added" | wc -l) packages"
building=$(echo "$added" | grep -E '(-dev|-dev-bin)$|^(gcc|g\+\+|cpp|make|cmake|binutils|build-essential|dpkg-dev|ninja-build|libc6-dev)(-[0-9]+)?$' || true)
[ -z "$building" ] && ok "nothing for building" || fail "brings in build tools: $building"

# The tools the checks use come after, so they cannot stand in for a missing dependency.
apt-get install -q -y --no-install-recommends $QUILLMOTE_TOOLS >/tmp/tools.log 2>&1 ||
  { tail -n 30 /tmp/tools.log; echo "FAILED: installing $QUILLMOTE_TOOLS"; exit 1; }

for program in quillmote quillmote-companion; do
  printed=$(env -u DISPLAY "$program" --version 2>&1)
  [ "$printed" = "$program $QUILLMOTE_VERSION" ] && ok "$program --version" || fail "$program --version: $printed"
done

shown=$(sysctl -n net.ipv4.ip_local_reserved_ports)
[ "$shown" = "1000-2000,40000,$port" ] && ok "reserved now: $shown" || fail "reserved ports after install: $shown"
grep -qx "net.ipv4.ip_local_reserved_ports = 1000-2000,40000,$port" "$dropin" && ok "$dropin" ||
  fail "$dropin: $(cat "$dropin" 2>&1)"

unit=/usr/lib/systemd/user/quillmote.service
verified=$(XDG_RUNTIME_DIR=$(mktemp -d) systemd-analyze --user verify "$unit" 2>&1) && [ -z "$verified" ] &&
  ok "systemd-analyze verify" || fail "systemd-analyze verify: $verified"

# The unit's command line as systemd runs it ($$ is a dollar): with QUILLMOTE_KEY_FILE it serves with that key;
# without, it asks the keyring, of which this root has none (status 1, not 2 for a stray empty --key-file).
start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/\$\$/$/g')
(umask 077; head -c 32 /dev/urandom | base64 >/root/key)
printf '%s\n' "#!/bin/sh" "exec $start" >/tmp/exec-start
QUILLMOTE_KEY_FILE=/root/key sh /tmp/exec-start >/tmp/unit.out 2>&1 &
unit_serve=$!
i=0
while [ $i -lt 200 ] && ! grep -q "Ready to pair" /tmp/unit.out; do sleep 0.05; i=$((i + 1)); done
grep -q "Ready to pair" /tmp/unit.out && ok "the unit's ExecStart with QUILLMOTE_KEY_FILE" ||
  fail "the unit's ExecStart with QUILLMOTE_KEY_FILE: $(cat /tmp/unit.out)"
kill -TERM "$unit_serve"
wait "$unit_serve"
timeout 20 sh /tmp/exec-start >/tmp/unit.out 2>&1
without=$?
[ "$without" -eq 1 ] && ok "the unit's ExecStart without a key file (keyring: status 1)" ||
  fail "the unit's ExecStart without a key file: status $without: $(cat /tmp/unit.out)"

ip link set lo up 2>/dev/null || true
quillmote serve --key-file /root/key >/tmp/serve.out 2>/tmp/serve.err &
serve=$!
i=0
while [ $i -lt 200 ] && ! grep -q "Ready to pair" /tmp/serve.out; do sleep 0.05; i=$((i + 1)); done
reply=$(quillmote send --host 127.0.0.1 --key-file /root/key status 2>&1)
case $reply in
  *'"message"'*) ok "serve answers send: $reply" ;;
  *) fail "send: $reply; serve said: $(cat /tmp/serve.out /tmp/serve.err)" ;;
esac

check=$(env -u DISPLAY quillmote-companion --hid-check 2>&1)
[ "$check" = "Virtual HID is not available on this computer (no /dev/uhid)." ] && ok "--hid-check" ||
  fail "--hid-check: $check"

for page in quillmote quillmote-companion; do
  MANWIDTH=80 man -P cat "$page" 2>/tmp/man.err | grep -q "^NAME" && ok "man $page" ||
    fail "man $page: $(cat /tmp/man.err)"
done

entry=/usr/share/applications/quillmote-companion.desktop
validated=$(desktop-file-validate "$entry" 2>&1) && [ -z "$validated" ] && ok "desktop-file-validate" ||
  fail "desktop-file-validate: $validated"

# Removing stops nothing it did not start: the serve started above goes on answering; the reservation stays.
apt-get remove -q -y quillmote-companion >/tmp/remove.log 2>&1 || fail "apt remove: $(tail -n 20 /tmp/remove.log)"
kill -0 "$serve" 2>/dev/null && ok "serve survives apt remove" || fail "apt remove stopped serve"
[ -e "$dropin" ] && [ "$(sysctl -n net.ipv4.ip_local_reserved_ports)" = "1000-2000,40000,$port" ] &&
  ok "remove keeps the reservation" || fail "remove dropped the reservation"
kill -TERM "$serve"
wait "$serve"
stopped=$?
[ "$stopped" -eq 0 ] && ok "serve ends with 0 on SIGTERM" || fail "serve ended with $stopped on SIGTERM"

apt-get purge -q -y quillmote-companion >/tmp/purge.log 2>&1 || fail "apt purge: $(tail -n 20 /tmp/purge.log)"
shown=$(sysctl -n net.ipv4.ip_local_reserved_ports)
[ ! -e "$dropin" ] && [ "$shown" = "1000-2000,40000" ] && ok "purge drops its reservation only: $shown" ||
  fail "after purge: reserved $shown, $(ls "$dropin" 2>&1)"

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
