// Losing the X server in the middle of a call fails that call instead of ending the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accessibility_bus.hpp"
#include "key_recorder.hpp"
#include "platform/linux/desktop/x11_bus_property.hpp"
#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

// An X server of this test's own, which the test may kill.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[16] = {};
    const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (got > 0) display_ = ":" + std::to_string(std::atoi(buffer));
  }
  ~PrivateServer() { kill(); }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  [[nodiscard]] const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Points DISPLAY elsewhere for one test and back afterwards, whatever the test's outcome.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) : saved_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayOverride() { setenv("DISPLAY", saved_.c_str(), 1); }
  DisplayOverride(const DisplayOverride&) = delete;
  DisplayOverride& operator=(const DisplayOverride&) = delete;

 private:
  std::string saved_;
};

TEST(X11Connection, ALostServerFailsTheCallAndTheProcessGoesOn) {
  PrivateServer server;
  ASSERT_FALSE(server.display().empty());
  const DisplayOverride toPrivate(server.display());
  std::unique_ptr<x11::Connection> connection;
  ASSERT_TRUE(waitUntil([&] { return (connection = x11::Connection::open()) != nullptr; }))
      << server.display();
  server.kill();
  EXPECT_TRUE(connection->windowsOf(getpid()).empty());
  EXPECT_FALSE(connection->focusWindow());
  EXPECT_FALSE(connection->managerOffersActiveWindow());
  EXPECT_FALSE(connection->syncWithoutErrors());
  connection.reset();
  EXPECT_EQ(X11KeyPoster().post(ResolveApp{getpid()}, 37, 0), KeyPostOutcome::couldNotCreate);
}

// The kept connection outlives its server only as a failed call: the next call, with a display to reach,
// opens a new connection and the key goes through.
TEST(X11KeptConnection, IsOpenedAgainOnceItsServerHasGone) {
  const Recorder recorder;  // on the session's display
  auto display = std::make_shared<x11::KeptConnection>();
  X11KeyPoster poster(display);
  {
    PrivateServer server;
    ASSERT_FALSE(server.display().empty());
    const DisplayOverride toPrivate(server.display());
    ASSERT_TRUE(waitUntil([&] { return display->get() != nullptr; })) << server.display();
    const x11::Connection* first = display->get();
    EXPECT_EQ(display->get(), first) << "the connection was not kept";
    server.kill();
    EXPECT_EQ(poster.post(recorder.app(), 37, 0), KeyPostOutcome::couldNotCreate);
  }
  EXPECT_EQ(poster.post(recorder.app(), 37, 0), KeyPostOutcome::posted);
  EXPECT_EQ(recorder.waitForLines(2), (std::vector<std::string>{"press l 0", "release l 0"}));
}

// Every connection the kept one opens first publishes the accessibility bus on its display (a server that
// reset, or another one, has lost what the last one had), and prepare() does it again on the one it keeps.
TEST(X11KeptConnection, EachConnectionItOpensPublishesTheAccessibilityBus) {
  setAccessibility(true);
  const auto address = accessibilityBusAddress();
  ASSERT_TRUE(address);
  setRootBusProperty(std::nullopt);
  auto display = std::make_shared<x11::KeptConnection>(&x11::publishAccessibilityBus);
  {
    PrivateServer server;
    ASSERT_FALSE(server.display().empty());
    const DisplayOverride toPrivate(server.display());
    ASSERT_TRUE(waitUntil([&] { return display->get() != nullptr; })) << server.display();
    EXPECT_EQ(rootBusProperty(), address) << "on the first server";
    setRootBusProperty(std::nullopt);
    (void)display->get();
    EXPECT_EQ(rootBusProperty(), std::nullopt) << "a kept connection publishes only when asked to prepare";
    display->prepare();
    EXPECT_EQ(rootBusProperty(), address);
    server.kill();
  }
  EXPECT_EQ(rootBusProperty(), std::nullopt);
  ASSERT_NE(display->get(), nullptr);
  EXPECT_EQ(rootBusProperty(), address) << "on the server opened afresh";
}

}  // namespace
}  // namespace quillmote
