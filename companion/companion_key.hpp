#pragma once
// The pairing key's lifecycle in the keyring: read the stored item, or make a new key and store it.
// Call from the GUI thread (the controller's start()); blocks for at most the keychain's bounded wait.

#include <optional>

#include "platform/keychain.hpp"
#include "wire/bytes.hpp"

namespace quillmote {

struct PairingKeyLoad {
  enum class Outcome { loaded, locked, failed };
  Outcome outcome = Outcome::failed;
  PairingKey key{};  // the key when loaded; zeros otherwise
};

// loaded: the stored key when the item holds exactly 32 bytes, or a new key, stored, when there is no item.
// locked: the keyring must be unlocked first (nothing was made or stored). failed: every other outcome
// (keyring failure, an item of another length, no random bytes, a failed store). A stored item is never
// replaced or deleted here.
[[nodiscard]] PairingKeyLoad loadOrCreatePairingKey(Keychain& keychain);

// A new key given to the pairing item in place (or stored as it, when there is none), in one step of the
// keyring: the old secret stays until the new one is stored. loaded: the new key. locked: the keyring must be
// unlocked first. failed: no random bytes, or the store failed. Nothing changed unless loaded.
[[nodiscard]] PairingKeyLoad replaceWithNewPairingKey(Keychain& keychain);

// The pairing key an item holds, when it holds exactly 32 bytes; nothing otherwise. The bytes are wiped.
[[nodiscard]] std::optional<PairingKey> pairingKeyFrom(Bytes& found);

}  // namespace quillmote
