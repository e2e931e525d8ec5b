#pragma once
// What every Keychain must do (platform/keychain.hpp) with an unlocked keyring, and with a locked one, run
// against the fake and the Secret Service. A harness gives:
//   Keychain& subject();  // starts with no pairing item
//   void lock();          // locks the keyring (the item, if any, stays)
//   int items();          // how many pairing items the keyring holds
//   bool promptShown();   // the keyring's unlock prompt is up (waited for)
//   bool promptStays();   // the prompt is still up a while later
//   bool promptGone();    // no unlock prompt is up (waited for)
//   bool answerPrompt(bool accept);  // the user answers the prompt, once it is up
// Use from the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/keychain.hpp"

namespace quillmote::contract {

inline ::testing::AssertionResult holds(const KeychainLookup& lookup, const Bytes& expected) {
  if (!std::holds_alternative<Bytes>(lookup)) {
    return ::testing::AssertionFailure() << "no bytes, alternative " << lookup.index();
  }
  if (std::get<Bytes>(lookup) != expected) return ::testing::AssertionFailure() << "other bytes";
  return ::testing::AssertionSuccess();
}

// The answers an unlock gave, from whichever thread it answers on. Shared with the callback, which may run
// after the test is over.
class UnlockAnswers {
 public:
  static KeychainUnlocked into(const std::shared_ptr<UnlockAnswers>& answers) {
    return [answers](bool unlocked) {
      const std::lock_guard lock(answers->mutex_);
      answers->answers_.push_back(unlocked);
      answers->changed_.notify_all();
    };
  }
  // Once count answers came (or the wait gave up), every answer so far. The wait only catches a hang.
  std::vector<bool> waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> answers_;
};

// Nothing more comes after the answers already there.
inline constexpr std::chrono::milliseconds noLaterAnswer{300};

template <typename Harness>
class KeychainContract : public ::testing::Test {
 protected:
  Harness harness_;
};
TYPED_TEST_SUITE_P(KeychainContract);

TYPED_TEST_P(KeychainContract, AMissingItemIsNotFoundAndAnAddedOneComesBackExactly) {
  auto& keychain = this->harness_.subject();
  EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(keychain.readPairingKey()));
  const Bytes secret{0, 1, 0xfe, 0xff, 0x80, 0x7f, 0, 0};  // NUL and high bytes, any length
  ASSERT_TRUE(keychain.addPairingKey(secret));
  for (int read = 0; read < 2; ++read) EXPECT_TRUE(holds(keychain.readPairingKey(), secret)) << read;
  EXPECT_EQ(this->harness_.items(), 1);
}

TYPED_TEST_P(KeychainContract, ReplaceAddsTheItemOrGivesItTheNewBytesInPlace) {
  auto& keychain = this->harness_.subject();
  const Bytes first(32, 0x11);
  const Bytes second{0x22, 0, 0x33};
  EXPECT_EQ(keychain.replacePairingKey(first), KeychainReplace::replaced);
  EXPECT_TRUE(holds(keychain.readPairingKey(), first));
  EXPECT_EQ(keychain.replacePairingKey(second), KeychainReplace::replaced);
  EXPECT_TRUE(holds(keychain.readPairingKey(), second));
  EXPECT_EQ(this->harness_.items(), 1);
}

TYPED_TEST_P(KeychainContract, ALockedKeyringIsSaidSoAndNothingChanges) {
  for (const bool withItem : {true, false}) {
    SCOPED_TRACE(withItem ? "locked item" : "no item, locked collection");
    TypeParam harness;
    auto& keychain = harness.subject();
    const Bytes stored(32, 0x42);
    if (withItem) {
      ASSERT_TRUE(keychain.addPairingKey(stored));
    }
    harness.lock();
    EXPECT_TRUE(std::holds_alternative<KeychainLocked>(keychain.readPairingKey()));
    EXPECT_FALSE(keychain.addPairingKey(Bytes(32, 0x17)));
    EXPECT_EQ(keychain.replacePairingKey(Bytes(32, 0x18)), KeychainReplace::locked);
    EXPECT_EQ(harness.items(), withItem ? 1 : 0);
  }
}

TYPED_TEST_P(KeychainContract, AnUnlockAnswersOnceWhatThePromptWasAnswered) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    TypeParam harness;
    auto& keychain = harness.subject();
    const Bytes stored(32, 0x5e);
    ASSERT_TRUE(keychain.addPairingKey(stored));
    harness.lock();
    const auto answers = std::make_shared<UnlockAnswers>();
    keychain.unlock(UnlockAnswers::into(answers));
    ASSERT_TRUE(harness.answerPrompt(accept));
    EXPECT_EQ(answers->waitFor(1), std::vector<bool>{accept});
    if (accept) {
      EXPECT_TRUE(holds(keychain.readPairingKey(), stored));
    } else {
      EXPECT_TRUE(std::holds_alternative<KeychainLocked>(keychain.readPairingKey()));
    }
    EXPECT_EQ(answers->waitFor(2, noLaterAnswer).size(), 1U);
  }
}

TYPED_TEST_P(KeychainContract, AWithdrawnUnlockAnswersFalseOnceAndTheNextWaitsOnTheSamePrompt) {
  auto& keychain = this->harness_.subject();
  const Bytes stored(32, 0x6f);
  ASSERT_TRUE(keychain.addPairingKey(stored));
  this->harness_.lock();
  const auto first = std::make_shared<UnlockAnswers>();
  const auto second = std::make_shared<UnlockAnswers>();
  const auto third = std::make_shared<UnlockAnswers>();
  keychain.unlock(UnlockAnswers::into(first));
  ASSERT_TRUE(this->harness_.promptShown());
  keychain.cancelUnlock();
  EXPECT_EQ(first->waitFor(1), std::vector<bool>{false});
  EXPECT_TRUE(this->harness_.promptStays());  // left to the user, never taken away
  keychain.cancelUnlock();                    // none pending: nothing happens
  keychain.unlock(UnlockAnswers::into(second));
  keychain.unlock(UnlockAnswers::into(third));  // the second stops waiting
  EXPECT_EQ(second->waitFor(1), std::vector<bool>{false});
  ASSERT_TRUE(this->harness_.answerPrompt(true));  // the one prompt, up since the first
  EXPECT_EQ(third->waitFor(1), std::vector<bool>{true});
  EXPECT_TRUE(holds(keychain.readPairingKey(), stored));
  EXPECT_TRUE(this->harness_.promptGone());
  EXPECT_EQ(first->waitFor(2, noLaterAnswer).size(), 1U);
  EXPECT_EQ(second->waitFor(2, noLaterAnswer).size(), 1U);
  EXPECT_EQ(third->waitFor(2, noLaterAnswer).size(), 1U);
}

REGISTER_TYPED_TEST_SUITE_P(KeychainContract, AMissingItemIsNotFoundAndAnAddedOneComesBackExactly,
                            ReplaceAddsTheItemOrGivesItTheNewBytesInPlace,
                            ALockedKeyringIsSaidSoAndNothingChanges,
                            AnUnlockAnswersOnceWhatThePromptWasAnswered,
                            AWithdrawnUnlockAnswersFalseOnceAndTheNextWaitsOnTheSamePrompt);

}  // namespace quillmote::contract
