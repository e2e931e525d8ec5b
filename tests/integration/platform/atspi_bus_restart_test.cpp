// The accessibility bus going away and coming back while the companion runs (a crash of at-spi-bus-launcher,
// a reset of the session's accessibility stack): the press fails cleanly while Resolve is on no bus the
// companion can reach, nothing crashes, and once a Resolve is on the new bus the next press works, with no
// restart of the companion. Both stand-ins: GTK 3 and Qt 5 (which joins only through the root window's
// AT_SPI_BUS). Runs in a session of its own: it kills that session's bus.
#include <gtest/gtest.h>

#include "accessibility_bus.hpp"
#include "real_backend.hpp"
#include "recording_fixture.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

constexpr const char* editMenuUnavailable = "Resolve’s Edit menu is unavailable.";

struct StandIn {
  const char* name;
  const char* program;
};
const StandIn standIns[] = {{"GTK 3", GTK_MENU_APP}, {"Qt 5", QT5_MENU_APP}};

// Presses until the reply is ok (the stand-in joins the bus a moment after it starts).
DeckReply pressUntilDone(RealBackend& backend) {
  DeckReply reply;
  (void)waitUntil([&] {
    reply = backend.call("ripple");
    return reply.ok;
  });
  return reply;
}

// The bus as a desktop session starts it: switched on, and its address where a Qt 5 application looks.
void startBus() {
  setAccessibility(true);
  const auto address = accessibilityBusAddress();
  ASSERT_TRUE(address);
  setRootBusProperty(*address);
}

TEST(AccessibilityBusRestart, ThePressFailsCleanlyWhileTheBusIsGoneAndWorksOnceResolveIsOnTheNewOne) {
  for (const StandIn& standIn : standIns) {
    SCOPED_TRACE(standIn.name);
    startBus();
    auto first = std::make_unique<RecordingFixture>(standIn.program, "pressed", std::vector<std::string>{});
    RealBackend backend({first->app().pid});
    ASSERT_TRUE(pressUntilDone(backend).ok) << "never pressed before the bus went";

    killAccessibilityBus();
    // Resolve runs but is on no bus: refused, and no crash. The trust check, asking the session bus for a
    // launcher that is gone, starts a new one, whose switch is off until the session turns it on again.
    for (int i = 0; i < 3; ++i) {
      const DeckReply reply = backend.call("ripple");
      EXPECT_FALSE(reply.ok);
    }
    startBus();
    const DeckReply stale = backend.call("ripple");
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.message, editMenuUnavailable) << "the old Resolve is on no bus now";

    // Resolve started again after the bus came back: on the new bus, and the same companion presses it.
    first.reset();
    const RecordingFixture second(standIn.program, "pressed", {});
    backend.showProcess(second.app().pid);
    const DeckReply reply = pressUntilDone(backend);
    EXPECT_TRUE(reply.ok) << describe(reply);
    EXPECT_EQ(second.waitForLines(1), std::vector<std::string>{"ripple"});
  }
}

}  // namespace
}  // namespace quillmote
