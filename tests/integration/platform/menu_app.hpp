#pragma once
// The menu fixture (a stand-in Resolve with an Edit menu) for one test: started, waited for until it shows up
// on the AT-SPI desktop, and stopped with the test.

#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "recording_fixture.hpp"

namespace quillmote::testing {

class MenuApp : public RecordingFixture {
 public:
  explicit MenuApp(std::vector<std::string> options = {})
      : RecordingFixture(MENU_APP, "pressed", std::move(options), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) {
    // It joins the AT-SPI desktop a little while after it starts.
    AtspiAccessibilityTree tree;
    EXPECT_TRUE(waitUntil([&] { return tree.application(pid(), 250ms) != nullptr; }))
        << "the menu app did not show up on the AT-SPI desktop";
  }
  [[nodiscard]] std::vector<std::string> pressed() const { return lines(); }
  [[nodiscard]] std::vector<std::string> waitForPressed(std::size_t count) const {
    return waitForLines(count);
  }
};

}  // namespace quillmote::testing
