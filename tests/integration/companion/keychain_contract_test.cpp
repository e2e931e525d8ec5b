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

// Starts on an unlocked keyring without a pairing item or a tablet item.
class SecretServiceKeyring {
 public:
  SecretServiceKeyring() {
    if (loginKeyringLocked()) {
      EXPECT_TRUE(unlockLoginKeyring());
    }
    clearPairingItems();
    clearTabletItems();
    EXPECT_EQ(pairingItemCount(), 0);
    EXPECT_EQ(tabletItemCount(), 0);
  }
  Keychain& subject() { return keychain_; }
  static void lock() {
    lockLoginKeyring();
    EXPECT_TRUE(loginKeyringLocked());
  }
  // Searching without unlocking sees a locked item too.
  static int items() { return pairingItemCount(); }
  static int tabletItems() { return tabletItemCount(); }
  static void storeOldItem(const Bytes& secret) { EXPECT_TRUE(storePairingItem(secret)); }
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

// What only another tool can put into the keyring: items with our attributes that we did not write.
class SecretServiceTablets : public ::testing::Test {
 protected:
  SecretServiceKeyring harness_;
};

TEST_F(SecretServiceTablets, AnItemWithoutATabletIdIsSkippedAndAForeignLabelIsTheName) {
  ASSERT_TRUE(storeTabletLikeItem("paired 2026-12-01T10:00:00Z", "Quillmote: no id", "unused"));
  ASSERT_TRUE(storeTabletLikeItem("tablet 0123456789abcdef0123456789abcdef paired 2026-12-02T10:00:00Z",
                                  "Kitchen tablet", "kitchen-secret"));
  ASSERT_TRUE(storeTabletLikeItem("tablet fedcba9876543210fedcba9876543210", "Quillmote: Undated", "u"));
  const auto kitchen =
      TabletItem{.id = "0123456789abcdef0123456789abcdef",
                 .name = "Kitchen tablet",
                 .paired = "2026-12-02T10:00:00Z",
                 .secret = Bytes{'k', 'i', 't', 'c', 'h', 'e', 'n', '-', 's', 'e', 'c', 'r', 'e', 't'}};
  auto undated =
      TabletItem{.id = "fedcba9876543210fedcba9876543210", .name = "Undated", .paired = "", .secret = {'u'}};
  EXPECT_TRUE(holds(harness_.subject().readTablets(), {kitchen, undated}));
  // Renamed by us, it carries the prefix again.
  EXPECT_EQ(harness_.subject().renameTablet(kitchen.id, "Kitchen"), KeychainChange::done);
  const auto shown =
      runCommand("secret-tool search service dev.vintrel.Quillmote.companion tablet " + kitchen.id + " 2>&1");
  EXPECT_NE(shown.output.find("label = Quillmote: Kitchen\n"), std::string::npos) << shown.output;
}

}  // namespace
}  // namespace quillmote::test
