// start() on a locked keyring: the keyring's unlock prompt is asked for and the controller waits for its
// answer on the event loop, showing "Starting…" with no key and no listener; Start meanwhile does nothing,
// and Stop withdraws the prompt so that no answer, however late, changes anything.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion_test_support.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

using Strings = std::vector<std::string>;
using State = TcpListener::State;

// A locked keyring holding this item (or none), and a start that now waits for the prompt's answer.
void startLocked(Rig& rig, std::optional<Bytes> item) {
  rig.keychain.setItem(std::move(item));
  rig.keychain.setLocked(true);
  rig.companion().start();
}

void expectWaiting(Rig& rig) {
  EXPECT_EQ(rig.companion().state(), startingText);
  EXPECT_TRUE(rig.companion().key().isEmpty());
  EXPECT_FALSE(rig.companion().running());
  EXPECT_TRUE(rig.keychain.unlockPending());
  EXPECT_EQ(rig.listenersMade(), 0);
}

TEST(CompanionUnlock, AcceptedPromptGoesOnToTheKeyTheListenerAndReady) {
  struct Case {
    const char* name;
    std::optional<Bytes> item;
    int adds;
  };
  // The stored single key is moved into a tablet once unlocked; with no item the first tablet is made.
  const Case cases[] = {{"stored key", Bytes(pairingKeySize, 0x3c), 1}, {"no item yet", std::nullopt, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    startLocked(rig, c.item);
    EXPECT_EQ(rig.notes(), (Strings{"state Starting…"}));
    expectWaiting(rig);
    EXPECT_EQ(rig.keychain.adds(), 0);  // nothing is made while the keyring is locked

    rig.clearNotes();
    ASSERT_TRUE(rig.keychain.answerUnlock(true));
    ASSERT_TRUE(waitUntil([&] { return rig.listenersMade() == 1; }));
    EXPECT_EQ(rig.notes(), (Strings{"key"}));  // "Starting…" stays
    const auto secret = rig.keychain.onlyTabletSecret();
    ASSERT_TRUE(secret.has_value());
    PairingKey stored{};
    std::copy(secret->begin(), secret->end(), stored.begin());
    EXPECT_EQ(rig.companion().key().toStdString(), keyText(stored));
    EXPECT_EQ(rig.keychain.adds(), c.adds);

    ASSERT_TRUE(rig.listeners().front()->report(State::ready));
    ASSERT_TRUE(waitUntil([&] { return rig.companion().running(); }));
    EXPECT_EQ(rig.companion().state(), readyText);
    EXPECT_EQ(rig.keychain.unlocks(), 1);
  }
}

TEST(CompanionUnlock, DeclinedOrStillLockedIsTheKeyFailureAndAStartAsksAgain) {
  struct Case {
    const char* name;
    bool accepted;
    bool staysLocked;
  };
  // A prompt that timed out answers as a declined one does.
  const Case cases[] = {
      {.name = "declined or timed out", .accepted = false, .staysLocked = true},
      {.name = "accepted, yet still locked", .accepted = true, .staysLocked = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Rig::Listener::scripted);
    const Bytes item(pairingKeySize, 0x21);
    startLocked(rig, item);
    ASSERT_TRUE(rig.keychain.answerUnlock(c.accepted));
    if (c.staysLocked) rig.keychain.setLocked(true);
    ASSERT_TRUE(waitUntil([&] { return rig.companion().state() != startingText; }));
    EXPECT_EQ(rig.companion().state(), keyFailureText);
    EXPECT_TRUE(rig.companion().key().isEmpty());
    EXPECT_FALSE(rig.companion().running());
    EXPECT_EQ(rig.listenersMade(), 0);
    EXPECT_EQ(rig.keychain.item(), item);
    EXPECT_EQ(rig.keychain.unlocks(), 1);  // one click, one prompt

    rig.companion().start();
    EXPECT_EQ(rig.keychain.unlocks(), 2);
    expectWaiting(rig);
  }
}

TEST(CompanionUnlock, StartWhileThePromptWaitsChangesNothing) {
  Rig rig(Rig::Listener::scripted);
  startLocked(rig, Bytes(pairingKeySize, 0x44));
  rig.clearNotes();
  for (int click = 0; click < 3; ++click) rig.companion().start();
  drainEvents();
  EXPECT_TRUE(rig.notes().empty());
  EXPECT_EQ(rig.keychain.unlocks(), 1);
  EXPECT_EQ(rig.keychain.reads(), 1);
  EXPECT_EQ(rig.keychain.cancels(), 0);
  expectWaiting(rig);
}

TEST(CompanionUnlock, StopEndsTheWaitAndNoLateAnswerCounts) {
  for (const bool lateAnswer : {false, true}) {
    SCOPED_TRACE(lateAnswer ? "late acceptance" : "late refusal");
    Rig rig(Rig::Listener::scripted);
    rig.keychain.setHoldCancelledAnswers(true);
    startLocked(rig, Bytes(pairingKeySize, 0x55));
    rig.clearNotes();
    rig.companion().stop();
    EXPECT_EQ(rig.notes(), (Strings{"state Stopped"}));
    EXPECT_EQ(rig.keychain.cancels(), 1);
    EXPECT_FALSE(rig.keychain.unlockPending());

    rig.clearNotes();
    ASSERT_TRUE(rig.keychain.answerCancelled(lateAnswer));
    drainEvents();
    EXPECT_TRUE(rig.notes().empty());
    EXPECT_EQ(rig.companion().state(), stoppedText);
    EXPECT_EQ(rig.listenersMade(), 0);

    // A new start asks anew; the answer of the withdrawn prompt, arriving now, is not taken for its answer.
    rig.companion().start();
    EXPECT_EQ(rig.keychain.unlocks(), 2);
    rig.companion().stop();
    rig.companion().start();
    rig.clearNotes();
    ASSERT_TRUE(rig.keychain.answerCancelled(!lateAnswer));
    drainEvents();
    EXPECT_TRUE(rig.notes().empty());
    expectWaiting(rig);
    ASSERT_TRUE(rig.keychain.answerUnlock(true));
    ASSERT_TRUE(waitUntil([&] { return rig.listenersMade() == 1; }));
    EXPECT_FALSE(rig.companion().key().isEmpty());
    EXPECT_EQ(rig.keychain.prompts(), 1);  // every start waited on the prompt the first one put up
  }
}

TEST(CompanionUnlock, ControllerGoneWhileThePromptWaitsEndsTheWaitAndDropsTheAnswer) {
  Rig rig(Rig::Listener::scripted);
  rig.keychain.setHoldCancelledAnswers(true);
  startLocked(rig, Bytes(pairingKeySize, 0x66));
  rig.dropCompanion();
  EXPECT_EQ(rig.keychain.cancels(), 1);
  ASSERT_TRUE(rig.keychain.answerCancelled(true));
  drainEvents();  // the posted answer finds no controller
  EXPECT_EQ(rig.listenersMade(), 0);
}

}  // namespace
}  // namespace quillmote::test
