// A login keyring that is locked, against the session's real gnome-keyring and its prompter (gcr-prompter on
// the session's display, answered with xdotool): reading and storing never prompt, and the controller asks
// for the keyring's own unlock prompt and goes on only once it is answered. Runs in a session of its own,
// since it locks the keyring.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <variant>

#include "platform/linux/desktop/secret_service_keychain.hpp"
#include "session_tools.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;

const std::string keyFailureText = "Check the pairing key on this computer.";

class LockedKeyring : public ::testing::Test {
 protected:
  // Unlocked, holding this item or none, then locked.
  static void lockedWith(const std::optional<Bytes>& item) {
    if (loginKeyringLocked()) {
      ASSERT_TRUE(unlockLoginKeyring());
    }
    clearPairingItems();
    clearTabletItems();
    if (item) {
      ASSERT_TRUE(SecretServiceKeychain().addPairingKey(*item));
    }
    lockLoginKeyring();
    ASSERT_TRUE(loginKeyringLocked());
  }
};

PairingKey asKey(const Bytes& bytes) {
  PairingKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

TEST_F(LockedKeyring, ReadSaysLockedAndStoreFailsWithoutAPromptAndTheItemStays) {
  for (const bool withItem : {true, false}) {
    SCOPED_TRACE(withItem ? "locked item" : "no item, locked collection");
    ASSERT_NO_FATAL_FAILURE(lockedWith(withItem ? std::optional<Bytes>(Bytes(32, 0x42)) : std::nullopt));

    // A limit far beyond the wait below: a call that put up an unlock prompt would sit there until it.
    SecretServiceKeychain patient(120s);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(std::holds_alternative<KeychainLocked>(patient.readPairingKey()));
    EXPECT_FALSE(patient.addPairingKey(Bytes(32, 0x17)));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
    EXPECT_FALSE(unlockPromptIs(true, 1s));
    EXPECT_TRUE(loginKeyringLocked());
    // Still the one item, or none (searching without unlocking sees it, locked).
    EXPECT_EQ(pairingItemCount(), withItem ? 1 : 0);
  }
}

TEST_F(LockedKeyring, ControllerShowsTheKeyringsPromptAndGoesOnOnlyWhenItIsAccepted) {
  struct Case {
    const char* name;
    std::optional<Bytes> item;
    bool accept;
  };
  const Case cases[] = {
      {"stored key, accepted", Bytes(32, 0x5e), true},
      {"no item yet, accepted", std::nullopt, true},
      {"stored key, declined", Bytes(32, 0x6f), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(lockedWith(c.item));
    auto probe = std::async(std::launch::async, [] { return runProbe(); });
    ASSERT_TRUE(unlockPromptIs(true, 20s));
    ASSERT_TRUE(c.accept ? answerUnlockPrompt(sessionPassword) : declineUnlockPrompt());
    const ProbeResult result = probe.get();
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(unlockPromptIs(false, 5s));
    if (!c.accept) {
      EXPECT_EQ(result.state, keyFailureText);
      EXPECT_EQ(result.key, "");
      EXPECT_TRUE(loginKeyringLocked());
      continue;
    }
    EXPECT_EQ(result.state, "Ready to pair");
    EXPECT_FALSE(loginKeyringLocked());
    // The single key, or a new one, is the first tablet's now.
    const auto stored = lookUpTabletWithSecretTool();
    ASSERT_EQ(stored.status, 0);
    ASSERT_EQ(stored.output.size(), 32U);
    if (c.item) {
      EXPECT_EQ(Bytes(stored.output.begin(), stored.output.end()), *c.item);
    }
    EXPECT_EQ(result.key, keyText(asKey(Bytes(stored.output.begin(), stored.output.end()))));
    EXPECT_EQ(tabletItemCount(), 1);
    EXPECT_EQ(pairingItemCount(), 0);
  }
}

// Stop, the two-minute limit and the keychain going (quitting the window) each end the companion's wait and
// nothing else: the daemon is the one that was running (gnome-keyring 42.1 ends itself when a shown prompt is
// dismissed), its other collections keep what they held, the prompt stays up, and an unlock asked for
// meanwhile waits on that prompt without a second Unlock.
TEST_F(LockedKeyring, AStoppedTimedOutOrAbandonedWaitLeavesThePromptAndTheDaemonAlone) {
  enum class End { stopped, timedOut, keychainGone };
  struct Case {
    const char* name;
    std::chrono::milliseconds unlockLimit;
    End end;
  };
  const Case cases[] = {{"stopped", 120s, End::stopped},
                        {"timed out", 3s, End::timedOut},
                        {"keychain gone", 120s, End::keychainGone}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(lockedWith(Bytes(32, 0x7a)));
    ASSERT_TRUE(storeInSessionCollection());
    const int daemon = keyringDaemonPid();
    ASSERT_NE(daemon, 0);
    const UnlockCallCount unlockCalls;
    std::promise<bool> first;
    std::atomic<int> firstAnswers{0};
    auto keychain = std::make_unique<SecretServiceKeychain>(5s, c.unlockLimit);
    keychain->unlock([&](bool unlocked) {
      if (firstAnswers++ == 0) first.set_value(unlocked);
    });
    ASSERT_TRUE(unlockPromptIs(true, 20s));
    if (c.end == End::stopped) keychain->cancelUnlock();
    if (c.end == End::keychainGone) keychain.reset();
    auto stoppedWaiting = first.get_future();
    ASSERT_EQ(stoppedWaiting.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(stoppedWaiting.get());
    EXPECT_FALSE(unlockPromptIs(false, 2s));  // still up, for the user
    EXPECT_EQ(keyringDaemonPid(), daemon);
    EXPECT_TRUE(sessionCollectionHolds());
    EXPECT_TRUE(loginKeyringLocked());

    if (keychain) {
      // Start again: the same prompt, answered now, answers this wait.
      std::promise<bool> second;
      keychain->unlock([&](bool unlocked) { second.set_value(unlocked); });
      ASSERT_TRUE(answerUnlockPrompt(sessionPassword));
      auto answered = second.get_future();
      ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
      EXPECT_TRUE(answered.get());
    } else {
      ASSERT_TRUE(answerUnlockPrompt(sessionPassword));  // the prompt the companion left works on its own
    }
    EXPECT_TRUE(unlockPromptIs(false, 5s));
    EXPECT_FALSE(loginKeyringLocked());
    EXPECT_EQ(unlockCalls.calls(), 1);
    keychain.reset();
    EXPECT_EQ(firstAnswers.load(), 1);
    EXPECT_EQ(keyringDaemonPid(), daemon);
    EXPECT_TRUE(sessionCollectionHolds());
    EXPECT_EQ(pairingItemCount(), 1);
  }
}

}  // namespace
}  // namespace quillmote::test
