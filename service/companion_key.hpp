#pragma once
// The pairing key's lifecycle in the keyring: read the stored item, or make a new key and store it.
// Call from the GUI thread (the controller's start()); blocks for at most the keychain's bounded wait.

#include <optional>

#include "platform/keychain.hpp"
#include "wire/bytes.hpp"

namespace quillmote {

// The stored key when the item holds exactly 32 bytes; a new key, stored, when there is no item; nothing on
// every other outcome (keyring failure, an item of another length, no random bytes, a failed store). A stored
// item is never replaced or deleted here.
[[nodiscard]] std::optional<PairingKey> loadOrCreatePairingKey(Keychain& keychain);

}  // namespace quillmote
