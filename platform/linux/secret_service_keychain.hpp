#pragma once
// The pairing key in the login keyring through the Secret Service (libsecret, gnome-keyring or KWallet).
// Call from one thread at a time. Every call finishes within its time limit, whatever the service does: it
// runs on a private main context of the calling thread and is cancelled when the limit passes. Never shows a
// prompt.

#include <chrono>

#include "platform/keychain.hpp"

namespace quillmote {

class SecretServiceKeychain final : public Keychain {
 public:
  // limit bounds each whole call (connecting, the session, the search or the store).
  explicit SecretServiceKeychain(std::chrono::milliseconds limit = std::chrono::seconds(5)) : limit_(limit) {}

  [[nodiscard]] std::chrono::milliseconds limit() const { return limit_; }

  // A locked item or collection counts as a failure: it would need the user at an unlock prompt.
  [[nodiscard]] KeychainLookup readPairingKey() override;
  // Stores into the default collection (the login keyring); false when it is locked or missing.
  [[nodiscard]] bool addPairingKey(ByteView secret) override;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace quillmote
