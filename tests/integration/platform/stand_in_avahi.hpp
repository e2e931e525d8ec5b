#pragma once
// A private bus at the one address this process takes as its system bus (useSocket(), called first thing in
// main), with a stand-in avahi-daemon on it on request: enough of Avahi's server object for a host-name
// look-up (the API version, the state, the host name, its FQDN, and that name resolved to 192.0.2.7 and
// 2001:db8::7, or to nothing). libdbus reads the bus addresses once per process, so
// the address cannot change between tests; each object starts and stops its own bus there. Use from the
// test's thread; everything it started stops with it.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "session_helpers.hpp"

namespace quillmote::testing {

class StandInSystemBus {
 public:
  static constexpr const char* hostName = "quillmote-contract";

  // Makes the socket's folder and points DBUS_SYSTEM_BUS_ADDRESS at it, before anything of the process asks
  // libdbus for a bus.
  static void useSocket() {
    fs::create_directories(socket().parent_path());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address().c_str(), 1);
  }

  StandInSystemBus() {
    // The session bus's own rules, which let in and answer anyone of this user, on our socket.
    std::ofstream(dir_.path() / "bus.conf")
        << "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
        << "  <listen>unix:path=" << socket().string() << "</listen>\n</busconfig>\n";
    bus_.emplace("/usr/bin/dbus-daemon",
                 std::vector<std::string>{"--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork",
                                          "--nopidfile"});
    EXPECT_TRUE(waitUntil([&] { return fs::exists(socket()); })) << "no bus";
  }
  ~StandInSystemBus() {
    stopAvahi();
    bus_.reset();
    fs::remove(socket());
  }
  StandInSystemBus(const StandInSystemBus&) = delete;
  StandInSystemBus& operator=(const StandInSystemBus&) = delete;

  [[nodiscard]] static fs::path socket() {
    return fs::temp_directory_path() / ("quillmote-system-bus-" + std::to_string(getpid())) / "bus";
  }
  [[nodiscard]] static std::string address() { return "unix:path=" + socket().string(); }

  enum class Resolves { addresses, nothing };
  // The stand-in avahi-daemon holds its name on the bus from now on (until stopAvahi).
  void startAvahi(Resolves resolves = Resolves::addresses) {
    const fs::path ready = dir_.path() / "ready";
    fs::remove(ready);
    avahi_.emplace("/usr/bin/python3",
                   std::vector<std::string>{"-c", script, address(), ready.string(),
                                            resolves == Resolves::addresses ? "addresses" : "nothing"});
    EXPECT_TRUE(waitUntil([&] { return fs::exists(ready); })) << "no stand-in avahi-daemon";
  }
  // It keeps its name but answers nothing from now on (stopped, until stopAvahi).
  void pauseAvahi() {
    if (avahi_) ::kill(avahi_->pid(), SIGSTOP);
  }
  void stopAvahi() {
    if (avahi_) ::kill(avahi_->pid(), SIGCONT);
    avahi_.reset();
  }

 private:
  static constexpr const char* script = R"(
import sys
from gi.repository import Gio, GLib
address, ready, resolves = sys.argv[1:]
bus = Gio.DBusConnection.new_for_address_sync(address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                                              Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
node = Gio.DBusNodeInfo.new_for_xml('<node><interface name="org.freedesktop.Avahi.Server">'
                                    '<method name="GetAPIVersion"><arg type="u" direction="out"/></method>'
                                    '<method name="GetState"><arg type="i" direction="out"/></method>'
                                    '<method name="GetVersionString"><arg type="s" direction="out"/></method>'
                                    '<method name="GetHostName"><arg type="s" direction="out"/></method>'
                                    '<method name="GetHostNameFqdn"><arg type="s" direction="out"/></method>'
                                    '<method name="ResolveHostName"><arg type="i" direction="in"/>'
                                    '<arg type="i" direction="in"/><arg type="s" direction="in"/>'
                                    '<arg type="i" direction="in"/><arg type="u" direction="in"/>'
                                    '<arg type="i" direction="out"/><arg type="i" direction="out"/>'
                                    '<arg type="s" direction="out"/><arg type="i" direction="out"/>'
                                    '<arg type="s" direction="out"/><arg type="u" direction="out"/></method>'
                                    '</interface></node>')
answers = {'GetAPIVersion': GLib.Variant('(u)', (515,)), 'GetState': GLib.Variant('(i)', (2,)),
           'GetVersionString': GLib.Variant('(s)', ('avahi 0.8',)),
           'GetHostName': GLib.Variant('(s)', ('quillmote-contract',)),
           'GetHostNameFqdn': GLib.Variant('(s)', ('quillmote-contract.local',))}
def called(connection, sender, path, interface, method, parameters, invocation):
    if method != 'ResolveHostName':
        invocation.return_value(answers[method])
    elif resolves == 'addresses':
        interface, protocol, name, family, flags = parameters.unpack()
        address = '2001:db8::7' if family == 1 else '192.0.2.7'
        invocation.return_value(GLib.Variant('(iisisu)', (2, family, name, family, address, 0)))
    else:
        invocation.return_dbus_error('org.freedesktop.Avahi.TimeoutError', 'Timeout reached')
bus.register_object('/', node.interfaces[0], called, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.freedesktop.Avahi', 4)), None, 0, -1, None)
open(ready, 'w').close()
GLib.MainLoop().run()
)";

  ScratchDir dir_;
  std::optional<FixtureProcess> bus_;
  std::optional<FixtureProcess> avahi_;
};

}  // namespace quillmote::testing
