// Reading and pressing a stand-in Resolve's menu through the real AT-SPI desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include "menu_app.hpp"
#include "platform/linux/desktop/atspi_accessibility_tree.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

// Each test starts a menu application, finds it on the accessibility desktop by process id and
// walks from there to its menu bar and on to the items below. Each step needs the element the step
// before returned, so the tests assert on it before dereferencing it. Where an item is pressed,
// the return value of the press is only half the check. The other half is what the application
// recorded, or how long the call took.
std::vector<std::string> titles(AccessibilityTree& tree, const std::vector<AxElementPtr>& elements) {
  std::vector<std::string> result;
  for (const auto& element : elements) result.push_back(tree.title(*element).value_or("<none>"));
  return result;
}

// The first element titled title, depth first, children in order.
AxElementPtr findTitled(AccessibilityTree& tree, AxElementPtr element, const std::string& title, int depth) {
  if (tree.title(*element) == title) return element;
  // The title is compared before this check, so depth counts levels below the starting element: 0
  // looks at that element alone, and 5 from Edit reaches items up to five levels under it.
  if (depth <= 0) return nullptr;
  for (auto& child : tree.children(*element)) {
    // The first match ends the search, so an item deep inside an early child wins over a shallower
    // one in a later child.
    if (auto found = findTitled(tree, std::move(child), title, depth - 1)) return found;
  }
  return nullptr;
}

// Looks at the menu bar's direct children only and compares exactly: "edit" or "Edit " gives
// nullptr.
AxElementPtr editMenu(AccessibilityTree& tree, const AxElement& menuBar) {
  for (auto& child : tree.children(menuBar)) {
    if (tree.title(*child) == "Edit") return std::move(child);
  }
  return nullptr;
}

TEST(AtspiAccessibilityTree, ReadsTheMenuBarTitlesInOrder) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> titles;
  };
  // Case and the trailing blank must come through unchanged, because callers tell menus apart by
  // exact title.
  const Case cases[] = {
      {{}, {"File", "Edit", "View"}},
      {{"--edit-title", "edit"}, {"File", "edit", "View"}},
      {{"--edit-title", "Edit "}, {"File", "Edit ", "View"}},
  };
  for (const auto& c : cases) {
    const MenuApp app(c.options);
    AtspiAccessibilityTree tree;
    const auto application = tree.application(app.app().pid, 250ms);
    ASSERT_TRUE(application);
    const auto menuBar = tree.menuBar(*application);
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(titles(tree, tree.children(*menuBar)), c.titles);
  }
}

TEST(AtspiAccessibilityTree, PressTriggersTheItemWithoutActivatingTheWindow) {
  const MenuApp app;
  TestWindow other;
  other.focus();
  // X moves the focus asynchronously. Without this wait, the focus check at the end could fail
  // although the press disturbed nothing.
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));

  AtspiAccessibilityTree tree;
  const auto application = tree.application(app.app().pid, 250ms);
  ASSERT_TRUE(application);
  const auto menuBar = tree.menuBar(*application);
  ASSERT_TRUE(menuBar);
  auto edit = editMenu(tree, *menuBar);
  ASSERT_TRUE(edit);
  const auto item = findTitled(tree, std::move(edit), "Ripple Overwrite", 5);
  ASSERT_TRUE(item);
  EXPECT_TRUE(tree.press(*item));
  // Waiting for the application's own record comes before the two focus checks, so they look at
  // the state after the item was triggered, not while the press is still on its way.
  EXPECT_EQ(app.waitForPressed(1), std::vector<std::string>{"ripple"});
  EXPECT_TRUE(other.hasFocus());
  EXPECT_FALSE(X11ResolveApps().isActive(app.app()));
}

TEST(AtspiAccessibilityTree, AWindowWithoutMenuBarHasNone) {
  const MenuApp app({"--no-menubar"});
  AtspiAccessibilityTree tree;
  const auto application = tree.application(app.app().pid, 250ms);
  ASSERT_TRUE(application);
  EXPECT_FALSE(tree.menuBar(*application));
}

TEST(AtspiAccessibilityTree, AProcessNotOnTheDesktopHasNoApplication) {
  const MenuApp app;  // some application is on the desktop, just not this one
  AtspiAccessibilityTree tree;
  EXPECT_FALSE(tree.application(getpid(), 250ms));
  EXPECT_FALSE(tree.application(0, 250ms));
}

TEST(AtspiAccessibilityTree, ElementsWithoutActionCannotBePressed) {
  const MenuApp app;
  AtspiAccessibilityTree tree;
  const auto application = tree.application(app.app().pid, 250ms);
  ASSERT_TRUE(application);
  EXPECT_FALSE(tree.press(*application));
}

TEST(AtspiAccessibilityTree, AFrozenApplicationFailsWithinTheTimeout) {
  const MenuApp app;
  AtspiAccessibilityTree tree;
  const auto application = tree.application(app.app().pid, 250ms);
  ASSERT_TRUE(application);
  const auto menuBar = tree.menuBar(*application);
  ASSERT_TRUE(menuBar);
  auto item = findTitled(tree, editMenu(tree, *menuBar), "Ripple Overwrite", 5);
  ASSERT_TRUE(item);

  // The item is looked up before the stop, since a frozen process answers no lookups. It stays
  // alive and connected, so the press has to run into its time limit instead of failing on a lost
  // peer.
  ASSERT_EQ(kill(app.app().pid, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const bool pressed = tree.press(*item);
  const auto took = std::chrono::steady_clock::now() - start;
  // Resumed only after the time is taken, and before app is destroyed, since a stopped process
  // cannot react to a request to quit.
  kill(app.app().pid, SIGCONT);
  EXPECT_FALSE(pressed);
  // Far below the 15 s that AT-SPI's own default would block for.
  EXPECT_LT(took, 8s);
}

}  // namespace
}  // namespace quillmote
