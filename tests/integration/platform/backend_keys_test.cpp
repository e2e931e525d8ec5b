// Key actions carried out end to end by ResolveBackend over the real X11 classes, under a window manager.
#include <gtest/gtest.h>

#include "key_recorder.hpp"
#include "real_backend.hpp"
#include "x11_test_window.hpp"

namespace quillmote {
namespace {

using namespace quillmote::testing;

// Deck actions go through a backend that is given one candidate process, and the tests compare its
// reply with the key lines a recorder window wrote down. Each test sets the accessibility switch
// first, because the backend's answer depends on it. In these tests the reply's keyboard field
// follows that switch and not the outcome: it is true even for a failed action while accessibility
// is on.
const char* const notFrontMessage = "Open DaVinci Resolve and bring it to the front on this computer.";

TEST(ResolveBackendKeys, ABackgroundResolveIsBroughtToTheFrontAndGetsTheKeys) {
  setAccessibility(true);
  const Recorder recorder;
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  RealBackend backend({recorder.app().pid});

  struct Case {
    const char* action;
    const char* arrives;
  };
  // Each arrival is a keysym name and the X modifier state, where 1 is Shift and 4 is Control:
  // "F12 1" is Shift+F12 and "b 4" is Ctrl+B.
  const Case cases[] = {{"play", "l 0"}, {"append", "F12 1"}, {"place", "F12 0"}, {"blade", "b 4"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const DeckReply reply = backend.call(c.action);
    EXPECT_TRUE(reply.ok && reply.message.empty() && reply.keyboard == true)
        << c.action << ": " << describe(reply);
    expected.push_back(std::string("press ") + c.arrives);
    expected.push_back(std::string("release ") + c.arrives);
  }
  // Four actions give eight lines, a press and a release each. Comparing the whole list also
  // catches keys that arrive in the wrong order.
  EXPECT_EQ(recorder.waitForLines(expected.size()), expected);
  EXPECT_FALSE(other.hasFocus());
}

TEST(ResolveBackendKeys, AResolveThatNeverBecomesActiveGetsNothing) {
  setAccessibility(true);
  const Recorder recorder({"--no-input"});
  TestWindow other;
  other.focus();
  ASSERT_TRUE(waitUntil([&] { return other.hasFocus(); }));
  RealBackend backend({recorder.app().pid});

  const auto start = std::chrono::steady_clock::now();
  const DeckReply reply = backend.call("play");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, notFrontMessage);
  EXPECT_EQ(reply.keyboard, true);
  // Ten pauses come to 800 ms. The bound leaves some slack but still fails a backend that gives up
  // after seven, at 560 ms.
  EXPECT_GE(waited, 600ms) << "the ten pauses of 80 ms were not waited out";
  // There is no event to wait for when nothing should arrive, so a stray key gets this long to
  // show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(recorder.lines().empty());
  EXPECT_TRUE(other.hasFocus());
}

TEST(ResolveBackendKeys, NoResolveRunningAnswersAtOnce) {
  setAccessibility(true);
  // The only candidate is the test process itself, which is running but opens no window in this
  // test.
  RealBackend backend({getpid()});
  const DeckReply reply = backend.call("stop");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, notFrontMessage);
  EXPECT_EQ(reply.keyboard, true);
}

TEST(ResolveBackendKeys, WithoutAccessibilityNothingIsSent) {
  setAccessibility(false);
  const Recorder recorder;
  RealBackend backend({recorder.app().pid});
  const DeckReply reply = backend.call("play");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message,
            "Turn on assistive technologies in the desktop’s accessibility settings, then try again.");
  EXPECT_EQ(reply.keyboard, false);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(recorder.lines().empty());
  // Nothing above returns early on a failed check, so the switch is turned back on even then.
  setAccessibility(true);
}

}  // namespace
}  // namespace quillmote
