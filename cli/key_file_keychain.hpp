#pragma once
// The keychains `serve` runs the same controller as the app on: the one key read from a --key-file, or the
// login keyring without its unlock prompt (the command line never puts a prompt on the desktop). Call from
// one thread at a time.

#include <utility>
#include <variant>

#include "platform/keychain.hpp"

namespace quillmote::cli {

// What serve and pair say on standard error when the login keyring is locked.
inline constexpr const char* lockedKeyringText =
    "The login keyring is locked; unlock it, or give the key with --key-file FILE.";

// The id of the one tablet a key file stands for.
inline constexpr const char* keyFileTabletId = "00000000000000000000000000000000";

class KeyFileKeychain final : public Keychain {
 public:
  explicit KeyFileKeychain(const PairingKey& key) : key_(key.begin(), key.end()) {}

  // The file's key is the one tablet, "key file"; the item of a single key is never there. The file is the
  // user's: it is never rewritten, so every change fails.
  [[nodiscard]] KeychainLookup readPairingKey() override { return KeychainNotFound{}; }
  [[nodiscard]] KeychainChange removePairingKey() override { return KeychainChange::notFound; }
  [[nodiscard]] TabletsLookup readTablets() override {
    return std::vector<TabletItem>{{keyFileTabletId, "key file", "", key_}};
  }
  [[nodiscard]] KeychainChange addTablet(const TabletItem&) override { return KeychainChange::failed; }
  [[nodiscard]] KeychainChange replaceTabletKey(std::string_view, ByteView) override {
    return KeychainChange::failed;
  }
  [[nodiscard]] KeychainChange renameTablet(std::string_view, std::string_view) override {
    return KeychainChange::failed;
  }
  [[nodiscard]] KeychainChange removeTablet(std::string_view) override { return KeychainChange::failed; }
  // Never locked, so never asked to unlock; should it be, there is nothing to unlock.
  void unlock(KeychainUnlocked done) override { done(false); }
  void cancelUnlock() override {}

 private:
  Bytes key_;
};

// The login keyring as it is: a locked one is a failure to the controller, as an unreadable one is, and
// wasLocked() tells which it was.
class UnpromptedKeychain final : public Keychain {
 public:
  explicit UnpromptedKeychain(Keychain& keyring) : keyring_(keyring) {}

  [[nodiscard]] bool wasLocked() const { return locked_; }

  [[nodiscard]] KeychainLookup readPairingKey() override {
    KeychainLookup lookup = keyring_.readPairingKey();
    locked_ = std::holds_alternative<KeychainLocked>(lookup);
    if (locked_) return KeychainFailure{};
    return lookup;
  }
  [[nodiscard]] KeychainChange removePairingKey() override { return keyring_.removePairingKey(); }
  [[nodiscard]] TabletsLookup readTablets() override {
    TabletsLookup lookup = keyring_.readTablets();
    locked_ = std::holds_alternative<KeychainLocked>(lookup);
    if (locked_) return KeychainFailure{};
    return lookup;
  }
  [[nodiscard]] KeychainChange addTablet(const TabletItem& tablet) override {
    return keyring_.addTablet(tablet);
  }
  [[nodiscard]] KeychainChange replaceTabletKey(std::string_view id, ByteView secret) override {
    return keyring_.replaceTabletKey(id, secret);
  }
  [[nodiscard]] KeychainChange renameTablet(std::string_view id, std::string_view name) override {
    return keyring_.renameTablet(id, name);
  }
  [[nodiscard]] KeychainChange removeTablet(std::string_view id) override {
    return keyring_.removeTablet(id);
  }
  void unlock(KeychainUnlocked done) override { done(false); }
  void cancelUnlock() override {}

 private:
  Keychain& keyring_;
  bool locked_ = false;
};

}  // namespace quillmote::cli
