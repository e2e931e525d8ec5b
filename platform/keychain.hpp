#pragma once
// The one secret the companion keeps: the pairing key in the user's login keyring.
// Call from one thread at a time (the GUI thread in the app). Every call returns within a bounded wait.

#include <optional>
#include <variant>

#include "wire/bytes.hpp"

namespace quillmote {

struct KeychainNotFound {};
struct KeychainFailure {};

// The stored secret's bytes (any length, as stored), not found, or a failure of the keyring itself.
using KeychainLookup = std::variant<Bytes, KeychainNotFound, KeychainFailure>;

class Keychain {
 public:
  virtual ~Keychain() = default;

  // Reads the pairing item (service "dev.vintrel.Quillmote.companion", account "pairing").
  [[nodiscard]] virtual KeychainLookup readPairingKey() = 0;

  // Adds the pairing item with these bytes; false on any failure. Never called when an item exists.
  [[nodiscard]] virtual bool addPairingKey(ByteView secret) = 0;
};

}  // namespace quillmote
