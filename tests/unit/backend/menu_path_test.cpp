// The walk from Resolve's menu bar to "Ripple Overwrite": which element is pressed, and that none leaks.
#include "backend/menu_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_accessibility_tree.hpp"
#include "fakes/fake_accessibility_trust.hpp"
#include "fakes/fake_key_poster.hpp"
#include "fakes/fake_resolve_apps.hpp"

namespace quillmote {
namespace {

// Builds small fake accessibility trees and runs pressRippleOverwrite or findElement on them,
// checking the reply, the ids of the pressed elements and how many elements are still held. The
// menu cases go through press, which makes new fakes for each run, so no state passes from one
// tree to the next. The bus cases set up the fakes themselves, because they vary trust, the
// running process and the application lookup. The findElement cases call the search directly to
// pin its depth limit.
const std::string unavailableItem = "Ripple Overwrite is unavailable in the current Resolve workspace.";

// "Ripple Overwrite" levels below the Edit menu-bar item, with untitled elements between.
FakeAxNode itemBelow(int levels, FakeAxNode item) {
  // One level means a direct child of Edit, so the loop adds levels - 1 wrappers: levels 1 returns
  // the item as it is, levels 6 puts five untitled elements above it.
  FakeAxNode node = std::move(item);
  for (int i = 1; i < levels; ++i) node = FakeAxNode{.title = {}, .children = {std::move(node)}};
  return node;
}

FakeAxNode barWith(std::vector<FakeAxNode> items) {
  return FakeAxNode{.children = std::move(items)};
}

struct MenuRun {
  DeckReply reply;
  std::vector<std::string> pressed;
};

// Holds the checks that apply to every menu run, whether or not the item was found: no element
// still held, Resolve not activated and no key posted.
MenuRun press(FakeAxNode menuBar) {
  FakeResolveApps apps;
  FakeKeyPoster keys;
  FakeAccessibilityTree tree;
  FakeAccessibilityTrust trust(true);
  apps.setRunning(99);
  tree.setMenuBar(std::move(menuBar));
  // Braced initialisers are evaluated left to right, so tree.pressed() is read after the press has
  // happened. Parentheses would not promise that order.
  MenuRun run{pressRippleOverwrite({apps, keys, tree, trust}), tree.pressed()};
  EXPECT_EQ(tree.liveElements(), 0);
  EXPECT_TRUE(apps.activated().empty());
  EXPECT_EQ(keys.calls(), 0);
  return run;
}

TEST(MenuPath, ItemIsFoundDownToFiveLevelsBelowEditButNotSix) {
  for (int levels = 1; levels <= 6; ++levels) {
    SCOPED_TRACE(levels);
    const MenuRun run = press(barWith({FakeAxNode{
        .title = "Edit", .children = {itemBelow(levels, FakeAxNode{.title = "Ripple Overwrite"})}}}));
    // At levels 5 four untitled elements lie between Edit and the item and it is still reached;
    // the fifth, at levels 6, puts it out of reach.
    EXPECT_EQ(run.reply.ok, levels <= 5);
    EXPECT_EQ(run.reply.message, levels <= 5 ? "" : unavailableItem);
  }
}

TEST(MenuPath, FirstMatchInPreOrderIsPressed) {
  // The deep match under the first child comes before the shallow one under the second.
  const FakeAxNode edit{
      .title = "Edit",
      .children = {FakeAxNode{.title = "Timeline",
                              .children = {FakeAxNode{.title = "Ripple Overwrite", .id = "deep-first"}}},
                   FakeAxNode{.title = "Ripple Overwrite", .id = "shallow-second"}}};
  EXPECT_EQ(press(barWith({edit})).pressed, std::vector<std::string>{"deep-first"});
}

TEST(MenuPath, EditMustBeTitledExactlyAndTheFirstSuchChildIsUsed) {
  // Each item gets its own id, so a wrong press shows which branch the walk took.
  const auto item = [](const char* id) { return FakeAxNode{.title = "Ripple Overwrite", .id = id}; };
  struct Case {
    const char* name;
    std::vector<FakeAxNode> items;
    std::vector<std::string> pressed;
  };
  // In FirstEditWins the first Edit holds only Undo. The search does not go on to the second Edit,
  // so nothing is pressed even though the item is there.
  const Case cases[] = {
      {"LetterCase", {FakeAxNode{.title = "edit", .children = {item("lower")}}}, {}},
      {"TrailingBlank", {FakeAxNode{.title = "Edit ", .children = {item("blank")}}}, {}},
      {"Untitled", {FakeAxNode{.title = {}, .children = {item("untitled")}}}, {}},
      {"FirstEditWins",
       {FakeAxNode{.title = "Edit", .children = {FakeAxNode{.title = "Undo"}}},
        FakeAxNode{.title = "Edit", .children = {item("second-edit")}}},
       {}},
      {"SkipsOthers",
       {FakeAxNode{.title = "File", .children = {item("file")}},
        FakeAxNode{.title = "Edit", .children = {item("edit")}}},
       {"edit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MenuRun run = press(barWith(c.items));
    EXPECT_EQ(run.pressed, c.pressed);
    // The expected presses also give the expected outcome: an empty list means a failed reply.
    EXPECT_EQ(run.reply.ok, !c.pressed.empty());
    if (c.pressed.empty()) {
      EXPECT_EQ(run.reply.message, unavailableItem);
    }
  }
}

TEST(MenuPath, UnreadableChildrenAndTitlesAreNoMatchNotFailure) {
  const FakeAxNode edit{
      .title = "Edit",
      .children = {
          FakeAxNode{.title = "Ripple Overwrite", .id = "hidden", .childrenUnreadable = true},
          FakeAxNode{.title = {}, .children = {FakeAxNode{.title = "Ripple Overwrite", .id = "found"}}}}};
  // The first element matches by title itself; unreadable children do not stop it.
  EXPECT_EQ(press(barWith({edit})).pressed, std::vector<std::string>{"hidden"});

  // Here the unreadable element has no matching title and the item lies beneath it, so the walk
  // sees no children and ends with the ordinary unavailable message.
  const FakeAxNode closed{
      .title = "Edit",
      .children = {FakeAxNode{
          .title = {}, .children = {FakeAxNode{.title = "Ripple Overwrite"}}, .childrenUnreadable = true}}};
  const MenuRun run = press(barWith({closed}));
  EXPECT_FALSE(run.reply.ok);
  EXPECT_EQ(run.reply.message, unavailableItem);
}

// What the observer hears: Resolve's process and whether it is on the bus, only once Resolve was looked for
// there, and nothing when the bus cannot be asked or Resolve has only just started. The reply is the table's
// either way.
TEST(MenuPath, TheObserverHearsWhetherTheRunningResolveIsOnTheBus) {
  struct Case {
    const char* name;
    bool trusted;
    bool running;
    bool missing;
    // Has a bearing only where missing is true; the "on the bus" row fills it in without using it.
    BusPresence missingAs;
    std::vector<BusSighting> heard;
    const char* message;
  };
  const char* const editMenu = "Resolve’s Edit menu is unavailable.";
  const char* const noAccess =
      "Turn on assistive technologies in the desktop’s accessibility settings, then try again.";
  // The last two rows expect nothing heard although missingAs is absent, the value that gives {99,
  // false} in the second row: without access or a running process, the reply comes before any
  // sighting.
  const Case cases[] = {
      {"on the bus", true, true, false, BusPresence::absent, {{99, true}}, editMenu},  // no menu bar set
      {"not on the bus", true, true, true, BusPresence::absent, {{99, false}}, editMenu},
      {"started moments ago", true, true, true, BusPresence::joining, {}, editMenu},
      {"no bus to ask", true, true, true, BusPresence::unreachable, {}, editMenu},
      {"not running", true, false, true, BusPresence::absent, {}, "Open DaVinci Resolve on this computer."},
      {"no access", false, true, true, BusPresence::absent, {}, noAccess},
  };
  for (const Case& c : cases) {
    FakeResolveApps apps;
    FakeKeyPoster keys;
    FakeAccessibilityTree tree;
    FakeAccessibilityTrust trust(c.trusted);
    // 99 is the process id that the expected sightings carry.
    if (c.running) apps.setRunning(99);
    tree.setApplicationMissing(c.missing);
    tree.setMissingAs(c.missingAs);
    std::vector<BusSighting> heard;
    const DeckReply reply = pressRippleOverwrite({apps, keys, tree, trust}, RequestDeadline(),
                                                 [&](BusSighting sighting) { heard.push_back(sighting); });
    EXPECT_EQ(heard, c.heard) << c.name;
    EXPECT_EQ(reply.message, c.message) << c.name;
    EXPECT_EQ(tree.liveElements(), 0) << c.name;
  }
}

TEST(FindElement, TestsTheElementItselfAndStopsAtDepthZero) {
  FakeAccessibilityTree tree;
  tree.setMenuBar(FakeAxNode{.title = "Ripple Overwrite", .children = {FakeAxNode{.title = "Child"}}});
  {
    AxElementPtr bar = tree.menuBar(*tree.application(1, std::chrono::milliseconds(250)));
    AxElementPtr found = findElement(tree, "Ripple Overwrite", std::move(bar), 0);
    // Must stop the test on null, since the next line dereferences found.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(tree.title(*found), "Ripple Overwrite");
  }
  {
    AxElementPtr bar = tree.menuBar(*tree.application(1, std::chrono::milliseconds(250)));
    EXPECT_EQ(findElement(tree, "Child", std::move(bar), 0), nullptr);
  }
  {
    // A negative depth has to behave like zero. A search that stopped only when the depth equals
    // zero would go on down from -3 and find Child.
    AxElementPtr bar = tree.menuBar(*tree.application(1, std::chrono::milliseconds(250)));
    EXPECT_EQ(findElement(tree, "Child", std::move(bar), -3), nullptr);
  }
  // The blocks above have closed, so found and bar are already destroyed; an element still counted
  // here was kept by the search, including when it found nothing.
  EXPECT_EQ(tree.liveElements(), 0);
}

}  // namespace
}  // namespace quillmote
