#pragma once
// A private D-Bus bus for a program to take as its system bus, with a fake avahi-daemon on it or none. One
// test thread; everything it started stops with it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run_program.hpp"

extern char** environ;

namespace quillmote::testing {

using namespace std::chrono_literals;

// A daemon that would be started on demand only records that it was.
class FakeSystemBus {
 public:
  enum class Avahi { answers, absent, startable };

  FakeSystemBus(const TempDir& dir, Avahi avahi) : dir_(dir.path()) {
    const std::string services = dir_ + "/services";
    std::filesystem::create_directory(services);
    if (avahi == Avahi::startable) {
      std::ofstream(services + "/org.freedesktop.Avahi.service")
          << "[D-BUS Service]\nName=org.freedesktop.Avahi\nExec=/usr/bin/touch " << dir_ << "/started\n";
    }
    // The session bus's own rules, which let in and answer anyone of this user, on a socket of ours.
    // Anonymous clients too: a program in a user namespace of this user's (a test's network) claims uid 0,
    // which the bus, seeing this user's uid, refuses under EXTERNAL.
    std::ofstream(dir_ + "/bus.conf") << "<busconfig>\n  <include>/usr/share/dbus-1/session.conf</include>\n"
                                      << "  <listen>unix:path=" << dir_ << "/bus</listen>\n  <servicedir>"
                                      << services << "</servicedir>\n  <auth>ANONYMOUS</auth>\n"
                                      << "  <allow_anonymous/>\n</busconfig>\n";
    bus_ = start({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile"});
    EXPECT_TRUE(waitFor(dir_ + "/bus")) << "no bus";
    if (avahi == Avahi::answers) {
      // Avahi's server object as far as the host name goes (its name, and that name resolved: 192.0.2.7 and
      // 2001:db8::7), logging each call.
      const std::string fake = R"(
import sys
from gi.repository import Gio, GLib
address, folder = sys.argv[1:]
bus = Gio.DBusConnection.new_for_address_sync(address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                                              Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
node = Gio.DBusNodeInfo.new_for_xml('<node><interface name="org.freedesktop.Avahi.Server">'
                                    '<method name="GetHostName"><arg type="s" direction="out"/></method>'
                                    '<method name="GetHostNameFqdn"><arg type="s" direction="out"/></method>'
                                    '<method name="ResolveHostName"><arg type="i" direction="in"/>'
                                    '<arg type="i" direction="in"/><arg type="s" direction="in"/>'
                                    '<arg type="i" direction="in"/><arg type="u" direction="in"/>'
                                    '<arg type="i" direction="out"/><arg type="i" direction="out"/>'
                                    '<arg type="s" direction="out"/><arg type="i" direction="out"/>'
                                    '<arg type="s" direction="out"/><arg type="u" direction="out"/></method>'
                                    '</interface></node>')
def called(connection, sender, path, interface, method, parameters, invocation):
    with open(folder + '/calls', 'a') as log:
        log.write(method + '\n')
    if method == 'GetHostName':
        invocation.return_value(GLib.Variant('(s)', ('quillmote-fake-avahi',)))
    elif method == 'GetHostNameFqdn':
        invocation.return_value(GLib.Variant('(s)', ('quillmote-fake-avahi.local',)))
    else:
        family = parameters.unpack()[3]
        address = '2001:db8::7' if family == 1 else '192.0.2.7'
        invocation.return_value(GLib.Variant('(iisisu)', (2, family, parameters.unpack()[2], family, address, 0)))
bus.register_object('/', node.interfaces[0], called, None, None)
bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
              GLib.Variant('(su)', ('org.freedesktop.Avahi', 4)), None, 0, -1, None)
open(folder + '/ready', 'w').close()
GLib.MainLoop().run()
)";
      avahi_ = start({"/usr/bin/python3", "-c", fake, "unix:path=" + dir_ + "/bus", dir_});
      EXPECT_TRUE(waitFor(dir_ + "/ready")) << "no fake avahi-daemon";
    }
  }
  ~FakeSystemBus() {
    stop(avahi_);
    stop(bus_);
  }
  FakeSystemBus(const FakeSystemBus&) = delete;
  FakeSystemBus& operator=(const FakeSystemBus&) = delete;

  [[nodiscard]] std::string address() const { return "unix:path=" + dir_ + "/bus"; }
  // The methods the fake was asked, one a line.
  [[nodiscard]] std::string calls() const {
    std::ifstream log(dir_ + "/calls");
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  }
  [[nodiscard]] bool started() const { return std::filesystem::exists(dir_ + "/started"); }

 private:
  static pid_t start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << args[0];
    return pid;
  }
  static void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  static bool waitFor(const std::string& path) {
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(50ms);
    return std::filesystem::exists(path);
  }

  std::string dir_;
  pid_t bus_ = -1;
  pid_t avahi_ = -1;
};

}  // namespace quillmote::testing
