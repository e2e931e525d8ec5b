#pragma once
// The tablets' keys (and the single key of earlier versions) in the login keyring through the Secret Service
// (libsecret, gnome-keyring or KWallet).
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
  // Deletes every item with the single key's attributes.
  [[nodiscard]] KeychainChange removePairingKey() override;
  // Every item with service and account "tablet" and a tablet attribute, secrets loaded in one call; any
  // one locked, or none and a locked default collection, is KeychainLocked.
  [[nodiscard]] TabletsLookup readTablets() override;
  // SECRET_ITEM_CREATE_NONE: a new item, whatever items exist. An id, date or label that D-Bus cannot
  // carry (not UTF-8, or holding a NUL) fails.
  [[nodiscard]] KeychainChange addTablet(const TabletItem& tablet) override;
  // These act on every item with the tablet's id (one, unless another tool copied it). No such item is
  // notFound, or locked while the default collection is (a locked keyring need not show its items).
  // Item.SetSecret on the item: its path, label and attributes stay.
  [[nodiscard]] KeychainChange replaceTabletKey(std::string_view id, ByteView secret) override;
  // The item's Label property; a name D-Bus cannot carry fails.
  [[nodiscard]] KeychainChange renameTablet(std::string_view id, std::string_view name) override;
  [[nodiscard]] KeychainChange removeTablet(std::string_view id) override;
  // Stores into the default collection (the login keyring); false when it is locked or missing.
  [[nodiscard]] bool addPairingKey(ByteView secret) override;
  // SECRET_ITEM_CREATE_REPLACE in the default collection: the item with the same attributes gets the new
  // secret (gnome-keyring keeps its path), or is made.
  [[nodiscard]] KeychainReplace replacePairingKey(ByteView secret) override;
  // Unlocks every locked item of ours (the tablets' and the single key's), or with none locked the default
  // collection if it is, through the service's prompt (Service.Unlock, then Prompt.Prompt and its Completed
  // signal). done runs on the unlock's thread; true also when nothing is locked any more. While the prompt of
  // an earlier unlock is still up, waits on it.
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
