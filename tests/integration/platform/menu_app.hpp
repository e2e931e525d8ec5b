#pragma once
// The menu fixture (a stand-in Resolve with an Edit menu) for one test: started, waited for until it shows up
// on the AT-SPI desktop, and stopped with the test.

#include "platform/linux/atspi_accessibility_tree.hpp"
#include "platform/resolve_apps.hpp"
#include "session_helpers.hpp"

namespace quillmote::testing {

class MenuApp {
 public:
  explicit MenuApp(std::vector<std::string> options = {})
      : record_(dir_.path() / "pressed"),
        process_(MENU_APP, withRecord(std::move(options)), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) {
    // It joins the AT-SPI desktop a little while after it starts.
    AtspiAccessibilityTree tree;
    EXPECT_TRUE(waitUntil([&] { return tree.application(process_.pid(), 250ms) != nullptr; }))
        << "the menu app did not show up on the AT-SPI desktop";
  }
  [[nodiscard]] ResolveApp app() const { return {process_.pid()}; }
  [[nodiscard]] std::vector<std::string> pressed() const { return readLines(record_); }
  [[nodiscard]] std::vector<std::string> waitForPressed(std::size_t count) const {
    (void)waitUntil([&] { return pressed().size() >= count; });
    return pressed();
  }

 private:
  std::vector<std::string> withRecord(std::vector<std::string> options) const {
    options.insert(options.begin(), record_.string());
    return options;
  }
  ScratchDir dir_;
  fs::path record_;
  ChildProcess process_;
};

}  // namespace quillmote::testing
