// The Keychain contract (tests/contracts/keychain_contract.hpp) against the session's gnome-keyring, locked
// and unlocked as the desktop's lock does it; the fake runs the same cases in tests/unit/platform. Runs in
// the locked-keyring session, since it locks the keyring.
#include "contracts/keychain_contract.hpp"

#include <gtest/gtest.h>

#include "platform/linux/secret_service_keychain.hpp"
#include "session_tools.hpp"

namespace quillmote::test {
namespace {

using namespace quillmote::contract;

// Starts on an unlocked keyring without a pairing item.
class SecretServiceKeyring {
 public:
  SecretServiceKeyring() {
    if (loginKeyringLocked()) {
      EXPECT_TRUE(unlockLoginKeyring());
    }
    clearPairingItems();
    EXPECT_EQ(pairingItemCount(), 0);
  }
  Keychain& subject() { return keychain_; }
  static void lock() {
    lockLoginKeyring();
    EXPECT_TRUE(loginKeyringLocked());
  }
  // Searching without unlocking sees a locked item too.
  static int items() { return pairingItemCount(); }

 private:
  SecretServiceKeychain keychain_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, KeychainContract, SecretServiceKeyring);

}  // namespace
}  // namespace quillmote::test
