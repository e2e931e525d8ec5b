#pragma once
// The one secret the companion keeps: the pairing key in the user's login keyring.
// Call from one thread at a time (the GUI thread in the app). Every call returns within a bounded wait; an
// unlock returns at once and answers later, possibly on a thread of the keychain's own.

#include <functional>
#include <optional>
#include <variant>

#include "wire/bytes.hpp"

namespace quillmote {

struct KeychainNotFound {};
struct KeychainFailure {};
// The keyring is locked: the item, or the collection a new one would go into, needs the user to unlock it.
struct KeychainLocked {};

// The stored secret's bytes (any length, as stored), not found, locked, or a failure of the keyring itself.
using KeychainLookup = std::variant<Bytes, KeychainNotFound, KeychainFailure, KeychainLocked>;

// What replacing the pairing item's secret came to. locked and failed leave the item as it was.
enum class KeychainReplace { replaced, locked, failed };

// The answer to an unlock: true once the keyring is unlocked, false when the user declined, the prompt timed
// out, the keyring failed or the unlock was cancelled.
using KeychainUnlocked = std::function<void(bool unlocked)>;

class Keychain {
 public:
  virtual ~Keychain() = default;

  // Reads the pairing item (service "dev.vintrel.Quillmote.companion", account "pairing"). Never prompts:
  // a locked keyring is KeychainLocked.
  [[nodiscard]] virtual KeychainLookup readPairingKey() = 0;

  // Adds the pairing item with these bytes; false on any failure. Never called when an item exists.
  [[nodiscard]] virtual bool addPairingKey(ByteView secret) = 0;

  // Gives the pairing item these bytes in place, or adds it when there is none, in one step of the keyring:
  // the old secret stays until the new one is stored. Never prompts: a locked item or collection is locked.
  [[nodiscard]] virtual KeychainReplace replacePairingKey(ByteView secret) = 0;

  // Asks the keyring to unlock what readPairingKey found locked, through the keyring's own unlock prompt, and
  // returns at once. done runs exactly once, on any thread (the keychain's own, or the caller's inside unlock
  // or cancelUnlock); it must not call back into the keychain. While the prompt of an earlier unlock is still
  // up, a new unlock waits on that same prompt (the earlier done, if still waiting, runs with false): the
  // keyring is never asked twice at once.
  virtual void unlock(KeychainUnlocked done) = 0;

  // Stops waiting for a pending unlock: its done runs with false (unless the answer was already on its way).
  // The prompt stays up for the user; it is never taken away. Nothing happens when no unlock is pending.
  virtual void cancelUnlock() = 0;
};

}  // namespace quillmote
