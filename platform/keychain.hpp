#pragma once
// The secrets the companion keeps in the user's login keyring: one item per paired tablet, each with its own
// pairing key, and the one item of a single key that versions before per-tablet keys kept (read so that it
// can become a tablet, then removed).
// Call from one thread at a time (the GUI thread in the app). Every call returns within a bounded wait; an
// unlock returns at once and answers later, possibly on a thread of the keychain's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wire/bytes.hpp"

namespace quillmote {

struct KeychainNotFound {};
struct KeychainFailure {};
// The keyring is locked: the item, or the collection a new one would go into, needs the user to unlock it.
struct KeychainLocked {};

// The stored secret's bytes (any length, as stored), not found, locked, or a failure of the keyring itself.
using KeychainLookup = std::variant<Bytes, KeychainNotFound, KeychainFailure, KeychainLocked>;

// One tablet's item. Its attributes: service "dev.vintrel.Quillmote.companion", account "tablet", tablet =
// id, paired = paired; its label "Quillmote: " + name, so the desktop's keyring app lists it by the tablet's
// name (a label renamed there without that prefix is the name as it stands).
struct TabletItem {
  std::string id;      // random, 32 lowercase hexadecimal digits, never derived from the key
  std::string name;    // what the user calls the tablet
  std::string paired;  // when it was paired, UTC, e.g. "2027-01-04T05:10:23Z"
  Bytes secret;        // its key as stored (any length; a usable key is 32 bytes)
};

// Every tablet item (in no particular order), or locked (a tablet item is locked, or with none the default
// collection a new one would go into), or a failure of the keyring itself.
using TabletsLookup = std::variant<std::vector<TabletItem>, KeychainFailure, KeychainLocked>;

// What a change to an item came to. Anything but done leaves the keyring as it was.
enum class KeychainChange { done, notFound, locked, failed };

// The answer to an unlock: true once the keyring is unlocked, false when the user declined, the prompt timed
// out, the keyring failed or the unlock was cancelled.
using KeychainUnlocked = std::function<void(bool unlocked)>;

class Keychain {
 public:
  virtual ~Keychain() = default;

  // Reads the item of a single key (service "dev.vintrel.Quillmote.companion", account "pairing"). Never
  // prompts: a locked keyring is KeychainLocked.
  [[nodiscard]] virtual KeychainLookup readPairingKey() = 0;
  // Removes that item; notFound when there is none.
  [[nodiscard]] virtual KeychainChange removePairingKey() = 0;

  // Every tablet item with its secret. Never prompts.
  [[nodiscard]] virtual TabletsLookup readTablets() = 0;
  // Adds a tablet item into the default collection (the login keyring). Never replaces one: the caller
  // gives a new id. locked when the collection is.
  [[nodiscard]] virtual KeychainChange addTablet(const TabletItem& tablet) = 0;
  // Gives the tablet's item these bytes in place, in one step of the keyring (the old secret stays until the
  // new one is stored); its name and date stay.
  [[nodiscard]] virtual KeychainChange replaceTabletKey(std::string_view id, ByteView secret) = 0;
  // Gives the tablet's item the label of this name; its secret stays.
  [[nodiscard]] virtual KeychainChange renameTablet(std::string_view id, std::string_view name) = 0;
  // Deletes the tablet's item.
  [[nodiscard]] virtual KeychainChange removeTablet(std::string_view id) = 0;

  // Asks the keyring to unlock what readTablets or readPairingKey found locked, through the keyring's own
  // unlock prompt, and returns at once. done runs exactly once, on any thread (the keychain's own, or the
  // caller's inside unlock or cancelUnlock); it must not call back into the keychain. While the prompt of an
  // earlier unlock is still up, a new unlock waits on that same prompt (the earlier done, if still waiting,
  // runs with false): the keyring is never asked twice at once.
  virtual void unlock(KeychainUnlocked done) = 0;

  // Stops waiting for a pending unlock: its done runs with false (unless the answer was already on its way).
  // The prompt stays up for the user; it is never taken away. Nothing happens when no unlock is pending.
  virtual void cancelUnlock() = 0;
};

}  // namespace quillmote
