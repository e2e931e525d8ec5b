// Finding, activating and sending keys to a stand-in Resolve on a bare X server (no window manager).
#include <gtest/gtest.h>

#include <algorithm>

#include "key_recorder.hpp"
#include "mac_key.hpp"
#include "platform/linux/desktop/x11_key_poster.hpp"
#include "platform/linux/desktop/x11_resolve_apps.hpp"
#include "session_helpers.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

struct ShortcutKey {
  const char* action;
  std::uint16_t keyCode;
  std::uint64_t flags;
  const char* arrives;  // keysym name and X state bits
};

// The shortcut table's thirteen keys and what each must look like to an X client.
constexpr ShortcutKey shortcutKeys[] = {
    {"reverse", 38, 0, "j 0"},  {"stop", 40, 0, "k 0"},
    {"play", 37, 0, "l 0"},     {"previous", 126, 0, "Up 0"},
    {"next", 125, 0, "Down 0"}, {"markIn", 34, 0, "i 0"},
    {"markOut", 31, 0, "o 0"},  {"viewer", 12, 0, "q 0"},
    {"insert", 101, 0, "F9 0"}, {"append", 111, maskShift, "F12 1"},
    {"place", 111, 0, "F12 0"}, {"blade", 11, maskCommand, "b 4"},
    {"marker", 46, 0, "m 0"},
};

TEST(X11KeyPoster, EachShortcutArrivesAsItsKeyWithExactlyItsModifiers) {
  const Recorder recorder;
  X11KeyPoster poster;
  std::vector<std::string> expected;
  for (const auto& key : shortcutKeys) {
    EXPECT_EQ(poster.post(recorder.app(), macKey(key.keyCode, key.flags), noDeadline), KeyPostOutcome::posted)
        << key.action;
    expected.push_back(std::string("press ") + key.arrives);
    expected.push_back(std::string("release ") + key.arrives);
  }
  EXPECT_EQ(recorder.waitForLines(expected.size()), expected);
}

TEST(X11KeyPoster, PostsNothingForAnUnknownKeyOrAProcessWithoutWindow) {
  const Recorder recorder;
  X11KeyPoster poster;
  EXPECT_EQ(poster.post(recorder.app(), macKey(0x34, 0), noDeadline),
            KeyPostOutcome::couldNotCreate);  // no such key on a PC
  EXPECT_EQ(poster.post(ResolveApp{getpid()}, macKey(46, 0), noDeadline), KeyPostOutcome::couldNotCreate);
  // A key posted afterwards is the first and only thing the recorder gets.
  EXPECT_EQ(poster.post(recorder.app(), macKey(46, maskShift), noDeadline), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press m 1", "release m 1"};
  EXPECT_EQ(recorder.waitForLines(2), expected);
}

// A keysym taken off the map (through the core protocol, as xmodmap does) goes on a spare keycode, and once
// it is back, on its own key again; the poster's kept connection sees both changes.
TEST(X11KeyPoster, AKeyTheKeyboardMapLacksStillArrives) {
  const Recorder recorder;
  X11KeyPoster poster;
  {
    const KeysymRemoved noF9(0xffc6);  // XK_F9
    EXPECT_EQ(poster.post(recorder.app(), macKey(101, 0), noDeadline), KeyPostOutcome::posted);
  }
  EXPECT_EQ(poster.post(recorder.app(), macKey(101, 0), noDeadline), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press F9 0", "release F9 0", "press F9 0", "release F9 0"};
  EXPECT_EQ(recorder.waitForLines(4), expected);
}

// A jog burst: every press arrives, each released before the next, in the order sent; bursts of two
// requests follow one another whole. A burst that cannot be made sends nothing at all.
TEST(X11KeyPoster, BurstsArriveWholeAndInOrder) {
  const Recorder recorder;
  X11KeyPoster poster;
  EXPECT_EQ(poster.postRepeated(recorder.app(), macKey(0x34, 0), 5, noDeadline),
            KeyPostOutcome::couldNotCreate);
  EXPECT_EQ(poster.postRepeated(ResolveApp{getpid()}, macKey(0x7C, 0), 5, noDeadline),
            KeyPostOutcome::couldNotCreate);
  struct Burst {
    std::uint16_t keyCode;
    std::uint64_t flags;
    unsigned presses;
    const char* arrives;
  };
  const Burst bursts[] = {{0x7C, 0, 240, "Right 0"},
                          {0x7B, 0, 3, "Left 0"},
                          {0x14, maskShift, 1, "3 1"},
                          {0x7C, 0, 0, "Right 0"},
                          {0x7C, 0, 2, "Right 0"}};
  std::vector<std::string> expected;
  for (const Burst& burst : bursts) {
    EXPECT_EQ(
        poster.postRepeated(recorder.app(), macKey(burst.keyCode, burst.flags), burst.presses, noDeadline),
        KeyPostOutcome::posted);
    for (unsigned i = 0; i < burst.presses; ++i) {
      expected.push_back(std::string("press ") + burst.arrives);
      expected.push_back(std::string("release ") + burst.arrives);
    }
  }
  EXPECT_EQ(recorder.waitForLines(expected.size()), expected);
}

TEST(X11KeyPoster, ReachesResolveWhileAnotherWindowHasTheFocus) {
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  EXPECT_EQ(X11KeyPoster().post(recorder.app(), macKey(11, maskCommand), noDeadline), KeyPostOutcome::posted);
  const std::vector<std::string> expected{"press b 4", "release b 4"};
  EXPECT_EQ(recorder.waitForLines(2), expected);
  EXPECT_TRUE(other.hasFocus());
}

TEST(X11ResolveApps, BringsABackgroundResolveToTheFront) {
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  X11ResolveApps apps;
  EXPECT_FALSE(apps.isActive(recorder.app()));
  apps.activate(recorder.app());
  EXPECT_TRUE(waitUntil([&] { return apps.isActive(recorder.app()); }));
  EXPECT_FALSE(other.hasFocus());
}

TEST(X11ResolveApps, FirstIsTheRunningResolveWithTheLowestPid) {
  const Recorder one;
  const Recorder two;
  const pid_t lowest = std::min(one.app().pid, two.app().pid);
  const OwnProcessTable table({getpid(), two.app().pid, one.app().pid});
  const auto found = X11ResolveApps(table.root()).first();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, lowest);

  // The machine's whole table may hold other tests' fixtures too, but never one above ours.
  const auto anywhere = X11ResolveApps().first();
  ASSERT_TRUE(anywhere);
  EXPECT_LE(anywhere->pid, lowest);
}

TEST(X11ResolveApps, FindsNothingWhenNoResolveRuns) {
  const OwnProcessTable table({getpid(), getppid()});
  EXPECT_FALSE(X11ResolveApps(table.root()).first());
}

TEST(X11ResolveApps, AWindowlessOrEndedResolveIsNeverActive) {
  X11ResolveApps apps;
  pid_t ended = 0;
  {
    const Recorder recorder;
    ended = recorder.app().pid;
  }
  for (const pid_t pid : {getpid(), ended}) {
    apps.activate(ResolveApp{pid});
    EXPECT_FALSE(apps.isActive(ResolveApp{pid})) << pid;
    EXPECT_EQ(X11KeyPoster().post(ResolveApp{pid}, macKey(37, 0), noDeadline), KeyPostOutcome::couldNotCreate)
        << pid;
  }
}

}  // namespace
}  // namespace quillmote
