// A login keyring that is locked: reading and storing fail at once instead of asking for the password, and
// the stored item stays. Runs in a session of its own, since it leaves the keyring locked.

#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "platform/linux/secret_service_keychain.hpp"
#include "session_tools.hpp"

namespace quillmote::test {
namespace {

using namespace std::chrono_literals;

TEST(LockedKeyring, ReadAndStoreFailWithoutAPromptAndLeaveTheItem) {
  clearPairingItems();
  const Bytes secret(32, 0x42);
  ASSERT_TRUE(SecretServiceKeychain().addPairingKey(secret));
  ASSERT_EQ(
      runCommand("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                 "org.freedesktop.Secret.Service.Lock "
                 "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null")
          .status,
      0);

  // A limit far beyond the wait below: a call that put up an unlock prompt would sit there until it.
  SecretServiceKeychain patient(120s);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(std::holds_alternative<KeychainFailure>(patient.readPairingKey()));
  EXPECT_FALSE(patient.addPairingKey(Bytes(32, 0x17)));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);

  const auto probe = runProbe();
  EXPECT_EQ(probe.state, "Check the pairing key on the Mac.");
  EXPECT_EQ(probe.key, "");

  // Still the one item, with its bytes (searching without unlocking sees it, locked).
  EXPECT_EQ(pairingItemCount(), 1);
}

}  // namespace
}  // namespace quillmote::test
