#pragma once
// A keychain that holds the one key read from a --key-file: `serve` then runs the same controller as the app,
// on that key instead of the keyring item. Never stores anything. Call from one thread at a time.

#include "platform/keychain.hpp"

namespace quillmote::cli {

class KeyFileKeychain final : public Keychain {
 public:
  explicit KeyFileKeychain(const PairingKey& key) : key_(key.begin(), key.end()) {}

  [[nodiscard]] KeychainLookup readPairingKey() override { return key_; }
  [[nodiscard]] bool addPairingKey(ByteView) override { return false; }

 private:
  Bytes key_;
};

}  // namespace quillmote::cli
