// Losing the X server in the middle of a call fails that call instead of ending the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "accessibility_bus.hpp"
#include "key_recorder.hpp"
#include "mac_key.hpp"
#include "platform/linux/desktop/x11_bus_property.hpp"
#include "platform/linux/desktop/x11_connection.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "private_x_server.hpp"
#include "session_helpers.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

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
  EXPECT_EQ(X11KeyPoster().post(ResolveApp{getpid()}, macKey(37, 0), noDeadline),
            KeyPostOutcome::couldNotCreate);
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
    EXPECT_EQ(poster.post(recorder.app(), macKey(37, 0), noDeadline), KeyPostOutcome::couldNotCreate);
  }
  EXPECT_EQ(poster.post(recorder.app(), macKey(37, 0), noDeadline), KeyPostOutcome::posted);
  EXPECT_EQ(recorder.waitForLines(2), (std::vector<std::string>{"press l 0", "release l 0"}));
}

// Every connection the kept one opens first publishes the accessibility bus on its display (a server that
// reset, or another one, has lost what the last one had), and prepare() does it again on the one it keeps.
TEST(X11KeptConnection, EachConnectionItOpensPublishesTheAccessibilityBus) {
  setAccessibility(true);
  const auto address = accessibilityBusAddress();
  ASSERT_TRUE(address);
  setRootBusProperty(std::nullopt);
  auto display = std::make_shared<x11::KeptConnection>(x11::AccessibilityBusPublisher());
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
