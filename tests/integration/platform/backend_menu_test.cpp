// "ripple" carried out end to end by ResolveBackend over the real AT-SPI classes.
#include <gtest/gtest.h>

#include "menu_app.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "real_backend.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

const char* const unavailableMessage = "Ripple Overwrite is unavailable in the current Resolve workspace.";

TEST(ResolveBackendRipple, PressesTheEditMenuItemAsTheMenuIsLaidOut) {
  setAccessibility(true);
  struct Case {
    std::vector<std::string> options;
    const char* message;               // empty: carried out
    std::vector<std::string> pressed;  // the items the app saw triggered
  };
  const Case cases[] = {
      {{}, "", {"ripple"}},
      {{"--submenus", "1"}, "", {"ripple"}},          // four levels below Edit
      {{"--submenus", "2"}, unavailableMessage, {}},  // six levels below Edit
      {{"--edit-title", "edit"}, unavailableMessage, {}},
      {{"--edit-title", "Edit "}, unavailableMessage, {}},
      {{"--twice"}, "", {"first"}},  // first in pre-order, not nearest
      {{"--no-menubar"}, "Resolve’s Edit menu is unavailable.", {}},
  };
  for (const auto& c : cases) {
    const MenuApp app(c.options);
    TestWindow other;
    other.focus();
    ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
    RealBackend backend({app.app().pid});
    const DeckReply reply = backend.call("ripple");
    const std::string what = c.options.empty() ? "plain Edit menu" : c.options.front();
    EXPECT_EQ(reply.ok, std::string(c.message).empty()) << what << ": " << describe(reply);
    EXPECT_EQ(reply.message, c.message) << what;
    EXPECT_FALSE(reply.keyboard) << what;
    if (!c.pressed.empty()) (void)app.waitForPressed(c.pressed.size());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(app.pressed(), c.pressed) << what;
    EXPECT_TRUE(other.hasFocus()) << what;
    EXPECT_FALSE(X11ResolveApps().isActive(app.app())) << what;
  }
}

// One backend, so the second press starts where the first found the menu bar: what changed in between is
// seen.
TEST(ResolveBackendRipple, EachPressSeesTheMenuAsItIsNow) {
  setAccessibility(true);
  struct Case {
    const char* change;
    std::vector<const char*> messages;  // of the presses one after the other; empty: carried out
  };
  const Case cases[] = {
      {"new-window", {"", "", ""}},  // a new window with a new menu bar after every press
      {"no-item", {"", unavailableMessage, unavailableMessage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const MenuApp app({"--after-press", c.change});
    RealBackend backend({app.app().pid});
    std::size_t pressed = 0;
    for (const char* message : c.messages) {
      const DeckReply reply = backend.call("ripple");
      EXPECT_EQ(reply.message, message) << describe(reply);
      if (reply.ok) {
        EXPECT_EQ(app.waitForPressed(++pressed).size(), pressed);
      }
      std::this_thread::sleep_for(300ms);  // the change comes right after the press
    }
    EXPECT_EQ(app.pressed().size(), pressed);
  }
}

TEST(ResolveBackendRipple, NoResolveRunning) {
  setAccessibility(true);
  RealBackend backend({getpid()});
  const DeckReply reply = backend.call("ripple");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "Open DaVinci Resolve on this computer.");
  EXPECT_FALSE(reply.keyboard);
}

TEST(ResolveBackendRipple, WithoutAccessibilityNothingIsPressed) {
  setAccessibility(false);
  const MenuApp app;
  RealBackend backend({app.app().pid});
  const DeckReply reply = backend.call("ripple");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message,
            "Turn on assistive technologies in the desktop’s accessibility settings, then try again.");
  EXPECT_FALSE(reply.keyboard);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.pressed().empty());
  setAccessibility(true);
}

}  // namespace
}  // namespace quillmote
