#pragma once
// What every Keychain must do (platform/keychain.hpp) with an unlocked keyring, and with a locked one, run
// against the fake and the Secret Service. A harness gives:
//   Keychain& subject();  // starts with no pairing item
//   void lock();          // locks the keyring (the item, if any, stays)
//   int items();          // how many pairing items the keyring holds
// Use from the test's thread.

#include <gtest/gtest.h>

#include <variant>

#include "platform/keychain.hpp"

namespace quillmote::contract {

inline ::testing::AssertionResult holds(const KeychainLookup& lookup, const Bytes& expected) {
  if (!std::holds_alternative<Bytes>(lookup)) {
    return ::testing::AssertionFailure() << "no bytes, alternative " << lookup.index();
  }
  if (std::get<Bytes>(lookup) != expected) return ::testing::AssertionFailure() << "other bytes";
  return ::testing::AssertionSuccess();
}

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

REGISTER_TYPED_TEST_SUITE_P(KeychainContract, AMissingItemIsNotFoundAndAnAddedOneComesBackExactly,
                            ReplaceAddsTheItemOrGivesItTheNewBytesInPlace,
                            ALockedKeyringIsSaidSoAndNothingChanges);

}  // namespace quillmote::contract
