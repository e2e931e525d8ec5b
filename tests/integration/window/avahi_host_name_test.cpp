// AvahiHostName against a real avahi-daemon on a private system bus, inside its own network namespace (no
// mDNS leaves the machine), and with no daemon at all.
#include "platform/linux/linked/avahi_host_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_process.hpp"
#include "own_namespaces.hpp"
#include "pairing/mac_host_name.hpp"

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

// A private system bus that lets in whoever connects: a daemon in a user namespace of its own claims a user
// id that the bus cannot match to its socket's peer, so EXTERNAL fails for it and ANONYMOUS lets it in.
void writeBusConfig(const std::string& path, const std::string& socket) {
  std::ofstream(path) << "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" << socket << "</listen>\n"
                      << R"(  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
}

// avahi-daemon in a network namespace of its own, named by its full path (it lives in /usr/sbin, which an
// ordinary user's PATH lacks). Root runs it on the machine's /run and users. It wants its
// runtime folder under /run owned by the user "avahi", and keeps one pid file there: an ordinary user runs it
// in a user namespace, with our own folder bound over /run and "avahi" made our own user by passwd and group
// files bound over the machine's.
std::optional<std::vector<std::string>> avahiCommand(const std::string& folder, std::string& whyNot) {
  const auto program = testing::systemProgram("avahi-daemon");
  if (!program) {
    whyNot = "avahi-daemon is not installed";
    return std::nullopt;
  }
  const std::vector<std::string> daemon = {
      *program, "--no-drop-root",      "--no-chroot", "--no-rlimits", "--no-proc-title",
      "-f",     folder + "/avahi.conf"};
  if (geteuid() == 0) {
    const auto network = testing::unsharePrefix(testing::OwnNamespaces::network);
    whyNot = "avahi-daemon cannot run in a network namespace of its own: " + network.whyNot;
    return network.made() ? std::optional(network.around(daemon)) : std::nullopt;
  }
  const auto own = testing::unsharePrefix(testing::OwnNamespaces::mountAndNetwork);
  if (!own.made()) {
    whyNot = "avahi-daemon cannot run in a network namespace of its own: " + own.whyNot;
    return std::nullopt;
  }
  std::filesystem::create_directory(folder + "/run");
  std::ofstream(folder + "/passwd")
      << "root:x:0:0:root:/root:/bin/sh\navahi:x:0:0::/nonexistent:/bin/false\n";
  std::ofstream(folder + "/group") << "root:x:0:\navahi:x:0:\n";
  std::vector<std::string> command = own.around({"sh", "-c",
                                                 "mount --bind \"$0/run\" /run && "
                                                 "mount --bind \"$0/passwd\" /etc/passwd && "
                                                 "mount --bind \"$0/group\" /etc/group && exec \"$@\"",
                                                 folder});
  command.insert(command.end(), daemon.begin(), daemon.end());
  return command;
}

// One test: libdbus reads the system bus address once per process.
TEST(AvahiHostName, AsksTheRunningDaemonAndFallsBackWithoutIt) {
  testing::TempFolder folder;
  const std::string bus = folder.path() + "/system_bus_socket";
  std::ofstream(folder.path() + "/avahi.conf")
      << "[server]\nhost-name=quillmote-avahi-test\nuse-ipv6=no\n[publish]\npublish-addresses=no\n"
         "publish-hinfo=no\npublish-workstation=no\n";
  std::string whyNot;
  const auto avahi = avahiCommand(folder.path(), whyNot);
  if (!avahi) GTEST_SKIP() << whyNot;
  writeBusConfig(folder.path() + "/bus.conf", bus);
  const pid_t busPid =
      start({"dbus-daemon", "--config-file=" + folder.path() + "/bus.conf", "--nofork", "--nopidfile"},
            folder.path() + "/log");
  ASSERT_GT(busPid, 0);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  for (int i = 0; i < 200 && access(bus.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(50ms);
  const pid_t avahiPid = start(*avahi, folder.path() + "/log");
  ASSERT_GT(avahiPid, 0);

  AvahiHostName host;
  std::optional<std::string> name;
  for (int i = 0; i < 300 && !name; ++i) {
    std::this_thread::sleep_for(100ms);
    name = host.localHostName();
  }
  EXPECT_EQ(name, "quillmote-avahi-test") << testing::runCommand({"cat", folder.path() + "/log"}).out;
  EXPECT_EQ(macHostName(host), "quillmote-avahi-test.local");

  // Without a daemon the bus answers at once that nobody has its name, and does not start one.
  stop(avahiPid);
  EXPECT_EQ(host.localHostName(), std::nullopt);
  EXPECT_EQ(host.processHostName(), gethostnameText());
  stop(busPid);
  EXPECT_EQ(host.localHostName(), std::nullopt);
}

}  // namespace
}  // namespace quillmote
