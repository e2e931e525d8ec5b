// AvahiHostName against a real avahi-daemon on a private system bus, inside its own network namespace (no
// mDNS leaves the machine), and with no daemon at all.
#include "platform/linux/avahi_host_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "window/mac_host_name.hpp"

extern char** environ;

namespace quillmote {
namespace {

using namespace std::chrono_literals;

std::string gethostnameText() {
  char buffer[256] = {};
  gethostname(buffer, sizeof buffer - 1);
  return buffer;
}

pid_t start(std::vector<std::string> args, const std::string& log = "/dev/null") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// One test: libdbus reads the system bus address once per process.
TEST(AvahiHostName, AsksTheRunningDaemonAndFallsBackWithoutIt) {
  testing::TempFolder folder;
  const std::string bus = folder.path() + "/system_bus_socket";
  std::ofstream(folder.path() + "/avahi.conf")
      << "[server]\nhost-name=quillmote-avahi-test\nuse-ipv6=no\n[publish]\npublish-addresses=no\n"
         "publish-hinfo=no\npublish-workstation=no\n";
  const pid_t busPid = start({"dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf", "--nofork",
                              "--nopidfile", "--address=unix:path=" + bus},
                             folder.path() + "/log");
  ASSERT_GT(busPid, 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  for (int i = 0; i < 200 && access(bus.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
  const pid_t avahiPid = start({"unshare", "--net", "avahi-daemon", "--no-drop-root", "--no-chroot",
                                "--no-rlimits", "--no-proc-title", "-f", folder.path() + "/avahi.conf"},
                               folder.path() + "/log");
  ASSERT_GT(avahiPid, 0);

  AvahiHostName host;
  std::optional<std::string> name;
  for (int i = 0; i < 300 && !name; ++i) {
    std::this_thread::sleep_for(100ms);
    name = host.localHostName();
  }
  EXPECT_EQ(name, "quillmote-avahi-test") << testing::runCommand({"cat", folder.path() + "/log"}).out;
  EXPECT_EQ(macHostName(host), "quillmote-avahi-test.local");

  // Without a daemon the client refuses at once instead of waiting for one.
  stop(avahiPid);
  EXPECT_EQ(host.localHostName(), std::nullopt);
  EXPECT_EQ(host.processHostName(), gethostnameText());
  stop(busPid);
  EXPECT_EQ(host.localHostName(), std::nullopt);
}

}  // namespace
}  // namespace quillmote
