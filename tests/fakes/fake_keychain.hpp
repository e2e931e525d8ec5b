#pragma once
// An in-memory pairing item: absent, holding any bytes, or a keyring that fails its reads or its stores.
// Records every call. Call from one thread at a time, as the real keychain.

#include <optional>

#include "platform/keychain.hpp"

namespace quillmote {

class FakeKeychain final : public Keychain {
 public:
  // The stored item; nothing removes it.
  void setItem(std::optional<Bytes> item) { item_ = std::move(item); }
  void setReadFails(bool fails) { readFails_ = fails; }
  void setAddFails(bool fails) { addFails_ = fails; }

  [[nodiscard]] const std::optional<Bytes>& item() const { return item_; }
  [[nodiscard]] int reads() const { return reads_; }
  [[nodiscard]] int adds() const { return adds_; }

  KeychainLookup readPairingKey() override {
    ++reads_;
    if (readFails_) return KeychainFailure{};
    if (!item_) return KeychainNotFound{};
    return *item_;
  }

  // Like the Secret Service, a second add would make a second item; refusing it makes such a call visible.
  bool addPairingKey(ByteView secret) override {
    ++adds_;
    if (addFails_ || item_) return false;
    item_ = Bytes(secret.begin(), secret.end());
    return true;
  }

 private:
  std::optional<Bytes> item_;
  bool readFails_ = false;
  bool addFails_ = false;
  int reads_ = 0;
  int adds_ = 0;
};

}  // namespace quillmote
