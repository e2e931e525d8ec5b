// The Keychain contract (tests/contracts/keychain_contract.hpp) against the session's gnome-keyring, locked
// and unlocked as the desktop's lock does it; the fake runs the same cases in tests/unit/platform. Runs in
// the locked-keyring session, since it locks the keyring.
#include "contracts/keychain_contract.hpp"

#include <gtest/gtest.h>

#include "platform/linux/desktop/secret_service_keychain.hpp"
#include "session_tools.hpp"

namespace quillmote::test {
namespace {

using namespace quillmote::contract;
using namespace std::chrono_literals;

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
  // gnome-keyring's prompt, drawn by gcr-prompter on the session's display.
  static bool promptShown() { return unlockPromptIs(true, 20s); }
  static bool promptStays() { return !unlockPromptIs(false, 2s); }
  static bool promptGone() { return unlockPromptIs(false, 10s); }
  static bool answerPrompt(bool accept) {
    return promptShown() && (accept ? answerUnlockPrompt(sessionPassword) : declineUnlockPrompt());
  }

 private:
  SecretServiceKeychain keychain_;
};
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, KeychainContract, SecretServiceKeyring);

}  // namespace
}  // namespace quillmote::test
