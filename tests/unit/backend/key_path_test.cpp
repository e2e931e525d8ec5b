// The key table and the wait for Resolve to come to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "backend/mac_keys.hpp"
#include "backend/shortcuts.hpp"
#include "backend_harness.hpp"

namespace quillmote {
namespace {

using testing::Fakes;
using testing::Harness;
using Clock = std::chrono::steady_clock;

// Runs single commands through a Harness built on Fakes and checks what reaches the fake desktop.
// A keyed action needs trust and a running Resolve; if Resolve is in the background it is
// activated once, then checked repeatedly with a pause in between, and the chord goes to its
// process id only once it is in front. The fakes record activations and posted keys, so a refused
// command is judged by its reply and by the absence of side effects. Each test sets up its Fakes
// before building the Harness on them.
constexpr pid_t resolvePid = 777;

TEST(Shortcuts, EveryActionPostsItsKeyAndExactlyItsModifiersToResolve) {
  struct Case {
    const char* action;
    std::uint16_t keyCode;
    std::uint64_t flags;
  };
  // The table speaks in macOS key codes and flags, which chordForMacKey turns into the posted
  // chord: blade is 11 with 0x100000 (Command), posted as 'b' with modCtrl; append's 0x20000 is
  // Shift.
  const Case cases[] = {
      {"reverse", 38, 0}, {"stop", 40, 0},          {"play", 37, 0},    {"previous", 126, 0},
      {"next", 125, 0},   {"markIn", 34, 0},        {"markOut", 31, 0}, {"viewer", 12, 0},
      {"insert", 101, 0}, {"append", 111, 0x20000}, {"place", 111, 0},  {"blade", 11, 0x100000},
      {"marker", 46, 0},
  };
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActive(true);
  Harness harness(fakes);
  // Catches an entry added to the backend's table without a row here.
  EXPECT_EQ(harness.backend().shortcuts().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const auto entry = harness.backend().shortcuts().find(c.action);
    // Fatal, since the entry is dereferenced next.
    ASSERT_NE(entry, harness.backend().shortcuts().end());
    EXPECT_EQ(entry->second.keyCode, c.keyCode);
    EXPECT_EQ(entry->second.flags, c.flags);

    const std::size_t before = fakes.keys.posted().size();
    // The value 12 must have no effect: it repeats a jog, but these actions post one key whatever
    // it is.
    const DeckReply reply = harness.call({c.action, 12});
    EXPECT_TRUE(reply.ok);
    ASSERT_EQ(fakes.keys.posted().size(), before + 1);
    EXPECT_EQ(fakes.keys.posted().back(), (PostedKey{resolvePid, *chordForMacKey(c.keyCode, c.flags)}));
  }
  EXPECT_TRUE(fakes.apps.activated().empty());  // already in front: never asked to activate
}

// The backend reads keys.conf before each command: a change counts from the next one, a file with a fault
// keeps the keys in effect, and a file gone means Resolve's keys again.
TEST(Shortcuts, KeysConfChangedWhileRunningCountsFromTheNextCommand) {
  char pattern[] = "/tmp/quillmote-keys-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActive(true);
  fakes.keysFile = dir / "keys.conf";
  Harness harness(fakes);
  // Sends the command through the same running backend each time and returns the chord posted
  // last, so each call shows which keys were in effect at that moment.
  const auto blade = [&] {
    EXPECT_TRUE(harness.call({"blade"}).ok);
    return fakes.keys.posted().back().key;
  };
  EXPECT_EQ(blade(), (KeyChord{'b', modCtrl}));
  std::ofstream(fakes.keysFile) << "blade = Ctrl+K  # a Premiere-style preset\n";
  EXPECT_EQ(blade(), (KeyChord{'k', modCtrl}));
  std::ofstream(fakes.keysFile) << "blade = Ctrl+K\nplay = Nope\n";
  // The command still succeeds with a faulty file present. Falling back to the defaults would give
  // Ctrl+B here, so Ctrl+K shows the earlier map was kept.
  EXPECT_EQ(blade(), (KeyChord{'k', modCtrl}));
  std::filesystem::remove(fakes.keysFile);
  EXPECT_EQ(blade(), (KeyChord{'b', modCtrl}));
  std::filesystem::remove_all(dir);
}

TEST(KeyPath, UntrustedNeitherActivatesNorPosts) {
  // Both positions matter: with Resolve in front no activation is needed, so a trust check tied to
  // activation alone would let the key through.
  for (const bool inFront : {true, false}) {
    SCOPED_TRACE(inFront ? "in front" : "in the background");
    Fakes fakes;
    fakes.apps.setRunning(resolvePid);
    fakes.apps.setActive(inFront);
    // Resolve would come forward at the first check, which leaves the missing trust as the only
    // reason for the refusal.
    fakes.apps.setActiveAfterChecks(1);
    fakes.trust.setTrusted(false);
    Harness harness(fakes);
    const DeckReply reply = harness.call({"stop"});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.keyboard, false);
    EXPECT_TRUE(fakes.apps.activated().empty());
    EXPECT_EQ(fakes.keys.calls(), 0);
  }
}

TEST(KeyPath, ResolveNotRunningAnswersAtOnceWithoutActivation) {
  Fakes fakes;
  // One pause of five seconds is already beyond the four-second limit below.
  fakes.pause = std::chrono::seconds(5);  // any pause would show as a very slow answer
  Harness harness(fakes);
  const auto begin = Clock::now();
  EXPECT_EQ(harness.call({"stop"}).message,
            "Open DaVinci Resolve and bring it to the front on this computer.");
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(4));
  EXPECT_TRUE(fakes.apps.activated().empty());
  EXPECT_EQ(fakes.keys.calls(), 0);
}

TEST(KeyPath, BackgroundResolveIsActivatedOnceAndGetsTheKeyWhenItComesForward) {
  // Check n comes after n - 1 pauses: the first after none, the third after two.
  for (int checks : {1, 3, 11}) {  // 11: the check after the tenth pause
    SCOPED_TRACE(checks);
    Fakes fakes;
    fakes.apps.setRunning(resolvePid);
    fakes.apps.setActiveAfterChecks(checks);
    Harness harness(fakes);
    const DeckReply reply = harness.call({"blade"});
    EXPECT_TRUE(reply.ok);
    // One activation however many checks follow; asking again at each check would add entries
    // here.
    EXPECT_EQ(fakes.apps.activated(), std::vector<pid_t>{resolvePid});
    EXPECT_EQ(fakes.keys.posted(), (std::vector<PostedKey>{{resolvePid, {'b', modCtrl}}}));
  }
}

TEST(KeyPath, ResolveComingForwardOnlyAfterTenPausesGetsNoKey) {
  Fakes fakes;
  fakes.apps.setRunning(resolvePid);
  // One more than the eleven checks made, so this and the 11 above pin the limit from both sides.
  fakes.apps.setActiveAfterChecks(12);  // the ten checks before the pauses and the one after all fail
  Harness harness(fakes);
  const DeckReply reply = harness.call({"play"});
  EXPECT_FALSE(reply.ok);
  // True because keyboard access is in order; only missing trust answers false.
  EXPECT_EQ(reply.keyboard, true);
  EXPECT_EQ(fakes.apps.activated().size(), 1u);
  EXPECT_EQ(fakes.keys.calls(), 0);
}

// The production pause: ten pauses of 80 ms before giving up on a Resolve that never comes forward.
TEST(KeyPath, ResolveThatStaysBehindIsGivenUpAfterAboutEightHundredMilliseconds) {
  Fakes fakes;
  fakes.pause = activationPause;
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActiveAfterChecks(std::nullopt);
  Harness harness(fakes);
  const auto begin = Clock::now();
  const DeckReply reply = harness.call({"play"});
  const auto elapsed = Clock::now() - begin;
  EXPECT_EQ(reply.message, "Open DaVinci Resolve and bring it to the front on this computer.");
  // Ten pauses of 80 ms make 800 ms. Nine would make 720 and normally fall short of this bound,
  // while the loose upper limit allows for a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(750));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  EXPECT_EQ(fakes.apps.activated().size(), 1u);
  EXPECT_EQ(fakes.keys.calls(), 0);
}

TEST(KeyPath, OtherRequestsAreServedWhileOneWaitsForResolve) {
  Fakes fakes;
  fakes.pause = std::chrono::milliseconds(300);  // ten of them: three seconds of waiting
  fakes.apps.setRunning(resolvePid);
  fakes.apps.setActiveAfterChecks(std::nullopt);
  // ripple is served from the menu bar, not by a key, so it can finish while Resolve stays in the
  // background.
  fakes.tree.setMenuBar(FakeAxNode{
      .children = {FakeAxNode{.title = "Edit", .children = {FakeAxNode{.title = "Ripple Overwrite"}}}}});
  Harness harness(fakes);
  // start returns a future without waiting for the reply. The loop then holds until the activation
  // is recorded, so play is known to be under way before ripple is sent.
  auto waiting = harness.start({"play"});
  while (fakes.apps.activated().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const DeckReply ripple = harness.call({"ripple"});
  EXPECT_TRUE(ripple.ok);
  // A zero wait only asks whether the reply is there yet. Still pending means ripple was answered
  // during the three seconds, not after them.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Waits for play to finish while the fakes it uses are still alive; Resolve never came forward,
  // so it fails.
  EXPECT_FALSE(Harness::await(std::move(waiting)).ok);
}

}  // namespace
}  // namespace quillmote
