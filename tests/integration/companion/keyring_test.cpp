// The pairing keys on the session's real Secret Service (gnome-keyring, unlocked): the keychain itself, and
// the controller in separate processes as a relaunched app would run. Every test starts without a pairing
// or tablet item.

#include <gtest/gtest.h>

#include <variant>

#include "platform/linux/desktop/secret_service_keychain.hpp"
#include "session_tools.hpp"
#include "wire/pairing_code.hpp"

namespace quillmote::test {
namespace {

// Checks the pairing key at two levels: the keychain object called directly, and a probe run as a
// process of its own that reports a state and a key. A separate secret tool stores or looks up the
// same item, so neither level is checked only against itself. The fixture empties the keyring
// before each test, and item counts show that nothing was added twice.
const std::string keyFailureText = "Check the pairing key on this computer.";

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    clearPairingItems();
    clearTabletItems();
    ASSERT_EQ(pairingItemCount(), 0);
    ASSERT_EQ(tabletItemCount(), 0);
  }
};

TEST_F(Keyring, MissingItemIsNotFoundAndStoredBytesComeBackExactly) {
  SecretServiceKeychain keychain;
  EXPECT_TRUE(std::holds_alternative<KeychainNotFound>(keychain.readPairingKey()));

  Bytes secret(32);
  // The values fall from 255 to 100 in steps of 5 and never reach 0, hence the zero set by hand at
  // index 7, which would be 220.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xff - i * 5);
  secret[7] = 0;  // NUL and high bytes both survive
  ASSERT_TRUE(keychain.addPairingKey(secret));

  // A second keychain object reads, so nothing held in the first can supply the answer.
  const auto read = SecretServiceKeychain().readPairingKey();
  ASSERT_TRUE(std::holds_alternative<Bytes>(read));
  EXPECT_EQ(std::get<Bytes>(read), secret);

  const auto seen = lookUpWithSecretTool();
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(Bytes(seen.output.begin(), seen.output.end()), secret);
  EXPECT_EQ(pairingItemCount(), 1);
}

TEST_F(Keyring, ItemStoredByAnotherToolIsReadAsItIs) {
  const std::string stored = "0123456789abcdefghijklmnopqrstu";  // 31 bytes
  storeWithSecretTool(Bytes(stored.begin(), stored.end()));
  // The keychain passes on 31 bytes without judging the length; the probe is what refuses them, as
  // the last test shows.
  const auto read = SecretServiceKeychain().readPairingKey();
  ASSERT_TRUE(std::holds_alternative<Bytes>(read));
  EXPECT_EQ(std::get<Bytes>(read), Bytes(stored.begin(), stored.end()));
}

TEST_F(Keyring, FirstStartStoresATabletsKeyThatTheNextProcessShowsAgain) {
  const auto first = runProbe();
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.state, "Ready to pair");
  ASSERT_EQ(first.key.size(), 44U);
  const auto key = keyFromText(first.key);
  ASSERT_TRUE(key.has_value());

  const auto seen = lookUpTabletWithSecretTool();
  ASSERT_EQ(seen.status, 0);
  EXPECT_EQ(Bytes(seen.output.begin(), seen.output.end()), Bytes(key->begin(), key->end()));

  const auto second = runProbe();
  EXPECT_EQ(second.state, "Ready to pair");
  EXPECT_EQ(second.key, first.key);
  EXPECT_EQ(tabletItemCount(), 1);
  EXPECT_EQ(pairingItemCount(), 0);
}

// A tablet paired with the single key of earlier versions keeps working: the key becomes a tablet's, the
// old item goes, and every later start shows the same key.
TEST_F(Keyring, TheSingleKeyOfEarlierVersionsBecomesTheFirstTabletsKey) {
  PairingKey oldKey{};
  for (std::size_t i = 0; i < oldKey.size(); ++i) oldKey[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Bytes old(oldKey.begin(), oldKey.end());
  ASSERT_TRUE(storePairingItem(old));
  for (int start = 0; start < 2; ++start) {
    const auto probe = runProbe();
    EXPECT_EQ(probe.state, "Ready to pair") << start;
    EXPECT_EQ(probe.key, keyText(oldKey)) << start;
    EXPECT_EQ(tabletItemCount(), 1) << start;
    EXPECT_EQ(pairingItemCount(), 0) << start;
  }
  const auto seen = lookUpTabletWithSecretTool();
  EXPECT_EQ(Bytes(seen.output.begin(), seen.output.end()), old);
}

TEST_F(Keyring, ItemOfAnotherLengthIsRefusedEveryTimeAndLeftAsItWas) {
  const std::string stored = "0123456789abcdefghijklmnopqrstu";  // 31 bytes
  storeWithSecretTool(Bytes(stored.begin(), stored.end()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto probe = runProbe();
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.state, keyFailureText);
    EXPECT_EQ(probe.key, "");
  }
  EXPECT_EQ(lookUpWithSecretTool().output, stored);
  EXPECT_EQ(pairingItemCount(), 1);
  EXPECT_EQ(tabletItemCount(), 0);
}

}  // namespace
}  // namespace quillmote::test
