// The platform contracts (tests/contracts/) against the Linux services of the programs themselves: the
// settings launcher, the clipboard, and the mDNS responder's host name and answer (over the system bus with
// libdbus) against a stand-in avahi-daemon on a private system bus. The fakes run the same cases in
// tests/unit/platform. A QGuiApplication on the session's display lives for the whole run (the main below).
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <memory>
#include <optional>

#include "contracts/host_name_contract.hpp"
#include "contracts/mdns_responder_contract.hpp"
#include "contracts/pasteboard_contract.hpp"
#include "contracts/system_settings_contract.hpp"
#include "platform/linux/linked/avahi_host_name.hpp"
#include "platform/linux/linked/desktop_system_settings.hpp"
#include "platform/linux/linked/qt_pasteboard.hpp"
#include "platform/mdns_responder.hpp"
#include "platform/platform.hpp"
#include "session_helpers.hpp"
#include "stand_in_avahi.hpp"

namespace quillmote {
namespace {

using namespace quillmote::contract;
using namespace quillmote::testing;

// The settings page is a program that notes each start in a file of its own.
class DesktopSettings {
 public:
  DesktopSettings() {
    std::ofstream(program_) << "#!/bin/sh\necho opened >> '" << (dir_.path() / "opened").string() << "'\n";
    fs::permissions(program_, fs::perms::owner_all);
  }
  SystemSettings& subject(bool installed) {
    settings_.emplace(std::vector<DesktopSystemSettings::Command>{
        {installed ? program_.string() : (dir_.path() / "not-installed").string(), {}}});
    return *settings_;
  }
  // Started programs run on their own: waits for expected starts, and for none a little while.
  int opened(int expected) {
    const auto count = [&] { return static_cast<int>(readLines(dir_.path() / "opened").size()); };
    if (expected == 0) {
      std::this_thread::sleep_for(500ms);
    } else {
      (void)waitUntil([&] { return count() >= expected; });
    }
    return count();
  }

 private:
  ScratchDir dir_;
  fs::path program_ = dir_.path() / "settings";
  std::optional<DesktopSystemSettings> settings_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, SystemSettingsContract, DesktopSettings);

// Another application pastes: xclip reads the clipboard while Qt's event loop serves it.
class QtClipboard {
 public:
  Pasteboard& subject() { return pasteboard_; }
  static std::string pasted() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "<no pipe>";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/usr/bin/xclip", "-o", "-selection", "clipboard", nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (spawned == 0 && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned == 0) waitpid(pid, nullptr, 0);
    return text;
  }

 private:
  QtPasteboard pasteboard_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, PasteboardContract, QtClipboard);

template <typename Implementation>
class AvahiHost {
 public:
  HostName& subject() { return host_; }
  std::string startResponder() {
    bus_.startAvahi();
    return StandInSystemBus::hostName;
  }
  void stopResponder() { bus_.stopAvahi(); }
  static std::string systemName() {
    char buffer[HOST_NAME_MAX + 1] = {};
    EXPECT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    return buffer;
  }

 private:
  StandInSystemBus bus_;
  Implementation host_;
};
using HostNames = ::testing::Types<AvahiHost<AvahiHostName>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, HostNameContract, HostNames);

// A responder that never answers is the stand-in stopped while it holds its name.
class AvahiResponder {
 public:
  MdnsResponder& subject() { return *responder_; }
  void start(Responding how) {
    bus_.startAvahi(how == Responding::withoutAddresses ? StandInSystemBus::Resolves::nothing
                                                        : StandInSystemBus::Resolves::addresses);
    if (how == Responding::never) bus_.pauseAvahi();
  }
  void stop() { bus_.stopAvahi(); }

 private:
  StandInSystemBus bus_;
  std::unique_ptr<MdnsResponder> responder_ = makeLinuxMdnsResponder();
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, MdnsResponderContract, AvahiResponder);

}  // namespace
}  // namespace quillmote

int main(int argc, char** argv) {
  quillmote::testing::StandInSystemBus::useSocket();
  ::testing::InitGoogleTest(&argc, argv);
  const QGuiApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  quillmote::testing::fs::remove_all(quillmote::testing::StandInSystemBus::socket().parent_path());
  return status;
}
