#pragma once
// The pairing key in the login keyring through the Secret Service (libsecret, gnome-keyring or KWallet).
// Call from one thread at a time. Every call finishes within its time limit, whatever the service does: it
// runs on a private main context of the calling thread and is cancelled when the limit passes. Only unlock()
// shows a prompt (the service's own), and it waits for the user on a thread of its own.

#include <chrono>
#include <memory>

#include "platform/keychain.hpp"

namespace quillmote {

class SecretServiceKeychain final : public Keychain {
 public:
  // limit bounds each whole call (connecting, the session, the search or the store), and an unlock's steps
  // up to its prompt; unlockLimit bounds each wait for the prompt's answer: then the answer is false and the
  // prompt stays up.
  explicit SecretServiceKeychain(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                 std::chrono::milliseconds unlockLimit = std::chrono::minutes(2));
  // Stops waiting for an unlock still pending and waits for its thread (at most a second once stopped); a
  // prompt still up stays, with the user.
  ~SecretServiceKeychain() override;
  SecretServiceKeychain(const SecretServiceKeychain&) = delete;
  SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

  [[nodiscard]] std::chrono::milliseconds limit() const { return limit_; }

  // A locked item, or no item and a locked default collection, is KeychainLocked.
  [[nodiscard]] KeychainLookup readPairingKey() override;
  [[nodiscard]] KeychainChange removePairingKey() override;
  [[nodiscard]] TabletsLookup readTablets() override;
  [[nodiscard]] KeychainChange addTablet(const TabletItem& tablet) override;
  [[nodiscard]] KeychainChange replaceTabletKey(std::string_view id, ByteView secret) override;
  [[nodiscard]] KeychainChange renameTablet(std::string_view id, std::string_view name) override;
  [[nodiscard]] KeychainChange removeTablet(std::string_view id) override;
  // Stores into the default collection (the login keyring); false when it is locked or missing.
  [[nodiscard]] bool addPairingKey(ByteView secret) override;
  // SECRET_ITEM_CREATE_REPLACE in the default collection: the item with the same attributes gets the new
  // secret (gnome-keyring keeps its path), or is made.
  [[nodiscard]] KeychainReplace replacePairingKey(ByteView secret) override;
  // Unlocks the locked pairing item, or with no item the default collection, through the service's prompt
  // (Service.Unlock, then Prompt.Prompt and its Completed signal). done runs on the unlock's thread; true
  // also when nothing is locked any more. While the prompt of an earlier unlock is still up, waits on it.
  void unlock(KeychainUnlocked done) override;
  // Stops waiting: done runs with false at once, on this thread; the prompt stays up.
  void cancelUnlock() override;

  // defined by the implementation; public only for the implementation's own helpers
  struct PendingUnlock;

 private:
  void endUnlock();
  [[nodiscard]] KeychainReplace store(ByteView secret, bool replace);

  std::chrono::milliseconds limit_;
  std::chrono::milliseconds unlockLimit_;
  std::unique_ptr<PendingUnlock> pending_;  // the latest unlock, until the next one or the destructor
};

}  // namespace quillmote
