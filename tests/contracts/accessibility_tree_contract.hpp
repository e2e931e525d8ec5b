#pragma once
// What every AccessibilityTree must do (platform/accessibility_tree.hpp), run against the fake and AT-SPI. A
// harness gives:
//   AccessibilityTree& subject();
//   pid_t start(bool withMenuBar);  // an application like Resolve: a menu bar of "File", "Edit" (with
//                                   // "Ripple Overwrite", which records "ripple" when pressed) and "View"
//   std::vector<std::string> pressed(std::size_t atLeast);  // what the application recorded, waited for
// Use from the test's thread.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/accessibility_tree.hpp"

namespace quillmote::contract {

inline constexpr std::chrono::milliseconds treeTimeout{250};

inline std::vector<std::string> titlesOf(AccessibilityTree& tree, const std::vector<AxElementPtr>& elements) {
  std::vector<std::string> titles;
  for (const auto& element : elements) titles.push_back(tree.title(*element).value_or("<none>"));
  return titles;
}

// The first element below element titled title, depth first, children in order.
inline AxElementPtr findTitled(AccessibilityTree& tree, const AxElement& element, const std::string& title,
                               int depth) {
  for (auto& child : tree.children(element)) {
    if (tree.title(*child) == title) return std::move(child);
    if (depth > 1) {
      if (auto found = findTitled(tree, *child, title, depth - 1)) return found;
    }
  }
  return nullptr;
}

template <typename Harness>
class AccessibilityTreeContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(AccessibilityTreeContract);

TYPED_TEST_P(AccessibilityTreeContract, OnlyTheProcessThatExposesOneHasAnApplication) {
  const pid_t pid = this->harness_.start(true);
  auto& tree = this->harness_.subject();
  EXPECT_NE(tree.application(pid, treeTimeout), nullptr);
  EXPECT_EQ(tree.application(getpid(), treeTimeout), nullptr) << "a process that exposes none";
  EXPECT_EQ(tree.application(0, treeTimeout), nullptr);
  // Presence agrees: on the bus exactly when there is an application, and the bus answers for the others
  // (absent, or joining for a process that started moments ago).
  EXPECT_EQ(tree.presence(pid, treeTimeout), BusPresence::present);
  const BusPresence self = tree.presence(getpid(), treeTimeout);
  EXPECT_TRUE(self == BusPresence::absent || self == BusPresence::joining) << static_cast<int>(self);
}

TYPED_TEST_P(AccessibilityTreeContract, ReadsTheMenuBarInOrderAndPressesTheItem) {
  const pid_t pid = this->harness_.start(true);
  auto& tree = this->harness_.subject();
  const auto application = tree.application(pid, treeTimeout);
  ASSERT_NE(application, nullptr);
  const auto menuBar = tree.menuBar(*application);
  ASSERT_NE(menuBar, nullptr);
  EXPECT_EQ(titlesOf(tree, tree.children(*menuBar)), (std::vector<std::string>{"File", "Edit", "View"}));

  const auto edit = findTitled(tree, *menuBar, "Edit", 1);
  ASSERT_NE(edit, nullptr);
  const auto item = findTitled(tree, *edit, "Ripple Overwrite", 3);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(tree.children(*item).empty());
  EXPECT_TRUE(tree.press(*item));
  EXPECT_EQ(this->harness_.pressed(1), std::vector<std::string>{"ripple"});
}

TYPED_TEST_P(AccessibilityTreeContract, WhatHasNoMenuBarOrNoActionGivesNone) {
  const pid_t pid = this->harness_.start(false);
  auto& tree = this->harness_.subject();
  const auto application = tree.application(pid, treeTimeout);
  ASSERT_NE(application, nullptr);
  EXPECT_EQ(tree.menuBar(*application), nullptr);
  EXPECT_FALSE(tree.press(*application));
  EXPECT_TRUE(this->harness_.pressed(0).empty());
}

REGISTER_TYPED_TEST_SUITE_P(AccessibilityTreeContract, OnlyTheProcessThatExposesOneHasAnApplication,
                            ReadsTheMenuBarInOrderAndPressesTheItem, WhatHasNoMenuBarOrNoActionGivesNone);

}  // namespace quillmote::contract
